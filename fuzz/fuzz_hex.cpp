// HEX loader on arbitrary file content: never reads or writes outside its buffers and
// never returns a length the buffer cannot hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "image/image_buffers.h"
#include "image/image_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint8_t dest[IMAGE_CAPACITY];
  const int length = ParseHexImage(reinterpret_cast<const char*>(data), size, dest);
  if (length > IMAGE_CAPACITY) std::abort();
  return 0;
}
