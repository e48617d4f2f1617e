#include "cli/trace.h"

#include <chrono>
#include <cstdio>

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

TraceWriter::~TraceWriter() = default;

std::string TraceWriter::Open(const std::string& path, const std::string& device, bool truncate) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string error = file_.Open(path, truncate);
  if (!error.empty()) return error;
  failed_ = false;
  path_ = path;
  device_ = device;
  for (char& c : device_)
    if (c == ' ' || c == '\t') c = '_';
  return {};
}

void TraceWriter::Write(bool outgoing, const uint8_t* report, int size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_.IsOpen() || failed_) return;
  // Taken under the lock, so that the time stamps of one process rise line by line.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  const std::string line = TraceLine(seconds, device_, outgoing, report, size) + "\n";
  std::string reason;
  if (!file_.Append(line, &reason)) {
    failed_ = true;
    if (onFailure_) onFailure_(path_ + ": " + reason + "; the trace ends here");
  }
}

void TraceWriter::SetFailureHandler(std::function<void(const std::string&)> onFailure) {
  std::lock_guard<std::mutex> lock(mutex_);
  onFailure_ = std::move(onFailure);
}
