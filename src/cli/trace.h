// --trace FILE: every output report written and every input report read, one per line:
//   <monotonic seconds> <device> out|in <65 bytes in hex>
// The time is the monotonic clock (CLOCK_MONOTONIC on Linux), so lines written by parallel runs
// (one process per programmer, appending to the same file) can be merged by time.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "cli/platform.h"

// The line for one report (no line end); device must not contain spaces.
std::string TraceLine(double monotonicSeconds, const std::string& device, bool outgoing,
                      const uint8_t* report, int size);

class TraceWriter {
 public:
  TraceWriter() = default;
  ~TraceWriter();
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  // Opens the file; truncate starts it afresh, otherwise lines are appended. Empty
  // string on success, else why it failed.
  std::string Open(const std::string& path, const std::string& device, bool truncate);
  bool IsOpen() const { return file_.IsOpen(); }

  // Any thread. Each line goes out in one write, so appending processes do not mix lines.
  // A write that fails (a full disk) does not stop the operation: the trace ends there,
  // and onFailure is told once, with the reason.
  void Write(bool outgoing, const uint8_t* report, int size);
  void SetFailureHandler(std::function<void(const std::string&)> onFailure);

 private:
  std::mutex mutex_;
  OutputFile file_;
  std::string device_;
  std::string path_;
  bool failed_ = false;
  std::function<void(const std::string&)> onFailure_;
};
