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

int32_t LoadImageFile(const std::string& path, ImageFileKind kind, uint8_t* dest) {
  if (kind == IMAGE_HEX) return LoadHexImage(path, dest);
  if (kind == IMAGE_BIN) return LoadBinImage(path, dest, 0, 0);
  return 0;
}

int64_t IapAreaLimit(int8_t position) {
  if (position == 4) return 8192;
  if (position == 2 || position == 3 || position == 5) return 16384;
  return 0;
}

ImageFit JudgeImageFit(int8_t position, bool iap, bool normal, int64_t length) {
  auto against = [](int64_t size, int64_t limit) {
    return ImageFit{size <= limit ? ImageFit::kFits : ImageFit::kTooLarge, size, limit};
  };
  if (iap) {
    // Below 2 (the list's -1 for nothing selected too) are the models without IAP.
    if (position < 2) return {ImageFit::kNoIap, length, 0};
    // The chip keeps its boot area in front of the application.
    if (const int64_t limit = IapAreaLimit(position); limit > 0)
      return against(length + BOOT_AREA_SIZE, limit);
  }
  if (normal) {
    if (position < 2) return against(length, 4096);
    if (const int64_t limit = IapAreaLimit(position); limit > 0) return against(length, limit);
  }
  return {ImageFit::kFits, length, 0};
}

bool BootImageFits(int64_t length) {
  return length > 0 && length <= BOOT_AREA_SIZE;
}

ImageFit JudgeAppImage(int8_t position, int64_t length) {
  const int64_t limit = IapAreaLimit(position);
  if (length <= 0) return {ImageFit::kTooLarge, length, limit};
  if (limit > 0 && length + BOOT_AREA_SIZE > limit)
    return {ImageFit::kTooLarge, length + BOOT_AREA_SIZE, limit};
  return {ImageFit::kFits, length, limit};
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

bool CheckPairMatchesChip(DialogSurface& dlg) {
  if (g_imagePairModel < 0) return true;
  const int8_t position = static_cast<int8_t>(dlg.ChipSelection());
  if (position == g_imagePairModel) return true;
  // The models without IAP take no pair at all; any other model needs the pair loaded
  // again, so that the dialog judges the files against its limits.
  dlg.MessageBox(position < 2 ? Msg::kNoIap : Msg::kPairModelChanged);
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
  SetChecksumLabel(dlg, {Msg::kChecksum, {digits}});
  AppendInfoLine(dlg, {Msg::kImageChecksum, {digits}});
}
