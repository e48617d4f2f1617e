#include "commands/image_files.h"

#include <cstdio>

#include "core/info_window.h"
#include "core/resource_ids.h"
#include "image/image_buffers.h"
#include "link/protocol.h"

FileChoice ChooseImageFile(DialogSurface& dlg, const std::string& filter) {
  return dlg.ChooseFile(filter);
}

int32_t LoadImageFile(const std::string& path, ImageFileKind kind, uint8_t* dest) {
  if (kind == IMAGE_HEX) return LoadHexImage(path, dest);
  if (kind == IMAGE_BIN) return LoadBinImage(path, dest, 0, 0);
  return 0;
}

bool CheckImageFitsChip(DialogSurface& dlg) {
  // The list position is an 8-bit signed value; -1 (nothing selected) counts as below 2.
  const int8_t position = static_cast<int8_t>(dlg.ChipSelection());
  auto fits = [&dlg](int64_t size, int64_t limit) {
    if (size <= limit) return true;
    // The message names the APP file in every mode, also for a single image.
    dlg.MessageBox(kAppTooLargeText);
    return false;
  };
  if (dlg.IsChecked(rid::kModeIap)) {
    // The chip keeps its boot area in front of the application.
    const int64_t size = int64_t{g_imageLength} + BOOT_AREA_SIZE;
    if (position < 2) {
      dlg.MessageBox(kNoIapText);
      return false;
    }
    if (position == 4) return fits(size, 8192);
    if (position == 2 || position == 3 || position == 5) return fits(size, 16384);
  }
  if (dlg.IsChecked(rid::kModeNormal)) {
    if (position < 2) return fits(g_imageLength, 4096);
    if (position == 4) return fits(g_imageLength, 8192);
    if (position == 2 || position == 3 || position == 5) return fits(g_imageLength, 16384);
  }
  return true;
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
  char digits[8];
  std::snprintf(digits, sizeof digits, "%02X %02X ", crc >> 8, crc & 0xFF);
  return digits;
}

void ShowImageChecksum(DialogSurface& dlg, const uint8_t* bytes, int32_t length) {
  const std::string digits = FormatChecksumDigits(DataCrc16(bytes, length));
  SetChecksumLabel(dlg, "校验和：" + digits);
  AppendInfoLine(dlg, "  APP校验和：" + digits);
}
