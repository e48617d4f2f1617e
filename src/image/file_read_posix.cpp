#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "image/file_read.h"

namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

constexpr size_t kFirstChunk = 64 * 1024;

FileReadResult ReadWholeFileUnguarded(const std::string& path, size_t limit,
                                      std::vector<char>& buffer, size_t& size) {
  size = 0;
  const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return FileReadResult::kCannotOpen;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || S_ISDIR(info.st_mode)) return FileReadResult::kCannotOpen;

  // A regular file announces its size: refuse it unread, and size the buffer so that the
  // second read already reports the end. Other files (pipes, devices) are read in chunks.
  size_t want = kFirstChunk;
  if (S_ISREG(info.st_mode)) {
    const auto fileSize = static_cast<unsigned long long>(info.st_size);
    if (fileSize > limit) return FileReadResult::kTooLarge;
    want = static_cast<size_t>(fileSize) + 1;
  }
  // One byte more than the limit tells a file of exactly limit bytes from a larger one.
  const size_t hardCap = limit + 1;
  want = std::min(want, hardCap);
  if (buffer.size() < want) buffer.resize(want);

  size_t got = 0;
  for (;;) {
    if (got == buffer.size()) buffer.resize(std::min(std::max(got * 2, kFirstChunk), hardCap));
    const size_t room = std::min(buffer.size(), hardCap) - got;
    const ssize_t n = ::read(fd.get(), buffer.data() + got, room);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FileReadResult::kCannotOpen;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (got > limit) return FileReadResult::kTooLarge;
  }
  size = got;
  return FileReadResult::kOk;
}

}  // namespace

FileReadResult ReadWholeFile(const std::string& path, size_t limit, std::vector<char>& buffer,
                             size_t& size) {
  try {
    return ReadWholeFileUnguarded(path, limit, buffer, size);
  } catch (const std::bad_alloc&) {
    size = 0;
    return FileReadResult::kTooLarge;
  }
}
