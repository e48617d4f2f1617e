// BIN loader around the capacity: the input's first two bytes choose a file size near
// IMAGE_CAPACITY, the rest is its content. The file lives in memory (memfd).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/image_buffers.h"
#include "image/image_loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint8_t dest[IMAGE_CAPACITY];
  if (size < 2) return 0;
  const int delta = static_cast<int>((data[0] << 8 | data[1]) % 64) - 32;
  const size_t fileSize = static_cast<size_t>(IMAGE_CAPACITY + delta) - (data[0] & 1 ? 0 : 1000);
  std::vector<uint8_t> content(fileSize);
  for (size_t i = 0; i < fileSize; ++i) content[i] = size > 2 ? data[2 + i % (size - 2)] : 0;

  const int fd = memfd_create("bin", 0);
  if (fd < 0) return 0;
  if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int length = LoadBinImage(path, dest, 0, 0);
  close(fd);
  if (fileSize <= static_cast<size_t>(IMAGE_CAPACITY)) {
    if (length != static_cast<int>(fileSize)) std::abort();
    if (std::memcmp(dest, content.data(), fileSize) != 0) std::abort();
  } else if (length > 0) {
    std::abort();  // a file larger than the buffer must be refused
  }
  return 0;
}
