#include "commands/image_files.h"

#include <cstdio>

#include "core/info_window.h"
#include "core/operation_events.h"
#include "core/resource_ids.h"
#include "image/image_buffers.h"
#include "link/protocol.h"

FileChoice ChooseImageFile(DialogSurface& dlg, const std::string& filter) {
  return dlg.ChooseFile(filter);
}

namespace {

constexpr char kFileErrorText[] = "文件出错！！！\r\n";
constexpr char kUpgradeFileTypeText[] = "文件类型不支持\r\n";
constexpr char kUpgradeFileErrorText[] = "文件出错\r\n";
constexpr char kBootTooLargeText[] = "BOOT文件大小超过限制！！！\r\n";

// A catalogue text with its value put in for "{}".
std::string WithValue(std::string text, const std::string& value) {
  if (const size_t at = text.find("{}"); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

}  // namespace

std::string RefusalBoxText(const InputRefusal& r, ImageRow row) {
  switch (r.fault) {
    case InputFault::kNone:
    case InputFault::kPairNeedsNormal:
    case InputFault::kNameTooShort:
      return {};
    case InputFault::kNoIap:
      return kNoIapText;
    case InputFault::kTooLargeForChip:
    case InputFault::kAppTooLarge:
      return kAppTooLargeText;
    case InputFault::kBootTooLarge:
      return kBootTooLargeText;
    case InputFault::kUnsupportedKind:
      return row == ImageRow::kFirmware ? kUpgradeFileTypeText : kUnsupportedKindText;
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
      return kFileErrorText;
    case ImageRow::kFirmware:
      return kUpgradeFileErrorText;
    case ImageRow::kBoot:
      return kBootTooLargeText;
    case ImageRow::kApp:
      return kAppTooLargeText;
  }
  return kFileErrorText;
}

void ShowLoadFailureReason(DialogSurface& dlg, const InputRefusal& r) {
  const std::string limit = std::to_string(r.limit);
  if (r.fault == InputFault::kFileTooLarge)
    AppendInfoLine(dlg, WithValue("文件大小超过{}字节，无法载入！", limit));
  if (r.fault == InputFault::kImageTooLarge)
    AppendInfoLine(dlg, WithValue("镜像大小超过{}字节，无法载入！", limit));
}

bool CheckImageFitsChip(DialogSurface& dlg) {
  // The list position is an 8-bit signed value; -1 (nothing selected) counts as below 2.
  const ImageFit fit =
      JudgeImageFit(static_cast<int8_t>(dlg.ChipSelection()), dlg.IsChecked(rid::kModeIap),
                    dlg.IsChecked(rid::kModeNormal), g_imageLength);
  if (fit.verdict == ImageFit::kFits) return true;
  // The message names the APP file in every mode, also for a single image.
  dlg.MessageBox(fit.verdict == ImageFit::kNoIap ? kNoIapText : kAppTooLargeText);
  return false;
}

bool CheckPairMatchesChip(DialogSurface& dlg) {
  if (g_imagePairModel < 0) return true;
  const int8_t position = static_cast<int8_t>(dlg.ChipSelection());
  if (position == g_imagePairModel) return true;
  // The models without IAP take no pair at all; any other model needs the pair loaded
  // again, so that the dialog judges the files against its limits.
  dlg.MessageBox(position < 2 ? kNoIapText : kPairModelChangedText);
  return false;
}

std::string FormatChecksumDigits(uint16_t crc) {
  return ShownDigits(crc, 2);
}

void ShowImageChecksum(DialogSurface& dlg, const uint8_t* bytes, int32_t length) {
  OperationEvent loaded;
  loaded.kind = OperationEventKind::kImageChecksum;
  loaded.checksum = DataCrc16(bytes, length);
  PublishOperationEvent(loaded);
  const std::string digits = FormatChecksumDigits(loaded.checksum);
  SetChecksumLabel(dlg, "校验和：" + digits);
  AppendInfoLine(dlg, "  APP校验和：" + digits);
}
