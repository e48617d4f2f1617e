#include <algorithm>

#include "cli/platform.h"

std::optional<std::string> StdinLines::Next(int waitMs) {
  if (auto line = TakeLine()) return line;
  if (!ended_) ReadSome(std::max(waitMs, 0));
  return TakeLine();
}

std::optional<std::string> StdinLines::TakeLine() {
  const size_t end = buffer_.find('\n');
  if (end == std::string::npos) {
    if (!ended_ || buffer_.empty()) return std::nullopt;
    std::string last = std::move(buffer_);
    buffer_.clear();
    return last;
  }
  std::string line = buffer_.substr(0, end);
  buffer_.erase(0, end + 1);
  // A console or a file written on Windows ends its lines with CR LF.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}
