#include "cli/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

std::string TraceLine(double monotonicSeconds, const std::string& device, bool outgoing,
                      const uint8_t* report, int size) {
  static const char kHex[] = "0123456789ABCDEF";
  char head[64];
  std::snprintf(head, sizeof head, "%.6f ", monotonicSeconds);
  std::string line = head;
  line += device;
  line += outgoing ? " out" : " in";
  for (int i = 0; i < size; ++i) {
    line += ' ';
    line += kHex[report[i] >> 4];
    line += kHex[report[i] & 0x0F];
  }
  return line;
}

TraceWriter::~TraceWriter() {
  if (fd_ >= 0) ::close(fd_);
}

std::string TraceWriter::Open(const std::string& path, const std::string& device, bool truncate) {
  const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return path + ": " + std::strerror(errno);
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  failed_ = false;
  path_ = path;
  device_ = device;
  for (char& c : device_)
    if (c == ' ' || c == '\t') c = '_';
  return {};
}

void TraceWriter::Write(bool outgoing, const uint8_t* report, int size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0 || failed_) return;
  // Taken under the lock, so that the time stamps of one process rise line by line.
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const double seconds = static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
  const std::string line = TraceLine(seconds, device_, outgoing, report, size) + "\n";
  size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      const std::string reason = n < 0 ? std::strerror(errno) : "nothing written";
      if (onFailure_) onFailure_(path_ + ": " + reason + "; the trace ends here");
      return;
    }
    done += static_cast<size_t>(n);
  }
}

void TraceWriter::SetFailureHandler(std::function<void(const std::string&)> onFailure) {
  std::lock_guard<std::mutex> lock(mutex_);
  onFailure_ = std::move(onFailure);
}
