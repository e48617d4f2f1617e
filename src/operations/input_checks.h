// The inputs of an image operation judged before anything is sent: the kind of each file,
// whether it reads and holds an image, its size against the buffer, the chip model and the
// download mode, and the pair rules. The rules are the dialog's own (image_rules.h); the
// verdict is data, a reason with its values, which touches no surface: the dialog maps it
// to its documented box, the command line words it for stderr and the record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class InputFault {
  kNone,
  kUnsupportedKind,  // neither HEX nor BIN
  kCannotRead,       // detail: the system's words
  kFileTooLarge,     // the file's bytes exceed limit (a BIN image, or a HEX text)
  kImageTooLarge,    // a HEX file's image exceeds limit
  kNoEndRecord,      // a HEX file without its end-of-file record
  kEmpty,            // no image bytes
  kTooLargeForChip,  // size (boot area counted in IAP) exceeds the model's limit
  kNoIap,            // IAP download, or a pair, on a model without IAP
  kBootTooLarge,     // a BOOT image beyond the boot area (limit)
  kAppTooLarge,      // an APP image plus the boot area beyond the model's IAP area
  kPairNeedsNormal,  // a BOOT/APP pair in IAP download
  kNameTooShort,     // the pair dialog takes no path shorter than 3 characters
};

// The reason's stable id: the dialog's message id where its box says just this
// ("image_file_type", "no_iap", "boot_too_large"), an id of its own where the box only
// sums the reason up ("文件出错！！！" stands for five of them).
std::string_view InputFaultId(InputFault fault);

struct InputRefusal {
  InputFault fault = InputFault::kNone;
  std::string file;    // the file concerned; empty when the options alone are refused
  std::string detail;  // the system's words for kCannotRead
  int64_t size = 0;
  int64_t limit = 0;
  bool refused() const { return fault != InputFault::kNone; }
  std::string_view id() const { return InputFaultId(fault); }
};

struct LoadedImage;

// An image for the chip as button 1036 judges it after the load: the file, then the fit
// for the model and mode (an image in IAP download on a model without IAP included).
InputRefusal CheckChipImage(const LoadedImage& image, int8_t chip, bool iap, bool normal);
// The pair dialog's rows: the BOOT image within the boot area; the APP image within the
// model's IAP area. A file that holds no image is refused by its own reason.
InputRefusal CheckBootImage(const LoadedImage& boot);
InputRefusal CheckAppImage(const LoadedImage& app, int8_t chip);
// What the pair asks of the options before any file: normal download, a model with IAP.
InputRefusal CheckPairOptions(int8_t chip, bool iap);
// The pair dialog refuses a path shorter than 3 characters before it reads the file.
InputRefusal CheckPairFileName(const std::string& path);
