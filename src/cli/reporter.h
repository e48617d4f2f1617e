// Where the run's events go: log lines and message boxes to stderr as they appear, a
// progress bar on stderr when it is a terminal, and with --json one object per event on
// stdout. Any thread; events are written one at a time, in the order they arrive.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "cli/json_writer.h"

class Reporter {
 public:
  virtual ~Reporter() = default;
  // One line of the information window, as AppendInfoLine built it, without its line end.
  virtual void Log(const std::string& line) = 0;
  // A message box of the dialog (line ends already removed).
  virtual void Message(const std::string& text) = 0;
  // The progress bar's position, 0..100.
  virtual void Progress(int percent) = 0;
  // qarvel's own words (no programmer, confirmation refused, file errors of its own).
  virtual void Note(const std::string& text) = 0;
  // A question on the terminal; returns the answer line (empty on end of input).
  virtual std::string Ask(const std::string& question) = 0;
};

struct ReporterConfig {
  bool json = false;
  bool quiet = false;
  bool progressBar = false;  // stderr is a terminal
  std::string device;        // named in every JSON object
};

class ConsoleReporter : public Reporter {
 public:
  ConsoleReporter(const ReporterConfig& config, std::FILE* out = stdout, std::FILE* err = stderr,
                  std::FILE* in = stdin);

  void Log(const std::string& line) override;
  void Message(const std::string& text) override;
  void Progress(int percent) override;
  void Note(const std::string& text) override;
  std::string Ask(const std::string& question) override;

  // A JSON object on stdout (with --json), e.g. the final result; "device" is added.
  void EmitJson(JsonObject object);
  // Ends the progress bar's line so that later output starts on a fresh line.
  void FinishProgress();

  const ReporterConfig& config() const { return config_; }

 private:
  void ClearBarLocked();
  void DrawBarLocked();
  void JsonLocked(JsonObject object);

  std::mutex mutex_;
  ReporterConfig config_;
  std::FILE* out_;
  std::FILE* err_;
  std::FILE* in_;
  int barPercent_ = -1;  // -1: no bar on screen
};

// Removes the line ends a system text carries ("...\r\n"), and turns inner "\r\n" into
// "\n" for the terminal.
std::string TerminalText(const std::string& text);
