#include "commands/image_files.h"

#include <cstdio>

#include "core/info_window.h"
#include "core/operation_events.h"
#include "core/resource_ids.h"
#include "image/image_buffers.h"
#include "link/protocol.h"

FileChoice ChooseImageFile(DialogSurface& dlg, Msg filter) {
  return dlg.ChooseFile(filter);
}

std::optional<Msg> RefusalBox(const InputRefusal& r, ImageRow row) {
  switch (r.fault) {
    case InputFault::kNone:
    case InputFault::kPairNeedsNormal:
    case InputFault::kNameTooShort:
      return std::nullopt;
    case InputFault::kNoIap:
      return Msg::kNoIap;
    case InputFault::kTooLargeForChip:
    case InputFault::kAppTooLarge:
      return Msg::kImageTooLarge;
    case InputFault::kBootTooLarge:
      return Msg::kBootTooLarge;
    case InputFault::kUnsupportedKind:
      return row == ImageRow::kFirmware ? Msg::kUpgradeFileType : Msg::kImageFileType;
    case InputFault::kCannotRead:
    case InputFault::kFileTooLarge:
    case InputFault::kImageTooLarge:
    case InputFault::kNoEndRecord:
    case InputFault::kEmpty:
      break;
  }
  // A file that holds no image: the pair dialog's rows name their size limit for it.
  switch (row) {
    case ImageRow::kChipImage:
      return Msg::kImageFileError;
    case ImageRow::kFirmware:
      return Msg::kUpgradeFileError;
    case ImageRow::kBoot:
      return Msg::kBootTooLarge;
    case ImageRow::kApp:
      return Msg::kImageTooLarge;
  }
  return Msg::kImageFileError;
}

void ShowRefusalBox(InfoDisplay& dlg, const InputRefusal& refusal, ImageRow row) {
  if (const std::optional<Msg> box = RefusalBox(refusal, row)) dlg.MessageBox(*box);
}

void ShowLoadFailureReason(InfoDisplay& dlg, const InputRefusal& r) {
  const std::string limit = std::to_string(r.limit);
  if (r.fault == InputFault::kFileTooLarge) AppendInfoLine(dlg, {Msg::kImageFileTooLarge, {limit}});
  if (r.fault == InputFault::kImageTooLarge)
    AppendInfoLine(dlg, {Msg::kImageOverCapacity, {limit}});
}

bool CheckImageFitsChip(DialogSurface& dlg) {
  // The list position is an 8-bit signed value; -1 (nothing selected) counts as below 2.
  const ImageFit fit =
      JudgeImageFit(static_cast<int8_t>(dlg.ChipSelection()), dlg.IsChecked(rid::kModeIap),
                    dlg.IsChecked(rid::kModeNormal), g_imageLength);
  if (fit.verdict == ImageFit::kFits) return true;
  // The message names the APP file in every mode, also for a single image.
  dlg.MessageBox(fit.verdict == ImageFit::kNoIap ? Msg::kNoIap : Msg::kImageTooLarge);
  return false;
}

std::string FormatChecksumDigits(uint16_t crc) {
  return ShownDigits(crc, 2);
}

void ShowImageChecksum(InfoDisplay& dlg, const uint8_t* bytes, int32_t length) {
  OperationEvent loaded;
  loaded.kind = OperationEventKind::kImageChecksum;
  loaded.checksum = DataCrc16(bytes, length);
  PublishOperationEvent(loaded);
  const std::string digits = FormatChecksumDigits(loaded.checksum);
  SetChecksumLabel(dlg, {Msg::kChecksum, {digits}});
  AppendInfoLine(dlg, {Msg::kImageChecksum, {digits}});
}
