#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "serve/serve_token.h"

namespace {

constexpr size_t kTokenBytes = 32;
constexpr size_t kTokenDigits = 2 * kTokenBytes;

bool IsToken(std::string_view text) {
  if (text.size() != kTokenDigits) return false;
  for (const char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

std::string ReadToken(const std::string& path, std::string& token) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "--token-file " + path + ": " + std::strerror(errno);
  // Every account of the machine could read it, and with it start chips from afar.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (st.st_mode & (S_IROTH | S_IWOTH)) != 0) {
    ::close(fd);
    return "--token-file " + path + " is open to every user of this computer (chmod o-rw it)";
  }
  char buffer[256];
  std::string text;
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() > 4096) {
      ::close(fd);
      return "--token-file " + path + ": cannot be read";
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (!IsToken(text)) return "--token-file " + path + " holds no token (64 hex digits)";
  token = text;
  return {};
}

std::string CreateToken(const std::string& path, const std::string& stationFolder) {
  if (sodium_init() < 0) return "the random generator cannot be started";
  unsigned char bytes[kTokenBytes];
  randombytes_buf(bytes, sizeof bytes);
  char hex[kTokenDigits + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  sodium_memzero(bytes, sizeof bytes);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
  if (fd < 0) {
    sodium_memzero(hex, sizeof hex);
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
  const std::string line = std::string(hex) + "\n";
  sodium_memzero(hex, sizeof hex);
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

}  // namespace

std::string LoadOrCreateToken(const std::string& path, const std::string& stationFolder,
                              std::string& token) {
  if (::access(path.c_str(), F_OK) != 0) {
    if (std::string error = CreateToken(path, stationFolder); !error.empty()) return error;
  }
  return ReadToken(path, token);
}

bool TokenMatches(std::string_view given, std::string_view token) {
  if (token.empty() || given.size() != token.size()) return false;
  return sodium_memcmp(given.data(), token.data(), token.size()) == 0;
}
