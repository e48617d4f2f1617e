#include "cli/device_runs.h"

#include <cstring>
#include <ctime>

#include "cli/csv_log.h"
#include "cli/operation.h"
#include "cli/platform.h"
#include "cli/reporter.h"
#include "cli/runner.h"
#include "commands/main_dialog_logic.h"
#include "commands/session.h"
#include "core/local_time.h"

namespace {

std::string LocalTimeNow() {
  return LocalTimeStamp(std::time(nullptr));
}

std::string ChipName(const CliOptions& o) {
  return o.chip >= 0 ? g_chipNames[o.chip] : "";
}

// Fails early when the log cannot be written: a production record must not be lost
// after the chip was programmed.
bool CsvLogWritable(const std::string& path, std::string& error) {
  OutputFile file;
  error = file.Open(path, false);
  return error.empty();
}

CsvRecord MakeCsvRecord(const CliOptions& o, const DeviceRunResult& r) {
  CsvRecord c;
  c.localTime = LocalTimeNow();
  c.device = r.device;
  c.serial = r.serial;
  c.operation = r.operation;
  c.chip = ChipName(o);
  c.file = r.file;
  if (r.imageLength) c.imageLength = std::to_string(*r.imageLength);
  c.imageChecksum = r.imageChecksum;
  c.result = r.result;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
  c.duration = seconds;
  return c;
}

void WriteRecordToParent(int fd, const DeviceRunResult& r) {
  WriteChildResult(fd, EncodeResultRecord(ResultRecord(r)));
}

}  // namespace

int RunSingleDevice(const CliOptions& o) {
  const std::string device = o.EffectiveDevices().front();
  const bool child = o.childResultFd >= 0;
  ReporterConfig config;
  config.json = o.json;
  config.quiet = o.quiet;
  config.progressBar = !child && StderrIsTerminal();
  config.device = device;
  ConsoleReporter reporter(config);

  DeviceRunResult r;
  std::string csvError;
  if (!o.csvPath.empty() && !CsvLogWritable(o.csvPath, csvError)) {
    reporter.Note("--log-csv " + csvError + "; nothing was started");
    r.operation = CommandName(o.command);
    r.device = device;
    r.exitStatus = kExitInputError;
    r.result = "input error";
  } else {
    r = RunOnDevice(o, device, reporter);
  }
  reporter.FinishProgress();

  // A child's values go into its parent's table.
  if (!o.json && !child) {
    const std::string values = ValuesText(r);
    if (!values.empty()) std::printf("%s\n", values.c_str());
    std::fflush(stdout);
  }
  reporter.EmitJson(ResultJson(r));
  if (!o.csvPath.empty() && csvError.empty()) {
    const std::string error = AppendCsvRecord(o.csvPath, MakeCsvRecord(o, r));
    if (!error.empty()) reporter.Note("--log-csv: the record was not written: " + error);
  }
  if (child) WriteRecordToParent(o.childResultFd, r);
  return r.exitStatus;
}

int RunAllDevices(const CliOptions& o) {
  ReporterConfig config;
  config.json = o.json;
  config.quiet = o.quiet;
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

  std::vector<std::string> devices = o.devices;
  if (o.allDevices) {
    DeviceChoice choice = MakeDeviceChoice("auto");
    for (const auto& info : choice.access->Enumerate(PROGRAMMER_VENDOR_ID, PROGRAMMER_PRODUCT_ID))
      devices.push_back(info.path);
    if (devices.empty()) return fail(kExitNoProgrammer, "no programmer attached");
  }
  // Nobody can answer one question for several children at once.
  if (o.command == Command::kUpgrade && !o.yes)
    return fail(kExitInputError, "upgrading several programmers at once needs --yes");
  std::string error;
  if (!o.csvPath.empty() && !CsvLogWritable(o.csvPath, error))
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
  const auto reports = RunChildrenInParallel(SelfExecutable(), specs, o.json, stdout, stderr);
  const int worst = WorstStatus(reports);
  // A child that ended without its record (killed, crashed) wrote no log line either: the
  // log still gets one for its device.
  for (const auto& rep : reports) {
    if (rep.hasRecord || o.csvPath.empty()) continue;
    DeviceRunResult lost;
    lost.operation = CommandName(o.command);
    lost.device = rep.device;
    lost.file = o.bootFile.empty() ? o.file : o.bootFile + ";" + o.appFile;
    lost.result = rep.failure;
    const std::string error = AppendCsvRecord(o.csvPath, MakeCsvRecord(o, lost));
    if (!error.empty()) reporter.Note("--log-csv: the record was not written: " + error);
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
