// Where the run's events go: log lines and message boxes to stderr as they appear, a
// progress bar on stderr when it is a terminal, and with --json one object per event on
// stdout. Any thread; events are written one at a time, in the order they arrive.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "cli/json_writer.h"

class Reporter {
 public:
  virtual ~Reporter() = default;
  // One line of the information window, as AppendInfoLine built it, without its line end;
  // messageId: the catalogue id of its text ("" for a text outside the catalogue).
  virtual void Log(const std::string& line, std::string_view messageId) = 0;
  // A message box of the dialog (line ends already removed), and its catalogue id.
  virtual void Message(const std::string& text, std::string_view messageId) = 0;
  // The progress bar's position, 0..100.
  virtual void Progress(int percent) = 0;
  // qarvel's own words (no programmer, confirmation refused, file errors of its own).
  virtual void Note(const std::string& text) = 0;
  // A question on the terminal; returns the answer line (empty on end of input).
  virtual std::string Ask(const std::string& question) = 0;
  // Details shown only with --verbose.
  virtual void Verbose(const std::string&) {}
};

struct ReporterConfig {
  bool json = false;
  bool quiet = false;
  bool verbose = false;
  bool progressBar = false;  // stderr is a terminal
  std::string device;        // named in every JSON object
  // The terminal's width in columns (0 when unknown), asked at every redraw so that the
  // bar follows a resized window; and the clock of the elapsed time, in seconds. Tests
  // set both.
  std::function<int()> columns;
  std::function<double()> seconds;
};

class ConsoleReporter : public Reporter {
 public:
  ConsoleReporter(const ReporterConfig& config, std::FILE* out = stdout, std::FILE* err = stderr,
                  std::FILE* in = stdin);

  void Log(const std::string& line, std::string_view messageId) override;
  void Message(const std::string& text, std::string_view messageId) override;
  void Progress(int percent) override;
  void Note(const std::string& text) override;
  std::string Ask(const std::string& question) override;
  void Verbose(const std::string& text) override;

  // The phase the progress bar names; totalBytes > 0 with bytesSent shows "sent/total B".
  // The elapsed time counts from here.
  void BeginPhase(const std::string& name, int64_t totalBytes = 0,
                  std::function<int64_t()> bytesSent = {});

  // A JSON object on stdout (with --json), e.g. the final result; "device" is added.
  void EmitJson(JsonObject object);
  // Ends the progress bar's line so that later output starts on a fresh line.
  void FinishProgress();

  const ReporterConfig& config() const { return config_; }

 private:
  void ClearBarLocked();
  void DrawBarLocked();
  std::string BarLocked();
  void JsonLocked(JsonObject object);

  std::mutex mutex_;
  ReporterConfig config_;
  std::FILE* out_;
  std::FILE* err_;
  std::FILE* in_;
  int barPercent_ = -1;  // -1: no bar on screen
  std::string phase_;
  int64_t phaseTotal_ = 0;
  std::function<int64_t()> phaseSent_;
  double phaseStart_ = 0;
};

// Removes the line ends a system text carries ("...\r\n"), and turns inner "\r\n" into
// "\n" for the terminal.
std::string TerminalText(const std::string& text);
