// One operation on one programmer, driven as the operator drives the dialog: the CLI sets
// the controls (chip list, mode and source check boxes, option edits), clicks the same
// handlers of MainDialogLogic, and decides the exit status from the engine's outcome.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/args.h"
#include "cli/json_writer.h"
#include "cli/runner.h"

class ConsoleReporter;

// Exit statuses of qarvel.
inline constexpr int kExitOk = 0;
inline constexpr int kExitProgrammerFailed = 1;  // refused, no answer, incomplete
inline constexpr int kExitInputError = 2;        // usage or input; nothing started
inline constexpr int kExitNoProgrammer = 3;
inline constexpr int kExitInterrupted = 130;

struct DeviceRunResult {
  std::string operation;
  std::string device;  // the --device value
  std::string path;    // where the programmer was opened
  std::string serial;
  int exitStatus = kExitOk;
  std::string result;  // short word for tables and the CSV log
  double seconds = 0;
  std::string file;
  std::optional<int32_t> imageLength;
  std::string imageChecksum;               // as the dialog shows it ("9D D6 ")
  std::optional<std::string> checksum;     // read checksum
  std::optional<std::string> rollingCode;  // read rolling code
  std::optional<bool> blank;               // blank check
};

// Set from the SIGINT handler; the wait for the outcome ends early and the session stops.
extern std::atomic<bool> g_cliInterrupted;

DeviceRunResult RunOnDevice(const CliOptions& options, const std::string& device,
                            ConsoleReporter& reporter);

// The values read, for --json ("values") and the table.
JsonObject ValuesJson(const DeviceRunResult& r);
std::string ValuesText(const DeviceRunResult& r);
// The final --json object of a run.
JsonObject ResultJson(const DeviceRunResult& r);
// The record a child of a parallel run hands to its parent.
ResultFields ResultRecord(const DeviceRunResult& r);
