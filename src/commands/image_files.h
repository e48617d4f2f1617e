// Choosing, loading and judging image files for the main dialog and the pair dialog:
// the open-file dialog with its two filters, the load of a chosen path into a buffer, the
// size check for chip model and download mode, and the checksum display.
#pragma once

#include <cstdint>
#include <string>

#include "core/dialog_surface.h"
#include "image/image_loader.h"

// The standard open-file dialog with the given filter (Msg::kFilterHexFirst or
// Msg::kFilterBinFirst).
FileChoice ChooseImageFile(DialogSurface& dlg, Msg filter);

// Loads path, of a kind already classified as IMAGE_HEX or IMAGE_BIN, into dest
// (IMAGE_CAPACITY bytes); the loader's result, zero or less meaning no image.
int32_t LoadImageFile(const std::string& path, ImageFileKind kind, uint8_t* dest);

// The size rules of the chip list, in one place for the dialog's handlers and for the
// checks a front-end makes before a programmer is opened.
//
// The largest APP image plus the boot area in IAP download at a list position; 0 where
// the list sets no limit (the models without IAP included).
int64_t IapAreaLimit(int8_t position);

// How an image of length bytes fares against a model and download mode: kNoIap for IAP on
// a model without it; kTooLarge with the size judged (the boot area counted in IAP) and
// the limit it exceeds.
struct ImageFit {
  enum Verdict { kFits, kNoIap, kTooLarge };
  Verdict verdict = kFits;
  int64_t size = 0;
  int64_t limit = 0;
};
ImageFit JudgeImageFit(int8_t position, bool iap, bool normal, int64_t length);

// The pair dialog's BOOT file: something, and no more than the boot area.
bool BootImageFits(int64_t length);
// The pair dialog's APP file: something, and within the model's IAP area (when it has one).
ImageFit JudgeAppImage(int8_t position, int64_t length);

// Whether g_imageLength fits the selected chip model and download mode; shows the
// refusal itself.
bool CheckImageFitsChip(DialogSurface& dlg);

// Whether a BOOT/APP pair in g_imageBuffer was composed for the selected chip model (true
// when the buffer holds no pair); shows the refusal itself.
bool CheckPairMatchesChip(DialogSurface& dlg);

// "9D D6 " for 0x9DD6: high byte first, each pair followed by a space.
std::string FormatChecksumDigits(uint16_t crc);

// DataCrc16 over the first length bytes, shown in label 1050 and as a log line.
void ShowImageChecksum(DialogSurface& dlg, const uint8_t* bytes, int32_t length);
