#include "cli/device_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

#include "cli/platform.h"
#include "cli/reporter.h"
#include "cli/run_record.h"
#include "cli/signals.h"
#include "commands/main_dialog_logic.h"
#include "commands/session.h"
#include "core/resource_ids.h"
#include "image/image_buffers.h"
#include "link/protocol.h"
#include "link/usb_hid_port.h"

namespace {

using Clock = std::chrono::steady_clock;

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

}  // namespace

// Phases and their times for --verbose.
class DeviceRun::PhaseTimer {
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

namespace {

HeadlessSurface::ConfirmPolicy PolicyFor(const CliOptions& o) {
  if (o.yes) return HeadlessSurface::ConfirmPolicy::kYes;
  return o.childResultFd < 0 && StdinIsTerminal() ? HeadlessSurface::ConfirmPolicy::kAskTerminal
                                                  : HeadlessSurface::ConfirmPolicy::kRefuse;
}

bool IsCheckBox(int id) {
  return id == rid::kCountEnable || id == rid::kRollingEnable || id == rid::kAutoOffline ||
         id == rid::kSourceMcu || id == rid::kSourcePair || id == rid::kModeNormal ||
         id == rid::kModeIap;
}

}  // namespace

DeviceRun::DeviceRun(const CliOptions& o, const std::string& device, ConsoleReporter& reporter)
    : o_(o),
      device_(device),
      reporter_(reporter),
      r_(StartRecord(o, device)),
      started_(Clock::now()),
      phases_(std::make_unique<PhaseTimer>(reporter)),
      surface_(reporter, PolicyFor(o)) {}

DeviceRun::~DeviceRun() = default;

DeviceRunResult DeviceRun::Finish(int status, const std::string& word, const std::string& error) {
  phases_->End();
  r_.exitStatus = status;
  r_.result = word;
  if (r_.error.empty()) r_.error = error;
  r_.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
  return r_;
}

DeviceRunResult DeviceRun::Interrupted(const std::string& when) {
  const std::string text =
      std::string("interrupted by ") + SignalName(g_cliSignal.load()) + " " + when;
  reporter_.Note(text);
  return Finish(kExitInterrupted, "interrupted", text);
}

DeviceRunResult DeviceRun::InputError() {
  std::string detail = surface_.lastMessageInEnglish();
  if (detail.empty()) detail = "input refused";
  return Finish(kExitInputError, "input error", detail);
}

void DeviceRun::BeginPhase(const std::string& name) {
  phases_->Begin(name);
}

std::optional<DeviceRunResult> DeviceRun::Open() {
  if (!o_.tracePath.empty()) {
    // A child of a parallel run appends: its parent started the file afresh.
    const std::string error = trace_.Open(o_.tracePath, device_, o_.childResultFd < 0);
    if (!error.empty()) {
      reporter_.Note("--trace " + error);
      return Finish(kExitInputError, "input error", "--trace " + error);
    }
    trace_.SetFailureHandler(
        [this](const std::string& why) { reporter_.Note("--trace: cannot write " + why); });
  }

  phases_->Begin("open");
  DeviceChoice choice = MakeDeviceChoice(device_, o_.usbTiming);
  if (!choice.error.empty()) {
    reporter_.Note("--device " + device_ + ": " + choice.error);
    return Finish(kExitNoProgrammer, "no programmer", "--device " + device_ + ": " + choice.error);
  }
  session_ = std::make_unique<ProgrammerSession>(surface_, std::move(choice));
  ProgrammerSession& session = *session_;
  if (trace_.IsOpen()) {
    session.port().SetReportTap([this](bool outgoing, const uint8_t* report) {
      trace_.Write(outgoing, report, HID_REPORT_SIZE);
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
    return Finish(kExitProgrammerFailed, "cannot start", "a thread could not be started");

  // Start() has run the first discovery: no need to wait for a time-out to know.
  if (!session.port().HasDevice() && o_.waitSeconds > 0 && !g_cliInterrupted.load()) {
    phases_->Begin("wait");
    reporter_.Note("no programmer at --device " + device_ + " yet; waiting up to " +
                   std::to_string(o_.waitSeconds) + " s for one to be attached");
    WaitForProgrammer(session, o_.waitSeconds);
  }
  if (g_cliInterrupted.load()) return Interrupted("before the operation started; nothing was sent");
  if (!session.port().HasDevice()) {
    if (session.DeviceUnavailableReason() == kInUseReason) {
      reporter_.Note("the programmer at --device " + device_ + " is " + kInUseReason);
      return Finish(kExitNoProgrammer, "in use",
                    "the programmer at --device " + device_ + " is " + kInUseReason);
    }
    ExplainNoProgrammer(session, device_, reporter_);
    return Finish(
        kExitNoProgrammer, "no programmer",
        "no programmer at --device " + device_ +
            (o_.waitSeconds > 0 ? " (none arrived within " + std::to_string(o_.waitSeconds) + " s)"
                                : ""));
  }
  if (auto open = session.port().Device()) r_.path = open->Describe();
  r_.serial = session.OpenSerial();
  phases_->End();
  reporter_.Verbose("device: --device " + device_ + ", opened at " + r_.path +
                    (r_.serial.empty() ? "" : ", serial " + r_.serial));
  if (NeedsChip(o_.command)) surface_.SetChipSelection(o_.chip);
  return std::nullopt;
}

bool DeviceRun::Click(int id) {
  if (!surface_.IsEnabled(id)) {
    reporter_.Note("control " + std::to_string(id) + " is disabled in this mode");
    return false;
  }
  if (IsCheckBox(id)) surface_.SetChecked(id, !surface_.IsChecked(id));
  // 1052 has no handler of its own: the offline update reads its state.
  if (!session_->logic().OnCommand(id) && id != rid::kAutoOffline) {
    reporter_.Note("internal error: no handler for control " + std::to_string(id));
    return false;
  }
  return true;
}

bool DeviceRun::Tick(int id) {
  return surface_.IsChecked(id) || Click(id);
}

int DeviceRun::Boxes() {
  return surface_.messageBoxCount();
}

bool DeviceRun::Refused(int boxesBefore) {
  return surface_.messageBoxCount() > boxesBefore;
}

std::optional<OperationOutcome> DeviceRun::RunButton(int id, const std::string& name,
                                                     int64_t totalBytes) {
  return RunHandler([this, id] { return Click(id); }, name, totalBytes);
}

MainDialogLogic& DeviceRun::logic() {
  return session_->logic();
}

std::optional<OperationOutcome> DeviceRun::RunHandler(const std::function<bool()>& handler,
                                                      const std::string& name, int64_t totalBytes,
                                                      int64_t bytesOnceStarted) {
  phases_->Begin(name);
  auto bytesSent = [](int64_t total) {
    return [total] { return total - std::max<int64_t>(0, g_bytesLeft.load()); };
  };
  reporter_.BeginPhase(name, totalBytes,
                       totalBytes > 0 ? bytesSent(totalBytes) : std::function<int64_t()>());
  // A handler that starts an operation publishes it as it hands the request to the
  // worker; one that refuses does not.
  const uint32_t startedBefore = readings_.StartedCount();
  if (!handler()) return std::nullopt;
  if (readings_.StartedCount() == startedBefore) return std::nullopt;
  if (bytesOnceStarted > 0)
    reporter_.BeginPhase(name, bytesOnceStarted, bytesSent(bytesOnceStarted));
  OperationOutcome outcome = OperationOutcome::kNone;
  while ((outcome = session_->WaitForOutcome(100000)) == OperationOutcome::kNone) {
    if (g_cliInterrupted.load()) break;
    // A programmer that comes back during the operation is opened again, as the dialog
    // does on an arrival notification (draining never blocks).
    session_->HandleArrivalEvents();
  }
  return outcome;
}

DeviceRunResult DeviceRun::NotStarted(int boxesBefore, const std::string& nothingSent) {
  if (g_cliInterrupted.load()) return Interrupted("before the operation started; nothing was sent");
  if (surface_.confirmUnanswered()) {
    reporter_.Note("the upgrade needs a confirmation: give --yes; nothing was sent");
    return Finish(kExitInputError, "input error", "the upgrade was not confirmed (give --yes)");
  }
  if (!Refused(boxesBefore)) {
    reporter_.Note(nothingSent);
    return Finish(kExitInputError, "input error", nothingSent);
  }
  return InputError();
}

// What the operator does by eye in the dialog: read the checksum and compare it with the
// one shown when the image was loaded. Empty when the chip holds the image; otherwise the
// run's end.
std::optional<DeviceRunResult> DeviceRun::VerifyChip() {
  // Whatever the programmer may still send about the transfer must not be read as the
  // checksum: the read waits for a quiet line first.
  g_settleBeforeNext.store(1);
  const std::optional<OperationOutcome> read = RunButton(rid::kReadChecksum, "verify", 0);
  if (read && *read == OperationOutcome::kNone) {
    session_->Stop();
    return Interrupted("while verifying");
  }
  const std::optional<uint16_t> chip = read ? readings_.Checksum() : std::nullopt;
  if (!read || *read != OperationOutcome::kSucceeded || !chip) {
    std::optional<int> status;
    if (read && *read == OperationOutcome::kRefused) {
      if (auto refused = readings_.RefusalStatus()) status = *refused;
    }
    if (status) r_.programmerStatus = *status;
    session_->Stop();
    const std::string why =
        read ? OutcomeDetail(*read, status) : std::string("nothing was started");
    reporter_.Note("verify: the chip's checksum could not be read: " + why);
    return Finish(kExitProgrammerFailed, "verify not read",
                  "verify: the chip's checksum could not be read: " + why);
  }
  r_.checksum = chip;
  if (chip != r_.imageChecksum) {
    r_.verify = VerifyResult::kMismatch;
    session_->Stop();
    const std::string text = "verify: the chip's checksum " + ChecksumDigits(*chip) +
                             " differs from the image's " +
                             (r_.imageChecksum ? ChecksumDigits(*r_.imageChecksum) : "(none)");
    reporter_.Note(text);
    return Finish(kExitProgrammerFailed, "verify mismatch", text);
  }
  r_.verify = VerifyResult::kVerified;
  reporter_.Verbose("verify: the chip's checksum " + ChecksumDigits(*chip) + " is the image's");
  return std::nullopt;
}

DeviceRunResult DeviceRun::EndWith(OperationOutcome outcome) {
  if (outcome == OperationOutcome::kNone) {
    session_->Stop();
    return Interrupted("during the operation; it was stopped before it ended");
  }
  if (outcome != OperationOutcome::kSucceeded) {
    if (outcome == OperationOutcome::kRefused) {
      if (auto status = readings_.RefusalStatus()) r_.programmerStatus = *status;
    }
    const std::string detail = OutcomeDetail(outcome, r_.programmerStatus);
    // Answers out of step without a refusal leave the transfer unconfirmed, not known to
    // have failed: the read-back says what the chip holds, for the record. The run still
    // fails, since the programmer did not confirm it.
    if (outcome == OperationOutcome::kOutOfStep && o_.verify) {
      const std::optional<DeviceRunResult> read = VerifyChip();
      if (read && read->exitStatus == kExitInterrupted) return *read;
      r_.error.clear();
      if (r_.verify == VerifyResult::kVerified)
        reporter_.Note(
            "verify: the chip's checksum is the image's, but the transfer was not "
            "confirmed by the programmer");
    }
    session_->Stop();
    return Finish(kExitProgrammerFailed, OutcomeWord(outcome), detail);
  }
  if (o_.verify) {
    if (std::optional<DeviceRunResult> failed = VerifyChip()) return *failed;
  }
  session_->Stop();
  return Finish(kExitOk, OutcomeWord(outcome));
}
