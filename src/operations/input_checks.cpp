/*
 * Turns size verdicts and option rules into refusals that a front-end can report. The image checks
 * first pass on a refusal made while loading, then apply the rules from image_rules. A
 * default-built InputRefusal means accepted.
 */
#include "operations/input_checks.h"

#include "image/image_buffers.h"
#include "operations/image_rules.h"
#include "operations/loaded_image.h"

namespace {

InputRefusal Refuse(InputFault fault, const std::string& file, int64_t size = 0,
                    int64_t limit = 0) {
  InputRefusal r;
  r.fault = fault;
  r.file = file;
  r.size = size;
  r.limit = limit;
  return r;
}

}  // namespace

// The switch has no default, so compilers that warn about unhandled enumerators can point out a
// fault added without an id. The final return covers values outside the enumeration.
std::string_view InputFaultId(InputFault fault) {
  switch (fault) {
    case InputFault::kNone:
      return {};
    case InputFault::kUnsupportedKind:
      return "image_file_type";
    case InputFault::kCannotRead:
      return "image_cannot_read";
    case InputFault::kFileTooLarge:
      return "image_file_too_large";
    case InputFault::kImageTooLarge:
      return "image_over_capacity";
    case InputFault::kNoEndRecord:
      return "hex_no_end_record";
    case InputFault::kEmpty:
      return "image_empty";
    case InputFault::kTooLargeForChip:
      return "image_too_large";
    case InputFault::kNoIap:
      return "no_iap";
    case InputFault::kBootTooLarge:
      return "boot_too_large";
    case InputFault::kAppTooLarge:
      return "app_too_large";
    case InputFault::kPairNeedsNormal:
      return "pair_needs_normal";
    case InputFault::kNameTooShort:
      return "pair_name_too_short";
  }
  return "input_refused";
}

InputRefusal CheckChipImage(const LoadedImage& image, int8_t chip, bool iap, bool normal) {
  // Comes first so that a failed load keeps its own reason and its length is never judged.
  if (!image.usable()) return image.refusal;
  const ImageFit fit = JudgeImageFit(chip, iap, normal, image.length());
  // The file stays empty because the model is at fault, not the image; ReadImageInputs then
  // reports no refused file.
  if (fit.verdict == ImageFit::kNoIap) return Refuse(InputFault::kNoIap, {});
  if (fit.verdict == ImageFit::kTooLarge)
    return Refuse(InputFault::kTooLargeForChip, image.path, fit.size, fit.limit);
  return {};
}

InputRefusal CheckBootImage(const LoadedImage& boot) {
  if (!boot.usable()) return boot.refusal;
  // A length of 0 fails here too, so it is refused as kBootTooLarge with size 0.
  if (!BootImageFits(boot.length()))
    return Refuse(InputFault::kBootTooLarge, boot.path, boot.length(), BOOT_AREA_SIZE);
  return {};
}

InputRefusal CheckAppImage(const LoadedImage& app, int8_t chip) {
  if (!app.usable()) return app.refusal;
  const ImageFit fit = JudgeAppImage(chip, app.length());
  // For an image over the limit, fit.size includes the boot area, so it is larger than the file's
  // own image length.
  if (fit.verdict != ImageFit::kFits)
    return Refuse(InputFault::kAppTooLarge, app.path, fit.size, fit.limit);
  return {};
}

InputRefusal CheckPairOptions(int8_t chip, bool iap) {
  // Tested before the model, so IAP mode on a model without IAP gives kPairNeedsNormal.
  if (iap) return Refuse(InputFault::kPairNeedsNormal, {});
  if (!HasIap(chip)) return Refuse(InputFault::kNoIap, {});
  return {};
}

InputRefusal CheckPairFileName(const std::string& path) {
  // Counts bytes of the whole path, directories included: "ab" is refused, "a.b" passes.
  if (path.size() < 3) return Refuse(InputFault::kNameTooShort, path);
  return {};
}
