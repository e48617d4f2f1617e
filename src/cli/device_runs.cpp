#include "cli/device_runs.h"

#include <cstring>
#include <map>

#include "cli/csv_log.h"
#include "cli/hex_check.h"
#include "cli/input_refusal.h"
#include "cli/operation.h"
#include "cli/platform.h"
#include "cli/reporter.h"
#include "cli/run_record.h"
#include "cli/runner.h"
#include "cli/signals.h"
#include "commands/main_dialog_logic.h"
#include "commands/session.h"
#include "core/local_time.h"

namespace {

void WriteRecordToParent(int fd, const DeviceRunResult& r) {
  WriteChildResult(fd, EncodeResultRecord(ResultRecord(r)));
}

// One programmer named by two --device values (twice alike, by a symlink of its node, by
// its node and its serial number, by two spellings of its socket): the second run would
// find it held by the first, or run on it after the first. Says which two; empty when
// every value reaches a programmer of its own.
std::string SameProgrammerTwice(const std::vector<std::string>& devices) {
  std::map<std::string, std::string> named;  // programmer reached -> the value naming it
  for (const auto& device : devices) {
    const std::string programmer = ProgrammerReached(device);
    if (programmer.empty()) continue;
    const auto [first, fresh] = named.emplace(programmer, device);
    if (fresh) continue;
    const std::string& earlier = first->second;
    const bool shown = programmer != earlier && programmer != device;
    return "--device " + earlier + " and --device " + device + " name the same programmer" +
           (shown ? " (" + programmer + ")" : "") + ": name each programmer once";
  }
  return {};
}

// Every input judged before a programmer is opened or waited for: the files (readable,
// of a known kind, an image that fits the chip and mode, the pair rules), then the HEX
// findings. Empty when accepted; otherwise the record's error.
std::string BadInputs(const CliOptions& o, ConsoleReporter& reporter) {
  ApplyFormatOption(o);
  if (std::string refused = RefuseBadInputs(o, reporter); !refused.empty()) return refused;
  if (!HexFilesAccepted(o, reporter)) return "HEX file with findings";
  return {};
}

}  // namespace

int RunSingleDevice(const CliOptions& o) {
  const std::string device = o.EffectiveDevices().front();
  const bool child = o.childResultFd >= 0;
  ReporterConfig config;
  config.json = o.json;
  config.quiet = o.quiet;
  config.verbose = o.verbose;
  config.progressBar = !child && StderrIsTerminal();
  config.device = device;
  ConsoleReporter reporter(config);

  DeviceRunResult r;
  // Checked before anything starts: a production record must not be lost after the chip
  // was programmed, nor be mixed into a file of other columns.
  const std::string csvError = o.csvPath.empty() ? std::string() : CheckCsvLog(o.csvPath);
  if (!csvError.empty()) {
    reporter.Note("--log-csv " + csvError + "; nothing was started");
    r.operation = CommandName(o.command);
    r.device = device;
    r.timeUtc = UtcTimeNow();
    r.exitStatus = kExitInputError;
    r.result = "input error";
    r.error = "--log-csv " + csvError;
  } else if (std::string inputError = BadInputs(o, reporter); !inputError.empty()) {
    r.operation = CommandName(o.command);
    r.device = device;
    r.timeUtc = UtcTimeNow();
    r.file = o.bootFile.empty() ? o.file : o.bootFile + ";" + o.appFile;
    if (o.chip >= 0) r.chip = g_chipNames[o.chip];
    if (o.command == Command::kProgram || o.command == Command::kOffline)
      r.mode = o.iap ? "IAP" : "normal";
    r.exitStatus = kExitInputError;
    r.result = "input error";
    r.error = std::move(inputError);
  } else {
    r = RunOnDevice(o, device, reporter);
  }
  reporter.FinishProgress();

  // The record first: when it is lost, the status the other outputs report says so.
  if (!o.csvPath.empty() && csvError.empty()) {
    const std::string error = AppendCsvRecord(o.csvPath, MakeCsvRecord(r));
    if (!error.empty()) {
      reporter.Note("--log-csv: the record was not written: " + error);
      // A failed operation keeps its own status; the note tells the record is lost too.
      if (r.exitStatus == kExitOk) r.exitStatus = kExitRecordLost;
      r.error = (r.error.empty() ? "" : r.error + "; ") +
                "the --log-csv record was not written: " + error;
    }
  }
  // A child's values go into its parent's table.
  if (!o.json && !child) {
    const std::string values = ValuesText(r);
    if (!values.empty()) std::printf("%s\n", values.c_str());
    std::fflush(stdout);
  }
  reporter.EmitJson(ResultJson(r));
  if (child) WriteRecordToParent(o.childResultFd, r);
  return r.exitStatus;
}

int RunAllDevices(const CliOptions& o) {
  ReporterConfig config;
  config.json = o.json;
  config.quiet = o.quiet;
  config.verbose = o.verbose;
  ConsoleReporter reporter(config);
  auto fail = [&](int status, const std::string& note) {
    reporter.Note(note);
    reporter.EmitJson(JsonObject()
                          .Add("event", "summary")
                          .Add("operation", CommandName(o.command))
                          .Add("devices", 0)
                          .Add("ok", false)
                          .Add("exit_status", status));
    return status;
  };

  // Before the programmers are even looked for: a bad file is the operator's to mend.
  if (!BadInputs(o, reporter).empty()) return fail(kExitInputError, "nothing was started");
  std::vector<std::string> devices = o.devices;
  if (o.allDevices) {
    DeviceChoice choice = MakeDeviceChoice("auto");
    for (const auto& info : choice.access->Enumerate(PROGRAMMER_VENDOR_ID, PROGRAMMER_PRODUCT_ID))
      devices.push_back(info.path);
    if (devices.empty()) return fail(kExitNoProgrammer, "no programmer attached");
  }
  if (!o.allDevices)  // --all lists each programmer once
    if (const std::string twice = SameProgrammerTwice(devices); !twice.empty())
      return fail(kExitInputError, twice + "; nothing was started");
  // Nobody can answer one question for several children at once.
  if (o.command == Command::kUpgrade && !o.yes)
    return fail(kExitInputError, "upgrading several programmers at once needs --yes");
  if (!o.csvPath.empty())
    if (const std::string error = CheckCsvLog(o.csvPath); !error.empty())
      return fail(kExitInputError, "--log-csv " + error + "; nothing was started");
  if (!o.tracePath.empty()) {
    // Started afresh here; the children append their lines.
    OutputFile trace;
    const std::string traceError = trace.Open(o.tracePath, true);
    if (!traceError.empty()) return fail(kExitInputError, "--trace " + traceError);
  }

  std::vector<ChildSpec> specs;
  for (const auto& device : devices) {
    CliOptions one = o;
    one.devices = {device};
    one.allDevices = false;
    one.childResultFd = kChildResultFd;
    specs.push_back({device, BuildArgs(one)});
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // A signal to this process reaches every child: each stops its operation in order and
  // writes its record.
  const auto reports =
      RunChildrenInParallel(SelfExecutable(), specs, o.json, stdout, stderr, InterruptFd());
  int worst = WorstStatus(reports);
  // A child that ended without its record (killed, crashed) wrote no log line either: the
  // log still gets one for its device.
  for (const auto& rep : reports) {
    if (rep.hasRecord || o.csvPath.empty()) continue;
    DeviceRunResult lost;
    lost.operation = CommandName(o.command);
    lost.device = rep.device;
    lost.timeUtc = UtcTimeNow();
    lost.file = o.bootFile.empty() ? o.file : o.bootFile + ";" + o.appFile;
    if (o.chip >= 0) lost.chip = g_chipNames[o.chip];
    if (o.command == Command::kProgram || o.command == Command::kOffline)
      lost.mode = o.iap ? "IAP" : "normal";
    lost.exitStatus = rep.exitStatus;
    lost.result = rep.exitStatus == kExitInterrupted ? "interrupted" : "ended without a result";
    lost.error = rep.failure;
    const std::string error = AppendCsvRecord(o.csvPath, MakeCsvRecord(lost));
    if (!error.empty()) {
      reporter.Note("--log-csv: the record was not written: " + error);
      if (worst == kExitOk) worst = kExitRecordLost;
    }
  }

  std::vector<std::vector<std::string>> rows = {
      {"DEVICE", "SERIAL", "STATUS", "RESULT", "TIME", "VALUES"}};
  int failed = 0;
  for (const auto& rep : reports) {
    if (rep.exitStatus != kExitOk) ++failed;
    std::string values;
    auto add = [&values](const std::string& item) {
      values += (values.empty() ? "" : "  ") + item;
    };
    if (auto v = FindField(rep.fields, "checksum")) add("checksum: " + *v);
    if (auto v = FindField(rep.fields, "rolling_code")) add("rolling code: " + *v);
    if (auto v = FindField(rep.fields, "blank")) add("blank: " + *v);
    if (auto v = FindField(rep.fields, "verify")) add("verify: " + *v);
    std::string seconds = FieldValue(rep.fields, "duration_s");
    if (!seconds.empty()) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.2f s", std::atof(seconds.c_str()));
      seconds = buf;
    }
    rows.push_back({rep.device, FieldValue(rep.fields, "serial"), std::to_string(rep.exitStatus),
                    rep.hasRecord ? FieldValue(rep.fields, "result") : rep.failure, seconds,
                    values});
  }
  if (!o.json) {
    std::fputs(FormatTable(rows).c_str(), stdout);
    std::fflush(stdout);
  }
  reporter.EmitJson(JsonObject()
                        .Add("event", "summary")
                        .Add("operation", CommandName(o.command))
                        .Add("devices", static_cast<int64_t>(reports.size()))
                        .Add("failed", failed)
                        .Add("ok", worst == kExitOk)
                        .Add("exit_status", worst));
  return worst;
}
