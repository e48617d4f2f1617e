// The steps every operation on one programmer shares: open it (waiting with --wait), click
// a command button as the operator does and wait for the operation it starts, read the
// chip's checksum back, and end the run with its record. Each command (cli/operation.cpp)
// is a short unit over these steps.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "cli/headless_surface.h"
#include "cli/operation.h"
#include "cli/operation_readings.h"
#include "cli/trace.h"
#include "core/state.h"

class ConsoleReporter;
class MainDialogLogic;
class ProgrammerSession;

class DeviceRun {
 public:
  DeviceRun(const CliOptions& options, const std::string& device, ConsoleReporter& reporter);
  ~DeviceRun();
  DeviceRun(const DeviceRun&) = delete;
  DeviceRun& operator=(const DeviceRun&) = delete;

  // Opens the programmer; the run's end when it cannot (no programmer, in use, a thread
  // that could not start, interrupted, an unwritable trace).
  std::optional<DeviceRunResult> Open();

  // Clicks a control as the operator does: a check box toggles itself, then its handler
  // runs. False when the control is disabled or has no handler.
  bool Click(int id);
  // Ticks a check box unless it is ticked already.
  bool Tick(int id);
  // Whether the dialog showed a box since `boxesBefore` boxes.
  bool Refused(int boxesBefore);
  int Boxes();

  // Clicks a command button and waits for the operation it starts; nullopt when nothing
  // was started (the handler refused) and kNone when a signal stopped the wait.
  std::optional<OperationOutcome> RunButton(int id, const std::string& phase, int64_t totalBytes);
  // The same for a handler called directly (false when it could not be called). The
  // transfer's size, when it is shown only once the operation started (after the upgrade's
  // confirmation), is bytesOnceStarted.
  std::optional<OperationOutcome> RunHandler(const std::function<bool()>& handler,
                                             const std::string& phase, int64_t totalBytes,
                                             int64_t bytesOnceStarted = 0);

  // Phase timing for --verbose.
  void BeginPhase(const std::string& name);

  // The ends of a run.
  DeviceRunResult Finish(int status, const std::string& word, const std::string& error = {});
  DeviceRunResult Interrupted(const std::string& when);
  // A refusal of the dialog's checks: its box's words in the record.
  DeviceRunResult InputError();
  // A click that started nothing: a box, an unanswered confirmation or nothing at all.
  DeviceRunResult NotStarted(int boxesBefore, const std::string& nothingSent);
  // The end of a run whose operation was started and ended with `outcome`, with the
  // read-back where it was asked for.
  DeviceRunResult EndWith(OperationOutcome outcome);

  DeviceRunResult& record() { return r_; }
  HeadlessSurface& surface() { return surface_; }
  // The dialog's handlers of the open session.
  MainDialogLogic& logic();
  const OperationReadings& readings() const { return readings_; }
  ConsoleReporter& reporter() { return reporter_; }
  const CliOptions& options() const { return o_; }

 private:
  class PhaseTimer;
  std::optional<DeviceRunResult> VerifyChip();

  const CliOptions& o_;
  const std::string device_;
  ConsoleReporter& reporter_;
  DeviceRunResult r_;
  const std::chrono::steady_clock::time_point started_;
  std::unique_ptr<PhaseTimer> phases_;
  // Declared before the session: its threads use them until the session has stopped.
  HeadlessSurface surface_;
  TraceWriter trace_;
  const OperationReadings readings_;
  std::unique_ptr<ProgrammerSession> session_;
};
