#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "serve/serve_token_file.h"

std::string ReadTokenFile(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "--token-file " + path + ": " + std::strerror(errno);
  // Every account of the machine could read it, and with it start chips from afar.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (st.st_mode & (S_IROTH | S_IWOTH)) != 0) {
    ::close(fd);
    return "--token-file " + path + " is open to every user of this computer (chmod o-rw it)";
  }
  char buffer[256];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() > 4096) {
      ::close(fd);
      return "--token-file " + path + ": cannot be read";
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return {};
}

std::string WriteNewTokenFile(const std::string& path, const std::string& stationFolder,
                              const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd < 0) {
    // Another server made it first: read that one.
    return errno == EEXIST ? std::string() : "--token-file " + path + ": " + std::strerror(errno);
  }
  std::string error;
  // The umask may have taken the group's read; the station's group is who may read it.
  struct stat folder {};
  if (::fchmod(fd, 0640) != 0) error = std::strerror(errno);
  if (error.empty() && ::stat(stationFolder.c_str(), &folder) == 0 &&
      ::fchown(fd, static_cast<uid_t>(-1), folder.st_gid) != 0 && errno != EPERM)
    error = std::strerror(errno);
  if (error.empty() && ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    error = "cannot be written";
  if (error.empty() && ::fsync(fd) != 0) error = std::strerror(errno);
  ::close(fd);
  if (!error.empty()) {
    ::unlink(path.c_str());
    return "--token-file " + path + ": " + error;
  }
  return {};
}

bool TokenFileExists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}
