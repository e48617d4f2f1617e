#include "commands/input_check.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "commands/file_kind.h"
#include "commands/image_files.h"
#include "image/file_read.h"
#include "image/image_buffers.h"
#include "image/image_loader.h"

namespace {

// Paths travel as UTF-8 on every platform.
std::filesystem::path Utf8Path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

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

InputRefusal CheckImageFile(const std::string& path, int64_t& length) {
  length = 0;
  const ImageFileKind kind = ClassifyChosenFile(path);
  if (kind == IMAGE_UNSUPPORTED) return Refuse(InputFault::kUnsupportedKind, path);
  // A pipe or device reads once: reading it here would leave nothing for the load itself,
  // which judges it then as it always has.
  std::error_code error;
  const auto status = std::filesystem::status(Utf8Path(path), error);
  if (!error && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
      !std::filesystem::is_directory(status))
    return {};
  const size_t limit = kind == IMAGE_HEX ? HEX_TEXT_LIMIT : size_t{IMAGE_CAPACITY};
  std::vector<char> bytes;
  size_t size = 0;
  InputRefusal r = Refuse(InputFault::kCannotRead, path);
  switch (ReadWholeFile(path, limit, bytes, size, &r.detail)) {
    case FileReadResult::kCannotOpen:
      return r;
    case FileReadResult::kTooLarge:
      return Refuse(InputFault::kFileTooLarge, path, 0, static_cast<int64_t>(limit));
    case FileReadResult::kOk:
      break;
  }
  if (kind == IMAGE_BIN) {
    length = static_cast<int64_t>(size);
  } else {
    // The dialog's own parser, so that the length judged is the length it will load.
    std::vector<uint8_t> image(IMAGE_CAPACITY);
    const int parsed = ParseHexImage(bytes.data(), size, image.data());
    if (parsed == IMAGE_TOO_LARGE)
      return Refuse(InputFault::kImageTooLarge, path, 0, IMAGE_CAPACITY);
    if (parsed < 0) return Refuse(InputFault::kNoEndRecord, path);
    length = parsed;
  }
  if (length <= 0) return Refuse(InputFault::kEmpty, path);
  return {};
}

InputRefusal CheckImageInputs(const ImageRequest& q) {
  int64_t length = 0;
  switch (q.use) {
    case ImageUse::kFirmware:
      return CheckImageFile(q.file, length);
    case ImageUse::kChipImage: {
      if (q.iap && JudgeImageFit(q.chip, true, false, 0).verdict == ImageFit::kNoIap)
        return Refuse(InputFault::kNoIap, {});
      if (InputRefusal r = CheckImageFile(q.file, length); r.refused()) return r;
      const ImageFit fit = JudgeImageFit(q.chip, q.iap, !q.iap, length);
      if (fit.verdict == ImageFit::kTooLarge)
        return Refuse(InputFault::kTooLargeForChip, q.file, fit.size, fit.limit);
      return {};
    }
    case ImageUse::kPair: {
      if (q.iap) return Refuse(InputFault::kPairNeedsNormal, {});
      if (JudgeImageFit(q.chip, true, false, 0).verdict == ImageFit::kNoIap)
        return Refuse(InputFault::kNoIap, {});
      for (const std::string* file : {&q.bootFile, &q.appFile})
        if (file->size() < 3) return Refuse(InputFault::kNameTooShort, *file);
      if (InputRefusal r = CheckImageFile(q.bootFile, length); r.refused()) return r;
      if (!BootImageFits(length))
        return Refuse(InputFault::kBootTooLarge, q.bootFile, length, BOOT_AREA_SIZE);
      if (InputRefusal r = CheckImageFile(q.appFile, length); r.refused()) return r;
      const ImageFit app = JudgeAppImage(q.chip, length);
      if (app.verdict != ImageFit::kFits)
        return Refuse(InputFault::kAppTooLarge, q.appFile, app.size, app.limit);
      return {};
    }
  }
  return {};
}
