// The steps every operation on one programmer shares: open it (waiting with --wait), run a
// request of the operations layer to its end, read the chip's checksum back, and end the
// run with its record. Each command (cli/operation.cpp) is a short unit over these steps.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/console_display.h"
#include "cli/operation.h"
#include "cli/trace.h"
#include "core/state.h"
#include "operations/operation_run.h"

class ConsoleReporter;
class DeviceSession;

class DeviceRun {
 public:
  DeviceRun(const CliOptions& options, const std::string& device, ConsoleReporter& reporter);
  ~DeviceRun();
  DeviceRun(const DeviceRun&) = delete;
  DeviceRun& operator=(const DeviceRun&) = delete;

  // Opens the programmer; the run's end when it cannot (no programmer, in use, a thread
  // that could not start, interrupted, an unwritable trace).
  std::optional<DeviceRunResult> Open();

  // Runs a request to its end, the progress bar naming phase (totalBytes > 0: the bytes
  // sent of that many); the outcome is kNone when a signal stopped the wait.
  OperationResult Run(const OperationRequest& request, const std::string& phase,
                      int64_t totalBytes);
  // The upgrade's question, answered by --yes or on a terminal.
  ConfirmAnswer Confirm(const Message& question);

  // Phase timing for --verbose.
  void BeginPhase(const std::string& name);

  // The ends of a run.
  DeviceRunResult Finish(int status, const std::string& word, const std::string& error = {});
  DeviceRunResult Interrupted(const std::string& when);
  // A request its checks refused: its box, once, and its English words in the record.
  DeviceRunResult Refused(const StartRefusal& refusal);
  // An upgrade the operator did not confirm (or nobody could).
  DeviceRunResult NotConfirmed(ConfirmAnswer answer);
  // The end of a run whose operation was started and ended with `outcome`, with the
  // read-back where it was asked for.
  DeviceRunResult EndWith(const OperationResult& result);

  DeviceRunResult& record() { return r_; }
  InfoDisplay& display() { return display_; }
  ConsoleReporter& reporter() { return reporter_; }
  const CliOptions& options() const { return o_; }

 private:
  class PhaseTimer;
  std::optional<DeviceRunResult> VerifyChip();
  // Late evidence: the end of a run whose success (of `operation`, or of the read-back)
  // was withdrawn, or nothing.
  std::optional<DeviceRunResult> Withdrawn(uint32_t operation, const std::string& what);

  const CliOptions& o_;
  const std::string device_;
  ConsoleReporter& reporter_;
  DeviceRunResult r_;
  const std::chrono::steady_clock::time_point started_;
  std::unique_ptr<PhaseTimer> phases_;
  // The read-back's operation (0: none made).
  uint32_t verifyOperation_ = 0;
  // Declared before the session: its threads use them until the session has stopped.
  ConsoleDisplay display_;
  const ConfirmPolicy confirm_;
  TraceWriter trace_;
  const WithdrawalLog withdrawals_;
  std::unique_ptr<DeviceSession> session_;
};
