/*
 * Turns a request into loaded images plus the first refusal found. Each file is read and then
 * judged by the checks in input_checks, and a pair stops at its first refusal, so a bad boot file
 * leaves the app file unread.
 */
#include "operations/image_inputs.h"

#include "operations/file_kind.h"

namespace {

LoadedImage Read(const std::string& path) {
  return ReadImageFile(path, ClassifyChosenFile(path));
}

}  // namespace

ImageInputs ReadImageInputs(const ImageRequest& q) {
  ImageInputs in;
  using File = ImageInputs::File;
  // Keeps the first refusal; true when there is one.
  auto refused = [&in](InputRefusal r, File file) {
    if (!r.refused()) return false;
    // Tested before r is moved from below. A refusal that carries no file, such as kNoIap, is
    // about the options, whatever file the caller passed.
    in.refusedFile = r.file.empty() ? File::kNone : file;
    in.refusal = std::move(r);
    return true;
  };
  switch (q.use) {
    case ImageUse::kFirmware:
      in.image = Read(q.file);
      refused(in.image.refusal, File::kImage);
      break;
    case ImageUse::kChipImage:
      in.image = Read(q.file);
      refused(CheckChipImage(in.image, q.chip, q.iap, !q.iap), File::kImage);
      break;
    case ImageUse::kPair:
      // As the dialog goes: the options, then each row (name, file, size) in turn.
      if (refused(CheckPairOptions(q.chip, q.iap), File::kNone)) break;
      if (refused(CheckPairFileName(q.bootFile), File::kBoot)) break;
      in.boot = Read(q.bootFile);
      if (refused(CheckBootImage(in.boot), File::kBoot)) break;
      if (refused(CheckPairFileName(q.appFile), File::kApp)) break;
      in.app = Read(q.appFile);
      refused(CheckAppImage(in.app, q.chip), File::kApp);
      break;
  }
  return in;
}
