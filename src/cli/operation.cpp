#include "cli/operation.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "cli/headless_surface.h"
#include "cli/platform.h"
#include "cli/reporter.h"
#include "cli/trace.h"
#include "commands/file_dialog.h"
#include "commands/image_files.h"
#include "commands/main_dialog_logic.h"
#include "commands/session.h"
#include "core/resource_ids.h"
#include "core/state.h"
#include "image/image_buffers.h"
#include "link/protocol.h"
#include "link/usb_hid_port.h"

std::atomic<bool> g_cliInterrupted{false};

namespace {

// The dialog's texts that carry the values read (label 1050 and the receiver's lines).
constexpr char kChecksumPrefix[] = "校验和：";
constexpr char kRollingPrefix[] = "滚码值：";
constexpr char kBlankLine[] = "此MCU为空片！！！";
constexpr char kNotBlankLine[] = "此MCU为非空片！！！";
// Not an OperationOutcome: written before a command button is clicked, see there.
constexpr uint32_t kNotStartedMark = 0xFFFFFFFFu;
// A log line starts with the 19 characters of "%Y-%m-%d %H:%M:%S".
constexpr size_t kTimeStampLength = 19;

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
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
    case OperationOutcome::kNone:
      break;
  }
  return "unknown";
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
    if (info.path.rfind("/dev/", 0) == 0) permission = true;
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

}  // namespace

DeviceRunResult RunOnDevice(const CliOptions& o, const std::string& device,
                            ConsoleReporter& reporter) {
  DeviceRunResult r;
  r.operation = CommandName(o.command);
  r.device = device;
  r.file = o.bootFile.empty() ? o.file : o.bootFile + ";" + o.appFile;
  const auto started = std::chrono::steady_clock::now();
  auto finish = [&](int status, const std::string& word) {
    r.exitStatus = status;
    r.result = word;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return r;
  };

  const auto policy = o.yes ? HeadlessSurface::ConfirmPolicy::kYes
                      : (o.childResultFd < 0 && StdinIsTerminal())
                          ? HeadlessSurface::ConfirmPolicy::kAskTerminal
                          : HeadlessSurface::ConfirmPolicy::kRefuse;
  // Declared before the session: its threads use both until the session has stopped.
  HeadlessSurface surface(reporter, policy);
  TraceWriter trace;
  if (!o.tracePath.empty()) {
    // A child of a parallel run appends: its parent started the file afresh.
    const std::string error = trace.Open(o.tracePath, device, o.childResultFd < 0);
    if (!error.empty()) {
      reporter.Note("--trace " + error);
      return finish(kExitInputError, "input error");
    }
  }

  DeviceChoice choice = MakeDeviceChoice(device, o.usbTiming);
  if (!choice.error.empty()) {
    reporter.Note("--device " + device + ": " + choice.error);
    return finish(kExitNoProgrammer, "no programmer");
  }
  ProgrammerSession session(surface, std::move(choice));
  if (trace.IsOpen())
    session.port().SetReportTap([&trace](bool outgoing, const uint8_t* report) {
      trace.Write(outgoing, report, HID_REPORT_SIZE);
    });

  // The session's threads must not take Ctrl-C (an interrupted read or wait would look
  // like a failing device): they start with it blocked, and only this thread takes it.
  {
    const InterruptsBlockedForNewThreads blocked;
    session.Start();
  }

  // Start() has run the first discovery: no need to wait for a time-out to know.
  if (!session.port().HasDevice()) {
    ExplainNoProgrammer(session, device, reporter);
    return finish(kExitNoProgrammer, "no programmer");
  }
  if (auto open = session.port().Device()) r.path = open->Describe();
  for (const auto& info :
       session.port().access().Enumerate(PROGRAMMER_VENDOR_ID, PROGRAMMER_PRODUCT_ID))
    if (info.path == r.path) r.serial = info.serial;

  Operator op(surface, session.logic(), reporter);
  auto refused = [&surface](int boxesBefore) { return surface.messageBoxCount() > boxesBefore; };
  const auto inputError = [&]() { return finish(kExitInputError, "input error"); };
  if (NeedsChip(o.command)) surface.SetChipSelection(o.chip);

  int button = 0;
  switch (o.command) {
    case Command::kProgram:
    case Command::kOffline: {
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
          return inputError();
        }
        surface.SetPairFiles(o.bootFile, o.appFile);
        const int boxes = surface.messageBoxCount();
        if (!op.Click(rid::kLoadPair) || refused(boxes) || surface.pairDialogRuns() != 1 ||
            g_pairDialogResult != 1)
          return inputError();
      }
      r.imageLength = g_imageLength;
      r.imageChecksum = TextAfter(surface.checksumLabel(), kChecksumPrefix);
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
      break;
    default:
      reporter.Note(std::string("internal error: '") + CommandName(o.command) +
                    "' is no programmer operation");
      return inputError();
  }

  const size_t linesBefore = surface.logLines().size();
  const int labelWritesBefore = surface.checksumLabelWrites();
  const int boxesBeforeClick = surface.messageBoxCount();
  // A handler that starts an operation resets the last outcome as it hands the request to
  // the worker; one that refuses leaves it alone. The mark therefore tells a refusal from
  // an operation that has already ended (the work state alone cannot: a failure reply
  // makes it idle before the outcome is recorded).
  g_lastOutcome.store(kNotStartedMark);
  if (!op.Click(button)) return inputError();
  const bool operationStarted = g_lastOutcome.load() != kNotStartedMark;
  if (o.command == Command::kUpgrade && g_upgradeLength > 0) {
    r.imageLength = g_upgradeLength;
    r.imageChecksum = FormatChecksumDigits(DataCrc16(g_upgradeBuffer, g_upgradeLength));
  }
  if (!operationStarted) {
    g_lastOutcome.store(static_cast<uint32_t>(OperationOutcome::kNone));
    if (surface.confirmUnanswered())
      reporter.Note("the upgrade needs a confirmation: give --yes; nothing was sent");
    else if (!refused(boxesBeforeClick))
      reporter.Note(o.command == Command::kUpgrade ? "upgrade not confirmed; nothing was sent"
                                                   : "nothing was started");
    return inputError();
  }

  OperationOutcome outcome = OperationOutcome::kNone;
  while ((outcome = session.WaitForOutcome(100000)) == OperationOutcome::kNone) {
    if (g_cliInterrupted.load()) break;
    // A programmer that comes back during the operation is opened again, as the dialog
    // does on an arrival notification (draining never blocks).
    session.HandleArrivalEvents();
  }
  session.Stop();
  if (outcome == OperationOutcome::kNone) {
    reporter.Note("interrupted: the operation was stopped before it ended");
    return finish(kExitInterrupted, "interrupted");
  }

  const auto lines = surface.logLines();
  for (size_t i = linesBefore; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (o.command == Command::kRollingCode) {
      const size_t at = line.find(kRollingPrefix);
      if (at != std::string::npos && at <= kTimeStampLength)
        r.rollingCode = line.substr(at + sizeof kRollingPrefix - 1);
    }
    if (o.command == Command::kBlankCheck) {
      if (EndsWith(line, kNotBlankLine)) {
        r.blank = false;
      } else if (EndsWith(line, kBlankLine)) {
        r.blank = true;
      }
    }
  }
  if (o.command == Command::kChecksum && surface.checksumLabelWrites() > labelWritesBefore)
    r.checksum = TextAfter(surface.checksumLabel(), kChecksumPrefix);

  const int status = outcome == OperationOutcome::kSucceeded ? kExitOk : kExitProgrammerFailed;
  return finish(status, ResultWord(outcome));
}

JsonObject ValuesJson(const DeviceRunResult& r) {
  JsonObject values;
  if (r.checksum) values.Add("checksum", *r.checksum);
  if (r.rollingCode) values.Add("rolling_code", *r.rollingCode);
  if (r.blank) values.Add("blank", *r.blank);
  return values;
}

std::string ValuesText(const DeviceRunResult& r) {
  std::string text;
  auto add = [&text](const std::string& item) { text += (text.empty() ? "" : "  ") + item; };
  if (r.checksum) add("checksum: " + *r.checksum);
  if (r.rollingCode) add("rolling code: " + *r.rollingCode);
  if (r.blank) add(std::string("blank: ") + (*r.blank ? "yes" : "no"));
  return text;
}

JsonObject ResultJson(const DeviceRunResult& r) {
  JsonObject o;
  o.Add("event", "result")
      .Add("operation", r.operation)
      .Add("path", r.path)
      .Add("serial", r.serial)
      .Add("ok", r.exitStatus == kExitOk)
      .Add("exit_status", r.exitStatus)
      .Add("result", r.result)
      .Add("duration_s", r.seconds);
  if (!r.file.empty()) o.Add("file", r.file);
  if (r.imageLength) {
    o.Add("image_length", int64_t{*r.imageLength});
    o.Add("image_checksum", r.imageChecksum);
  }
  o.Add("values", ValuesJson(r));
  return o;
}

ResultFields ResultRecord(const DeviceRunResult& r) {
  ResultFields f = {{"exit_status", std::to_string(r.exitStatus)},
                    {"result", r.result},
                    {"path", r.path},
                    {"serial", r.serial},
                    {"duration_s", std::to_string(r.seconds)}};
  if (r.checksum) f.emplace_back("checksum", *r.checksum);
  if (r.rollingCode) f.emplace_back("rolling_code", *r.rollingCode);
  if (r.blank) f.emplace_back("blank", *r.blank ? "yes" : "no");
  return f;
}
