/*
 * Serves file bytes through one POSIX descriptor: the constructor either keeps it open until
 * destruction or leaves handle_ at -1 with the reason in error_, and the size query and reads work
 * on it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "image/file_read.h"

SourceFile::SourceFile(const std::string& path) {
  // Noted before the open, so failed attempts count too.
  NoteFileOpen(path);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error_ = std::generic_category().message(errno);
    return;
  }
  struct stat info {};
  // A folder opens for reading on POSIX systems, but holds no image.
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    // A successful fstat leaves no errno for a folder, hence EISDIR; the text is taken before
    // close, which may change errno.
    error_ = std::generic_category().message(S_ISDIR(info.st_mode) ? EISDIR : errno);
    ::close(fd);
    return;
  }
  handle_ = fd;
}

SourceFile::~SourceFile() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool SourceFile::IsOpen() const {
  return handle_ >= 0;
}

long long SourceFile::AnnouncedSize() const {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) {
    error_ = std::generic_category().message(errno);
    return -2;
  }
  return S_ISREG(info.st_mode) ? static_cast<long long>(info.st_size) : -1;
}

long long SourceFile::ReadSome(char* to, size_t n) {
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_), to, n);
    // A signal arrived before any byte was read: nothing is lost by asking again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) error_ = std::generic_category().message(errno);
    return got;
  }
}
