#include "cli/operation.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

#include "cli/headless_surface.h"
#include "cli/platform.h"
#include "cli/reporter.h"
#include "cli/operation_readings.h"
#include "cli/run_record.h"
#include "cli/sha256.h"
#include "cli/signals.h"
#include "cli/trace.h"
#include "commands/image_files.h"
#include "commands/main_dialog_logic.h"
#include "commands/session.h"
#include "core/resource_ids.h"
#include "core/state.h"
#include "core/texts.h"
#include "image/image_buffers.h"
#include "link/protocol.h"
#include "link/usb_hid_port.h"

namespace {

using Clock = std::chrono::steady_clock;

uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Clicks as the operator makes them: a check box toggles itself, then its handler runs.
class Operator {
 public:
  Operator(HeadlessSurface& surface, MainDialogLogic& logic, Reporter& reporter)
      : surface_(surface), logic_(logic), reporter_(reporter) {}

  bool IsCheckBox(int id) const {
    return id == rid::kCountEnable || id == rid::kRollingEnable || id == rid::kAutoOffline ||
           id == rid::kSourceMcu || id == rid::kSourcePair || id == rid::kModeNormal ||
           id == rid::kModeIap;
  }

  // False when the control cannot be clicked (a greyed-out button).
  bool Click(int id) {
    if (!surface_.IsEnabled(id)) {
      reporter_.Note("control " + std::to_string(id) + " is disabled in this mode");
      return false;
    }
    if (IsCheckBox(id)) surface_.SetChecked(id, !surface_.IsChecked(id));
    // 1052 has no handler of its own: the offline update reads its state.
    if (!logic_.OnCommand(id) && id != rid::kAutoOffline) {
      reporter_.Note("internal error: no handler for control " + std::to_string(id));
      return false;
    }
    return true;
  }

  // Ticks a check box unless it is ticked already (a click on a ticked box would untick it).
  bool Tick(int id) { return surface_.IsChecked(id) || Click(id); }

 private:
  HeadlessSurface& surface_;
  MainDialogLogic& logic_;
  Reporter& reporter_;
};

std::string ResultWord(OperationOutcome outcome) {
  switch (outcome) {
    case OperationOutcome::kSucceeded:
      return "ok";
    case OperationOutcome::kRefused:
      return "refused by programmer";
    case OperationOutcome::kTimedOut:
      return "no answer";
    case OperationOutcome::kIncomplete:
      return "incomplete";
    case OperationOutcome::kDisconnected:
      return "programmer disconnected";
    case OperationOutcome::kOutOfStep:
      return "out of step";
    case OperationOutcome::kNone:
      break;
  }
  return "unknown";
}

std::string OutcomeDetail(OperationOutcome outcome, const std::optional<int>& status) {
  switch (outcome) {
    case OperationOutcome::kRefused:
      return "the programmer refused" +
             (status ? " (status " + std::to_string(*status) + ")" : std::string());
    case OperationOutcome::kTimedOut:
      return "no answer from the programmer within the time limit";
    case OperationOutcome::kIncomplete:
      return "every block was acknowledged but the transfer did not reach 100 %";
    case OperationOutcome::kOutOfStep:
      return "the programmer's answers were out of step with the requests (an extra, shifted or "
             "ill-shaped answer), so the result was not confirmed";
    default:
      return {};
  }
}

// Why no programmer could be opened, in the user's terms.
void ExplainNoProgrammer(ProgrammerSession& session, const std::string& device,
                         Reporter& reporter) {
  const auto infos = session.port().access().Enumerate(PROGRAMMER_VENDOR_ID, PROGRAMMER_PRODUCT_ID);
  bool blocked = false, permission = false;
  for (const auto& info : infos) {
    if (info.canOpen) continue;
    blocked = true;
    reporter.Note(
        "programmer at " + info.path +
        (info.serial.empty() ? "" : " (serial " + info.serial + ")") +
        " cannot be opened: " + (info.openError.empty() ? "reason unknown" : info.openError));
    if (info.path.rfind("/dev/", 0) == 0 && info.openError != kInUseReason) permission = true;
  }
  if (permission)
    reporter.Note(
        "to give this user access, install the udev rule: qarvel udev-rules | sudo tee "
        "/etc/udev/rules.d/70-qarvel-programmer.rules && sudo udevadm control --reload && "
        "sudo udevadm trigger");
  if (!blocked)
    reporter.Note(
        "no programmer found at --device " + device +
        (device == "auto" ? " (is it plugged in? 'qarvel list' shows what is attached)" : ""));
}

// --wait: sleeps until the port holds a device, the time is up or an interrupt came.
// The port's own device monitor and the arrival events, drained here a few times a
// second (draining never blocks), store the device; each store wakes this wait.
bool WaitForProgrammer(ProgrammerSession& session, int seconds) {
  CUSBHidPort& port = session.port();
  const auto deadline = Clock::now() + std::chrono::seconds(seconds);
  constexpr auto kLook = std::chrono::milliseconds(100);
  while (!g_cliInterrupted.load()) {
    const uint64_t seen = port.DeviceGeneration();
    session.HandleArrivalEvents();
    if (port.HasDevice()) break;
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) break;
    port.WaitForDeviceChange(seen, std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::min<Clock::duration>(left, kLook))
                                       .count());
  }
  return port.HasDevice();
}

// Phases and their times for --verbose.
class PhaseTimer {
 public:
  explicit PhaseTimer(Reporter& reporter) : reporter_(reporter) {}
  ~PhaseTimer() { End(); }
  void Begin(const std::string& name) {
    End();
    name_ = name;
    start_ = Clock::now();
  }
  void End() {
    if (name_.empty()) return;
    char text[96];
    std::snprintf(text, sizeof text, "phase %s: %.3f s", name_.c_str(),
                  std::chrono::duration<double>(Clock::now() - start_).count());
    reporter_.Verbose(text);
    name_.clear();
  }

 private:
  Reporter& reporter_;
  std::string name_;
  Clock::time_point start_;
};

}  // namespace

DeviceRunResult RunOnDevice(const CliOptions& o, const std::string& device,
                            ConsoleReporter& reporter) {
  DeviceRunResult r;
  r.operation = CommandName(o.command);
  r.device = device;
  r.timeUtc = UtcTimeNow();
  r.file = o.bootFile.empty() ? o.file : o.bootFile + ";" + o.appFile;
  if (o.chip >= 0) r.chip = g_chipNames[o.chip];
  if (o.command == Command::kProgram || o.command == Command::kOffline)
    r.mode = o.iap ? "IAP" : "normal";
  if (o.verify) r.verify = VerifyResult::kNotRead;
  const auto started = Clock::now();
  PhaseTimer phases(reporter);
  auto finish = [&](int status, const std::string& word, const std::string& error = {}) {
    phases.End();
    r.exitStatus = status;
    r.result = word;
    if (r.error.empty()) r.error = error;
    r.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    return r;
  };
  auto interrupted = [&](const std::string& when) {
    const std::string text =
        std::string("interrupted by ") + SignalName(g_cliSignal.load()) + " " + when;
    reporter.Note(text);
    return finish(kExitInterrupted, "interrupted", text);
  };

  const auto policy = o.yes ? HeadlessSurface::ConfirmPolicy::kYes
                      : (o.childResultFd < 0 && StdinIsTerminal())
                          ? HeadlessSurface::ConfirmPolicy::kAskTerminal
                          : HeadlessSurface::ConfirmPolicy::kRefuse;
  // Declared before the session: its threads use them until the session has stopped.
  HeadlessSurface surface(reporter, policy);
  TraceWriter trace;
  const OperationReadings readings;
  if (!o.tracePath.empty()) {
    // A child of a parallel run appends: its parent started the file afresh.
    const std::string error = trace.Open(o.tracePath, device, o.childResultFd < 0);
    if (!error.empty()) {
      reporter.Note("--trace " + error);
      return finish(kExitInputError, "input error", "--trace " + error);
    }
    trace.SetFailureHandler(
        [&reporter](const std::string& why) { reporter.Note("--trace: cannot write " + why); });
  }

  phases.Begin("open");
  DeviceChoice choice = MakeDeviceChoice(device, o.usbTiming);
  if (!choice.error.empty()) {
    reporter.Note("--device " + device + ": " + choice.error);
    return finish(kExitNoProgrammer, "no programmer", "--device " + device + ": " + choice.error);
  }
  ProgrammerSession session(surface, std::move(choice));
  if (trace.IsOpen()) {
    session.port().SetReportTap([&trace](bool outgoing, const uint8_t* report) {
      trace.Write(outgoing, report, HID_REPORT_SIZE);
    });
  }
  // The session's threads must not take the signals (an interrupted read or wait would look
  // like a failing device): they start with them blocked, and only this thread takes them.
  bool sessionStarted = false;
  {
    const InterruptsBlockedForNewThreads blocked;
    sessionStarted = session.Start();
  }
  // A thread that could not be created has been reported in a box already.
  if (!sessionStarted)
    return finish(kExitProgrammerFailed, "cannot start", "a thread could not be started");

  // Start() has run the first discovery: no need to wait for a time-out to know.
  if (!session.port().HasDevice() && o.waitSeconds > 0 && !g_cliInterrupted.load()) {
    phases.Begin("wait");
    reporter.Note("no programmer at --device " + device + " yet; waiting up to " +
                  std::to_string(o.waitSeconds) + " s for one to be attached");
    WaitForProgrammer(session, o.waitSeconds);
  }
  if (g_cliInterrupted.load()) return interrupted("before the operation started; nothing was sent");
  if (!session.port().HasDevice()) {
    if (session.DeviceUnavailableReason() == kInUseReason) {
      reporter.Note("the programmer at --device " + device + " is " + kInUseReason);
      return finish(kExitNoProgrammer, "in use",
                    "the programmer at --device " + device + " is " + kInUseReason);
    }
    ExplainNoProgrammer(session, device, reporter);
    return finish(
        kExitNoProgrammer, "no programmer",
        "no programmer at --device " + device +
            (o.waitSeconds > 0 ? " (none arrived within " + std::to_string(o.waitSeconds) + " s)"
                               : ""));
  }
  if (auto open = session.port().Device()) r.path = open->Describe();
  for (const auto& info :
       session.port().access().Enumerate(PROGRAMMER_VENDOR_ID, PROGRAMMER_PRODUCT_ID))
    if (info.path == r.path) r.serial = info.serial;
  phases.End();
  reporter.Verbose("device: --device " + device + ", opened at " + r.path +
                   (r.serial.empty() ? "" : ", serial " + r.serial));

  Operator op(surface, session.logic(), reporter);
  auto refused = [&surface](int boxesBefore) { return surface.messageBoxCount() > boxesBefore; };
  // An input refusal: the dialog's box says why; the record says it in English.
  const auto inputError = [&]() {
    std::string detail = surface.lastMessageInEnglish();
    if (detail.empty()) detail = "input refused";
    return finish(kExitInputError, "input error", detail);
  };
  if (NeedsChip(o.command)) surface.SetChipSelection(o.chip);

  int button = 0;
  std::string phase = r.operation;
  switch (o.command) {
    case Command::kProgram:
    case Command::kOffline: {
      phases.Begin("load");
      const int mode = o.iap ? rid::kModeIap : rid::kModeNormal;
      if (o.bootFile.empty()) {
        if (!op.Tick(rid::kSourceMcu) || !op.Tick(mode)) return inputError();
        surface.SetNextFile(o.file);
        const int boxes = surface.messageBoxCount();
        if (!op.Click(rid::kLoadFirmware) || refused(boxes)) return inputError();
      } else {
        if (!op.Tick(mode) || !op.Tick(rid::kSourcePair)) return inputError();
        if (!surface.IsChecked(rid::kSourcePair)) {
          // The dialog keeps 1061 unticked in IAP mode, silently.
          reporter.Note("a BOOT/APP pair is loaded in normal download mode only (without --iap)");
          return finish(kExitInputError, "input error",
                        "a BOOT/APP pair is loaded in normal download mode only");
        }
        surface.SetPairFiles(o.bootFile, o.appFile);
        const int boxes = surface.messageBoxCount();
        if (!op.Click(rid::kLoadPair) || refused(boxes) || surface.pairDialogRuns() != 1 ||
            g_pairDialogResult != 1)
          return inputError();
      }
      r.imageLength = g_imageLength;
      r.imageChecksum = readings.ImageChecksum();
      if (g_imageLength > 0) r.imageSha256 = Sha256Hex(g_imageBuffer, g_imageLength);
      reporter.Verbose("image: " + std::to_string(g_imageLength) + " bytes, checksum " +
                       (r.imageChecksum ? ChecksumDigits(*r.imageChecksum) : std::string("none")) +
                       ", SHA-256 " + r.imageSha256);
      phase = "transfer";
      if (o.command == Command::kProgram) {
        button = rid::kOnlineProgram;
        break;
      }
      // The option edits are filled before their boxes are ticked: the tick validates.
      if (o.countGiven) {
        surface.SetText(rid::kCountEdit, o.count);
        if (!op.Click(rid::kCountEnable) || !surface.IsChecked(rid::kCountEnable))
          return inputError();
      }
      if (o.rollingGiven) {
        surface.SetText(rid::kRollingStartEdit, o.rollingStart);
        surface.SetText(rid::kRollingStepEdit, o.rollingStep);
        if (!op.Click(rid::kRollingEnable) || !surface.IsChecked(rid::kRollingEnable))
          return inputError();
      }
      if (o.autoOffline && !op.Tick(rid::kAutoOffline)) return inputError();
      button = rid::kOfflineUpdate;
      break;
    }
    case Command::kChecksum:
      button = rid::kReadChecksum;
      break;
    case Command::kRollingCode:
      button = rid::kReadRollingCode;
      break;
    case Command::kErase:
      button = rid::kErase;
      break;
    case Command::kBlankCheck:
      button = rid::kBlankCheck;
      break;
    case Command::kUpgrade:
      surface.SetNextFile(o.file);
      button = rid::kFirmwareUpgrade;
      phase = "transfer";
      break;
    default:
      reporter.Note(std::string("internal error: '") + CommandName(o.command) +
                    "' is no programmer operation");
      return inputError();
  }
  if (g_cliInterrupted.load()) return interrupted("before the operation started; nothing was sent");

  // Clicks a command button and waits for the operation it starts; nullopt when nothing
  // was started (the handler refused) and kNone when a signal stopped the wait.
  auto runOperation = [&](int id, const std::string& name,
                          int64_t totalBytes) -> std::optional<OperationOutcome> {
    phases.Begin(name);
    auto bytesSent = [totalBytes] { return totalBytes - std::max<int64_t>(0, g_bytesLeft.load()); };
    reporter.BeginPhase(name, totalBytes, totalBytes > 0 ? bytesSent : std::function<int64_t()>());
    // A handler that starts an operation publishes it as it hands the request to the
    // worker; one that refuses does not.
    const uint32_t startedBefore = readings.StartedCount();
    if (!op.Click(id)) return std::nullopt;
    if (readings.StartedCount() == startedBefore) return std::nullopt;
    // The firmware file is read by the click itself.
    if (id == rid::kFirmwareUpgrade) {
      const int64_t total = std::max<int32_t>(0, g_upgradeLength);
      reporter.BeginPhase(name, total,
                          [total] { return total - std::max<int64_t>(0, g_bytesLeft.load()); });
    }
    OperationOutcome outcome = OperationOutcome::kNone;
    while ((outcome = session.WaitForOutcome(100000)) == OperationOutcome::kNone) {
      if (g_cliInterrupted.load()) break;
      // A programmer that comes back during the operation is opened again, as the dialog
      // does on an arrival notification (draining never blocks).
      session.HandleArrivalEvents();
    }
    return outcome;
  };

  const int boxesBeforeClick = surface.messageBoxCount();
  const std::optional<OperationOutcome> ran =
      runOperation(button, phase, r.imageLength ? *r.imageLength : 0);
  if (o.command == Command::kUpgrade && g_upgradeLength > 0) {
    r.imageLength = g_upgradeLength;
    r.imageChecksum = DataCrc16(g_upgradeBuffer, g_upgradeLength);
    r.imageSha256 = Sha256Hex(g_upgradeBuffer, g_upgradeLength);
    reporter.Verbose("image: " + std::to_string(g_upgradeLength) + " bytes, checksum " +
                     ChecksumDigits(*r.imageChecksum) + ", SHA-256 " + r.imageSha256);
  }
  if (!ran) {
    if (g_cliInterrupted.load())
      return interrupted("before the operation started; nothing was sent");
    if (surface.confirmUnanswered()) {
      reporter.Note("the upgrade needs a confirmation: give --yes; nothing was sent");
      return finish(kExitInputError, "input error", "the upgrade was not confirmed (give --yes)");
    }
    if (!refused(boxesBeforeClick)) {
      const std::string text = o.command == Command::kUpgrade
                                   ? "upgrade not confirmed; nothing was sent"
                                   : "nothing was started";
      reporter.Note(text);
      return finish(kExitInputError, "input error", text);
    }
    return inputError();
  }
  if (o.command == Command::kOffline) {
    // As sent: the handler has written the accepted values into the record.
    if (o.countGiven) r.offlineCount = Le32(g_infoRecord + info::kCountLimit);
    if (o.rollingGiven) {
      r.rollingStart = Le32(g_infoRecord + info::kRollingStart);
      r.rollingStep = Le32(g_infoRecord + info::kRollingStep);
    }
    r.autoOffline = g_infoRecord[info::kAutoOffline] != 0;
  }
  OperationOutcome outcome = *ran;
  if (outcome == OperationOutcome::kNone) {
    session.Stop();
    return interrupted("during the operation; it was stopped before it ended");
  }

  if (o.command == Command::kRollingCode) r.rollingCode = readings.RollingCode();
  if (o.command == Command::kBlankCheck) r.blank = readings.Blank();
  if (o.command == Command::kChecksum) r.checksum = readings.Checksum();
  // What the operator does by eye in the dialog: read the checksum and compare it with the
  // one shown when the image was loaded. Empty when the chip holds the image; otherwise the
  // run's result.
  auto verifyChip = [&]() -> std::optional<DeviceRunResult> {
    // Whatever the programmer may still send about the transfer must not be read as the
    // checksum: the read waits for a quiet line first.
    g_settleBeforeNext.store(1);
    const std::optional<OperationOutcome> read = runOperation(rid::kReadChecksum, "verify", 0);
    if (read && *read == OperationOutcome::kNone) {
      session.Stop();
      return interrupted("while verifying");
    }
    const std::optional<uint16_t> chip = read ? readings.Checksum() : std::nullopt;
    if (!read || *read != OperationOutcome::kSucceeded || !chip) {
      std::optional<int> status;
      if (read && *read == OperationOutcome::kRefused) {
        if (auto refused = readings.RefusalStatus()) status = *refused;
      }
      if (status) r.programmerStatus = *status;
      session.Stop();
      const std::string why =
          read ? OutcomeDetail(*read, status) : std::string("nothing was started");
      reporter.Note("verify: the chip's checksum could not be read: " + why);
      return finish(kExitProgrammerFailed, "verify not read",
                    "verify: the chip's checksum could not be read: " + why);
    }
    r.checksum = chip;
    if (chip != r.imageChecksum) {
      r.verify = VerifyResult::kMismatch;
      session.Stop();
      const std::string text = "verify: the chip's checksum " + ChecksumDigits(*chip) +
                               " differs from the image's " +
                               (r.imageChecksum ? ChecksumDigits(*r.imageChecksum) : "(none)");
      reporter.Note(text);
      return finish(kExitProgrammerFailed, "verify mismatch", text);
    }
    r.verify = VerifyResult::kVerified;
    reporter.Verbose("verify: the chip's checksum " + ChecksumDigits(*chip) + " is the image's");
    return std::nullopt;
  };

  if (outcome != OperationOutcome::kSucceeded) {
    if (outcome == OperationOutcome::kRefused) {
      if (auto status = readings.RefusalStatus()) r.programmerStatus = *status;
    }
    const std::string detail = OutcomeDetail(outcome, r.programmerStatus);
    // Answers out of step without a refusal leave the transfer unconfirmed, not known to
    // have failed: the read-back says what the chip holds, for the record. The run still
    // fails, since the programmer did not confirm it.
    if (outcome == OperationOutcome::kOutOfStep && o.verify) {
      const std::optional<DeviceRunResult> read = verifyChip();
      if (read && read->result == "interrupted") return *read;
      r.error.clear();
      if (r.verify == VerifyResult::kVerified)
        reporter.Note(
            "verify: the chip's checksum is the image's, but the transfer was not "
            "confirmed by the programmer");
    }
    session.Stop();
    return finish(kExitProgrammerFailed, ResultWord(outcome), detail);
  }

  if (o.verify) {
    if (std::optional<DeviceRunResult> failed = verifyChip()) return *failed;
  }
  session.Stop();
  return finish(kExitOk, ResultWord(outcome));
}
