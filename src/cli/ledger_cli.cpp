#include "cli/ledger_cli.h"

#include <cstdio>

#include "cli/csv_log.h"
#include "cli/json_writer.h"
#include "cli/operation.h"
#include "cli/platform.h"
#include "cli/reporter.h"
#include "cli/runner.h"
#include "commands/ledger_access.h"
#include "ledger/production_report.h"
#include "operations/offline_options.h"

std::string CodesText(const RollingRange& r) {
  if (!r.count) return "from " + Hex8(r.start) + " on, without end (step " + Hex8(r.step) + ")";
  if (r.step == 0) return Hex8(r.start) + " for every chip (step 00000000)";
  const uint64_t last = uint64_t{r.start} + uint64_t{*r.count - 1} * r.step;
  return Hex8(r.start) + " to " + Hex8(static_cast<uint32_t>(last)) + " (" +
         std::to_string(*r.count) + " codes, step " + Hex8(r.step) + ")";
}

namespace {

std::string ProblemText(const RollingRange& r, RangeProblem problem) {
  switch (problem) {
    case RangeProblem::kNoCount:
      return "rolling codes without --count have no end: no range can be kept for this "
             "programmer; give --count";
    case RangeProblem::kZeroCount:
      return "rolling codes with --count 0 have no end: no range can be kept for this "
             "programmer; give the number of chips";
    case RangeProblem::kZeroStep:
      return "--rolling-step 00000000 gives every chip the same code " + Hex8(r.start);
    case RangeProblem::kWraps: {
      const uint64_t before = (0xFFFFFFFFull - r.start) / r.step + 1;
      return "--rolling-start " + Hex8(r.start) + " with --rolling-step " + Hex8(r.step) +
             " passes FFFFFFFF after " + std::to_string(before) + " of the " +
             std::to_string(*r.count) + " chips and would begin again near 00000000";
    }
    case RangeProblem::kNone:
      break;
  }
  return {};
}

std::string HolderText(const TakenRange& h) {
  if (h.id == 0) return "the range programmer " + h.programmer + " gets in this command";
  std::string who = "programmer " + h.programmer + " at station " + h.taker.station;
  std::string extra;
  if (!h.taker.operatorName.empty()) extra = "operator " + h.taker.operatorName;
  if (!h.taker.lot.empty())
    extra += (extra.empty() ? "" : ", ") + std::string("lot ") + h.taker.lot;
  if (!extra.empty()) who += " (" + extra + ")";
  return "codes " + CodesText(h.range) + " taken " + h.takenUtc + " by " + who;
}

constexpr char kNothingStarted[] = "; nothing was started";

}  // namespace

std::string Hex8(uint32_t value) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "%08X", value);
  return buf;
}

void AddWhoAndWhere(const Taker& taker, OperationRecord& record) {
  record.station = taker.station;
  record.operatorName = taker.operatorName;
  record.lot = taker.lot;
}

std::string OpenRunLedger(const CliOptions& o, RunLedger& out) {
  // Set first: the records name them whether or not the ledger opens.
  out.taker = {o.station.empty() ? HostName() : o.station, o.operatorName, o.lot};
  if (o.noLedger) return {};
  std::string error;
  out.ledger = OpenProductionLedger(o.ledger, &out.name, &error);
  if (!out.ledger) {
    // The next step that fits: rolling codes are never sent without the ledger, a job's
    // come from the ledger it names, and every chip of a job is recorded.
    const bool job = !o.jobName.empty(), rolling = RollingRangeOf(o).has_value();
    const char* next =
        job && rolling ? " (the job takes its rolling codes from this ledger only: mend it)"
        : job          ? " (mend the ledger or name another with --ledger)"
        : rolling      ? " (rolling codes are taken from a ledger only: mend this one, or name "
                         "another with --ledger)"
                       : " (mend the ledger or name another with --ledger; --no-ledger runs "
                         "without it)";
    return "--ledger: " + error + next;
  }
  return {};
}

std::optional<RollingRange> RollingRangeOf(const CliOptions& o) {
  if (o.command != Command::kOffline || !o.rollingGiven) return std::nullopt;
  const std::optional<RollingCode> code = ParseRollingCode(o.rollingStart, o.rollingStep).value;
  if (!code) return std::nullopt;
  RollingRange range{code->start, std::nullopt, code->step};
  if (o.countGiven) range.count = ParseProgramCount(o.count).value;
  return range;
}

std::string RangeProblemRefusal(const CliOptions& o, const RollingRange& range) {
  const RangeProblem problem = CheckRollingRange(range);
  if (problem == RangeProblem::kNone || o.allowOverlap) return {};
  return ProblemText(range, problem) + kNothingStarted + " (--allow-overlap sends it anyway)";
}

std::string TakeRollingRanges(const CliOptions& o, const RollingRange& range,
                              const std::vector<std::string>& devices,
                              const std::vector<std::string>& programmers, RunLedger& ledger,
                              std::vector<RangeGrant>& grants) {
  grants.clear();
  if (std::string refusal = RangeProblemRefusal(o, range); !refusal.empty()) return refusal;
  if (!ledger.ledger) {
    // Only the ledger knows which codes are free.
    if (o.rollingAuto)
      return "--rolling-auto takes its range from the ledger, and this run has none" +
             std::string(kNothingStarted);
    if (devices.size() > 1 && !o.allowOverlap)
      return "--device " + devices[0] + " and --device " + devices[1] +
             " would get the same rolling codes " + CodesText(range) + kNothingStarted +
             " (--rolling-auto gives each programmer a range of its own, "
             "from the ledger; --allow-overlap sends the same codes to all)";
    for (size_t i = 0; i < devices.size(); ++i) grants.push_back({range.start, 0});
    return {};
  }
  std::vector<RangeRequest> requests;
  for (const auto& programmer : programmers) requests.push_back({programmer, range, o.rollingAuto});
  const TakeOutcome got = ledger.ledger->TakeRanges(requests, ledger.taker, o.allowOverlap);
  const std::string asked = CodesText(range);
  switch (got.status) {
    case TakeOutcome::Status::kTaken:
      for (const auto& t : got.taken) grants.push_back({t.range.start, t.id});
      return {};
    case TakeOutcome::Status::kOverlap: {
      std::string text = "rolling codes " + asked + " for --device " + devices[got.refused] +
                         " overlap " + HolderText(*got.holder) + kNothingStarted;
      text +=
          got.holder->id == 0
              ? " (--rolling-auto gives each programmer a range of its own)"
              : " (--rolling-auto takes the next free range; --allow-overlap sends them anyway)";
      return text;
    }
    case TakeOutcome::Status::kNoRoom:
      return "no free range of " + std::to_string(*range.count) + " codes of step " +
             Hex8(range.step) + " at or above " + Hex8(range.start) + " is left in the ledger " +
             ledger.name + kNothingStarted;
    case TakeOutcome::Status::kInvalid:
      return ProblemText(range, got.problem) + kNothingStarted;
    case TakeOutcome::Status::kFailed:
      break;
  }
  return "--ledger " + ledger.name + ": the range could not be taken: " + got.error +
         kNothingStarted;
}

std::unique_ptr<Ledger> OpenLedgerForReading(const CliOptions& o, std::string& name) {
  // Read-only: a ledger the account may only read can be read, and none is made or migrated.
  LedgerOptions reader;
  reader.readOnly = true;
  std::string error;
  auto ledger = OpenProductionLedger(o.ledger, &name, &error, reader);
  if (!ledger) std::fprintf(stderr, "qarvel: --ledger: %s\n", error.c_str());
  return ledger;
}

// Records keep "+00:00"; a time compared without its zone sorts right against them.
std::string SinceAsStored(std::string since) {
  for (const char* zone : {"Z", "+00:00"})
    if (since.size() > 19 && since.substr(19) == zone) since.resize(19);
  return since;
}

namespace {

std::string Failed(const std::string& name, const std::string& error) {
  std::fprintf(stderr, "qarvel: --ledger %s: %s\n", name.c_str(), error.c_str());
  return error;
}

double Share(int64_t part, int64_t whole) {
  return 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

// "91.7 %"; "-" for a row without chips, which has no yield.
std::string Percent(int64_t part, int64_t whole) {
  if (whole == 0) return "-";
  char text[16];
  std::snprintf(text, sizeof text, "%.1f %%", Share(part, whole));
  return text;
}

}  // namespace

std::string ReadRecords(const CliOptions& o, Ledger& ledger, const std::string& name,
                        std::vector<StoredRecord>& out) {
  if (const std::string error = ledger.Records({SinceAsStored(o.since), o.station}, out);
      !error.empty())
    return Failed(name, error);
  return {};
}

std::string ReadRangeStatuses(const CliOptions& o, Ledger& ledger, const std::string& name,
                              std::vector<RangeStatus>& out,
                              const std::vector<StoredRecord>* everyRecord) {
  std::vector<TakenRange> ranges;
  if (const std::string error = ledger.Ranges(ranges); !error.empty()) return Failed(name, error);
  // The records of every time and station: a range taken before --since may have its record
  // after.
  std::vector<StoredRecord> read;
  if (!everyRecord) {
    if (const std::string error = ledger.Records({}, read); !error.empty())
      return Failed(name, error);
    everyRecord = &read;
  }
  const std::vector<StoredRecord>& records = *everyRecord;
  const std::string since = SinceAsStored(o.since);
  std::vector<TakenRange> chosen;
  for (auto& r : ranges)
    if ((o.station.empty() || r.taker.station == o.station) &&
        (since.empty() || r.takenUtc >= since))
      chosen.push_back(std::move(r));
  out = RangeStatuses(chosen, records);
  return {};
}

int PrintOut(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitOk : kExitProgrammerFailed;
}

int RunRecords(const CliOptions& o) {
  std::string name;
  auto ledger = OpenLedgerForReading(o, name);
  if (!ledger) return kExitInputError;
  std::vector<StoredRecord> records;
  if (!ReadRecords(o, *ledger, name, records).empty()) return kExitProgrammerFailed;
  const bool json = o.format == "json" || (o.format.empty() && o.json);
  std::string out;
  if (!json) {
    out = CsvHeaderLine();
    for (const auto& r : records) out += CsvRecordLine(r.record);
  } else {
    for (const auto& r : records) {
      JsonObject line;
      line.Add("id", r.id);
      if (r.rangeId > 0) line.Add("range_id", r.rangeId);
      for (size_t i = 0; i < kRecordColumnCount; ++i)
        line.Add(kRecordColumns[i].name, r.record.*kRecordColumns[i].field);
      out += line.str() + "\n";
    }
  }
  return PrintOut(out);
}

int RunReport(const CliOptions& o) {
  std::vector<ReportKey> by;
  for (const std::string& key : SplitKeys(o.reportBy.empty() ? "station" : o.reportBy))
    by.push_back(*ReportKeyByName(key));  // judged by the parser
  std::string name;
  auto ledger = OpenLedgerForReading(o, name);
  if (!ledger) return kExitInputError;
  std::vector<StoredRecord> records;
  std::vector<RangeStatus> ranges;
  // Unnarrowed, the records are every record, which the range states need too: read once.
  const bool every = o.since.empty() && o.station.empty();
  if (!ReadRecords(o, *ledger, name, records).empty() ||
      !ReadRangeStatuses(o, *ledger, name, ranges, every ? &records : nullptr).empty())
    return kExitProgrammerFailed;
  const std::vector<ReportRow> rows = YieldReport(records, by);
  const RangeTally tally = TallyRanges(ranges);
  std::string out;
  if (o.json) {
    for (const ReportRow& r : rows) {
      JsonObject line;
      line.Add("section", "chips");
      for (size_t i = 0; i < by.size(); ++i) line.Add(ReportKeyName(by[i]), r.key[i]);
      line.Add("operation", r.operation).Add("chips", r.chips).Add("first_pass", r.firstPass);
      // A row of refusals only has no yield.
      if (r.chips > 0) line.Add("first_pass_yield", Share(r.firstPass, r.chips));
      line.Add("passed", r.passed);
      if (r.chips > 0) line.Add("final_yield", Share(r.passed, r.chips));
      line.Add("attempts", r.attempts).Add("outcome_unknown", r.unknown).Add("refused", r.refused);
      out += line.str() + "\n";
    }
    out += JsonObject()
               .Add("section", "ranges")
               .Add("used", tally.used)
               .Add("not_used", tally.notUsed)
               .Add("outcome_unknown", tally.unknown)
               .str() +
           "\n";
    return PrintOut(out);
  }
  if (rows.empty()) {
    out = "no records in the ledger " + name + "\n";
  } else {
    std::vector<std::string> head;
    for (const ReportKey k : by) {
      std::string title = ReportKeyName(k);
      for (char& c : title) c = static_cast<char>(c - 'a' + 'A');
      head.push_back(title);
    }
    for (const char* title :
         {"OPERATION", "CHIPS", "FIRST PASS", "FINAL", "ATTEMPTS", "UNKNOWN", "REFUSED"})
      head.emplace_back(title);
    std::vector<std::vector<std::string>> table = {head};
    for (const ReportRow& r : rows) {
      std::vector<std::string> line = r.key;
      for (std::string& value : line)
        if (value.empty()) value = "-";
      line.insert(line.end(), {r.operation, std::to_string(r.chips), Percent(r.firstPass, r.chips),
                               Percent(r.passed, r.chips), std::to_string(r.attempts),
                               std::to_string(r.unknown), std::to_string(r.refused)});
      table.push_back(std::move(line));
    }
    out = FormatTable(table);
  }
  out += "ranges: " + std::to_string(tally.used) + " used, " + std::to_string(tally.notUsed) +
         " not used, " + std::to_string(tally.unknown) + " outcome unknown";
  out += tally.unknown > 0 ? " ('qarvel ranges' lists them)\n" : "\n";
  return PrintOut(out);
}
