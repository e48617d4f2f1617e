/*
 * Turns one read of a file into a LoadedImage: the read is bounded by the kind's limit, the bytes
 * are copied (BIN) or parsed (HEX), and the checksum is taken over what resulted. Failures are not
 * thrown but left in the image as a result code and a refusal.
 */
#include "operations/loaded_image.h"

#include "image/file_read.h"
#include "image/image_buffers.h"
#include "link/protocol.h"
#include "operations/sha256.h"

namespace {

// The file's bytes are needed only while the image is made from them; the buffer is kept
// between loads unless one odd file made it unusually large.
constexpr size_t kKeepBufferBytes = 16u << 20;

// One buffer per thread, so loads on different threads do not share it.
std::vector<char>& TextScratch() {
  thread_local std::vector<char> bytes;
  return bytes;
}

InputRefusal Refuse(InputFault fault, const std::string& file, int64_t limit = 0) {
  InputRefusal r;
  r.fault = fault;
  r.file = file;
  r.limit = limit;
  return r;
}

// Parses or copies the read bytes into the image; the loader's result.
int32_t MakeImage(LoadedImage& image, const char* text, size_t size) {
  if (image.kind == IMAGE_BIN) {
    image.bytes.assign(text, text + size);
    return static_cast<int32_t>(size);
  }
  // The parser writes straight into the vector, so it gets full capacity first and is cut to the
  // parsed length afterwards.
  image.bytes.resize(IMAGE_CAPACITY);
  const int parsed = ParseHexImage(text, size, image.bytes.data());
  image.bytes.resize(parsed > 0 ? static_cast<size_t>(parsed) : 0);
  if (parsed == IMAGE_TOO_LARGE) {
    image.refusal = Refuse(InputFault::kImageTooLarge, image.path, IMAGE_CAPACITY);
  } else if (parsed < 0) {
    // Zero does not come here: such a text is still inspected, and ReadImageFile then refuses it
    // as empty.
    image.refusal = Refuse(InputFault::kNoEndRecord, image.path);
  } else {
    image.hex = InspectHexText(text, size);
  }
  return parsed;
}

}  // namespace

std::string LoadedImage::Sha256Hex() const {
  return ::Sha256Hex(bytes.data(), bytes.size());
}

LoadedImage ReadImageFile(const std::string& path, ImageFileKind kind) {
  LoadedImage image;
  image.path = path;
  image.kind = kind;
  if (kind == IMAGE_UNSUPPORTED) {
    image.refusal = Refuse(InputFault::kUnsupportedKind, path);
    return image;
  }
  const size_t limit = kind == IMAGE_HEX ? HEX_TEXT_LIMIT : size_t{IMAGE_CAPACITY};
  std::vector<char>& text = TextScratch();
  size_t size = 0;
  std::string why;
  switch (ReadWholeFile(path, limit, text, size, &why)) {
    case FileReadResult::kCannotOpen:
      image.result = kind == IMAGE_HEX ? LOAD_CANNOT_OPEN : LOAD_BIN_CANNOT_OPEN;
      image.refusal = Refuse(InputFault::kCannotRead, path);
      image.refusal.detail = why;
      break;
    case FileReadResult::kTooLarge:
      image.result = IMAGE_TOO_LARGE;
      image.refusal = Refuse(InputFault::kFileTooLarge, path, static_cast<int64_t>(limit));
      break;
    case FileReadResult::kOk:
      image.result = MakeImage(image, text.data(), size);
      if (image.result == 0) image.refusal = Refuse(InputFault::kEmpty, path);
      break;
  }
  // Swapping with an empty vector gives the memory back, which clear() would not. It has to follow
  // the switch, where MakeImage still reads the text.
  if (text.capacity() > kKeepBufferBytes) std::vector<char>().swap(text);
  image.checksum = DataCrc16(image.bytes.data(), image.length());
  return image;
}
