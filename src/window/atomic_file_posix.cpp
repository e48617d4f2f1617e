/*
 * Writes to the path plus ".part", syncs it and renames it over the target; a failed write, sync
 * or rename removes the part file and returns the system's error text.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "window/atomic_file.h"

std::string WriteFileAtomically(const std::string& path, std::string_view bytes) {
  const std::string temp = path + ".part";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::strerror(errno);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Taken before close and unlink, which may overwrite errno; a write of zero bytes sets none,
      // so EIO stands in.
      const std::string error = std::strerror(n < 0 ? errno : EIO);
      ::close(fd);
      ::unlink(temp.c_str());
      return error;
    }
    done += static_cast<size_t>(n);
  }
  // On the disk before it takes the name: a crash leaves the old file, not an empty one.
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string error = std::strerror(errno);
    ::unlink(temp.c_str());
    return error;
  }
  return {};
}
