// The inputs of an image operation judged before a programmer is opened: the kind of each
// file, whether it reads and holds an image, its size against the buffer, the chip model
// and the download mode, and the pair rules. The rules are the dialog's own (image_files.h);
// the verdict is data, so that each front-end words it its own way.
#pragma once

#include <cstdint>
#include <string>

enum class InputFault {
  kNone,
  kUnsupportedKind,  // neither HEX nor BIN
  kCannotRead,       // detail: the system's words
  kFileTooLarge,     // the file's bytes exceed limit (a BIN image, or a HEX text)
  kImageTooLarge,    // a HEX file's image exceeds limit
  kNoEndRecord,      // a HEX file without its end-of-file record
  kEmpty,            // no image bytes
  kTooLargeForChip,  // size (boot area counted in IAP) exceeds the model's limit
  kNoIap,            // --iap on a model without IAP download
  kBootTooLarge,     // a BOOT image beyond the boot area (limit)
  kAppTooLarge,      // an APP image plus the boot area beyond the model's IAP area
  kPairNeedsNormal,  // a BOOT/APP pair in IAP download
  kNameTooShort,     // the pair dialog takes no path shorter than 3 characters
};

struct InputRefusal {
  InputFault fault = InputFault::kNone;
  std::string file;    // the file concerned; empty when the options alone are refused
  std::string detail;  // the system's words for kCannotRead
  int64_t size = 0;
  int64_t limit = 0;
  bool refused() const { return fault != InputFault::kNone; }
};

enum class ImageUse { kChipImage, kPair, kFirmware };

struct ImageRequest {
  ImageUse use = ImageUse::kChipImage;
  std::string file;  // kChipImage, kFirmware
  std::string bootFile, appFile;
  int8_t chip = -1;  // chip list position
  bool iap = false;
};

// The first refusal the dialog would make for these inputs, in the dialog's order, or
// kNone. Reads each file once; the kind follows ClassifyChosenFile.
InputRefusal CheckImageInputs(const ImageRequest& request);

// Just the file: kind, readable, an image within the buffer. length receives its length.
InputRefusal CheckImageFile(const std::string& path, int64_t& length);
