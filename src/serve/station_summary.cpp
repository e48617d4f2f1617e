/*
 * Computes the station summary as JSON: yields, chips per hour, rolling codes left per job, latest
 * failures and attempts over time. SummaryJson builds each part from one SummaryInput, which the
 * caller fills with the records of the window, the taken ranges and the job ranges. JobRangeOf
 * prepares those job ranges and drops jobs whose range cannot be used, and CodesLeft relies on
 * that. SummaryWindowStart serves both the caller's ledger query and the buckets of Throughput, so
 * the two agree on where the window begins.
 */
#include "serve/station_summary.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "cli/json_reader.h"
#include "cli/json_writer.h"
#include "core/local_time.h"
#include "ledger/production_report.h"
#include "ledger/record_outcome.h"
#include "operations/offline_options.h"
#include "serve/api_reply.h"

namespace {

// Ten minutes: six buckets an hour. It must divide 3600, or the buckets would not cover whole
// hours.
constexpr int kBucketSeconds = 600;
constexpr size_t kFailuresShown = 20;

// Reading stops after the seconds, so a suffix such as +00:00 is ignored and the time is taken as
// UTC. Text with fewer than six numbers gives nullopt.
std::optional<std::time_t> TimeOf(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour, &minute,
                  &second) != 6)
    return std::nullopt;
  // As timegm counts (a field past its range carries into the next), on every system.
  using namespace std::chrono;
  // Month arithmetic carries into the year: month 13 of 2023 is January 2023 plus 12 months,
  // January 2024.
  const year_month months = std::chrono::year{year} / January + std::chrono::months{month - 1};
  const sys_days first = months / 1;
  return system_clock::to_time_t(first + days{day - 1} + hours{hour} + minutes{minute} +
                                 seconds{second});
}

// Pads with zeros to eight digits, so 255 becomes 000000FF.
std::string Hex8(uint64_t value) {
  char text[12];
  std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(value));
  return text;
}

std::string YieldRows(const std::vector<StoredRecord>& records, ReportKey key) {
  std::vector<std::string> rows;
  for (const ReportRow& r : YieldReport(records, {key})) {
    JsonObject row;
    // The report is asked for one key, so each row has its value at index 0.
    row.Add("key", r.key.at(0)).Add("operation", r.operation).Add("chips", r.chips);
    row.Add("first_pass", r.firstPass).Add("passed", r.passed).Add("attempts", r.attempts);
    row.Add("unknown", r.unknown).Add("refused", r.refused);
    // A row of refusals only has no yield.
    if (r.chips > 0) {
      // With 10 chips, 8 passed at first and 9 in the end, the yields are 0.8 and 0.9.
      row.Add("first_pass_yield", static_cast<double>(r.firstPass) / static_cast<double>(r.chips));
      row.Add("final_yield", static_cast<double>(r.passed) / static_cast<double>(r.chips));
    } else {
      row.AddNull("first_pass_yield").AddNull("final_yield");
    }
    rows.push_back(row.str());
  }
  return JsonArray(rows);
}

// The spans of the code space no range holds, lowest first.
std::vector<CodeInterval> FreeSpans(const std::vector<TakenRange>& ranges) {
  std::vector<CodeInterval> held;
  for (const TakenRange& t : ranges) {
    // A range marked as not used gives its codes back, so it does not count as held.
    if (t.notUsed) continue;
    CodeInterval spans[2];
    // One range can cover two separate spans; SpansOf returns how many it filled.
    const int n = SpansOf(t.range, spans);
    held.insert(held.end(), spans, spans + n);
  }
  std::sort(held.begin(), held.end(),
            [](const CodeInterval& a, const CodeInterval& b) { return a.lo < b.lo; });
  std::vector<CodeInterval> free;
  // The end of what is held so far; spans include lo and exclude hi.
  uint64_t at = 0;
  for (const CodeInterval& h : held) {
    if (h.lo > at) free.push_back({at, h.lo});
    // The maximum keeps an overlapping or nested span from moving at backwards. Held spans 10-20,
    // 15-18 and 30-40 leave 0-10, 20-30 and 40 to the end.
    at = std::max(at, h.hi);
  }
  if (at < kCodeSpaceEnd) free.push_back({at, kCodeSpaceEnd});
  return free;
}

std::string CodesLeft(const std::vector<JobRange>& jobs, const std::vector<TakenRange>& ranges) {
  const std::vector<CodeInterval> free = FreeSpans(ranges);
  std::vector<std::string> rows;
  for (const JobRange& j : jobs) {
    // The count must be set and above zero, or count - 1 would wrap around; JobRangeOf lets no
    // other through.
    const uint64_t count = *j.range.count, step = j.range.step, start = j.range.start;
    // From the first code to the last: what a range of the job spans.
    const uint64_t span = (count - 1) * step + 1;
    std::optional<uint64_t> next;
    // Hides the parameter of the same name, which is no longer needed: from here it counts the
    // ranges that still fit.
    uint64_t ranges = 0;
    for (const CodeInterval& f : free) {
      if (f.hi <= start) continue;
      const uint64_t lo = std::max(f.lo, start);
      // A job with a fixed start can only begin at that code. If the first free code from there on
      // is another one, the start is taken and nothing is left.
      if (!j.autoStart && lo != start) break;
      if (f.hi - lo < span) continue;
      if (!next) next = lo;
      // Ranges are laid end to end. For count 100, step 2 and start 50, the span is 99 * 2 + 1 =
      // 199; a free span of 0-1000 leaves 950 codes, which hold 4 ranges, so 400 codes are left.
      ranges += j.autoStart ? (f.hi - lo) / span : 1;
      if (!j.autoStart) break;
    }
    JsonObject row;
    row.Add("job", j.job).Add("step", Hex8(step)).Add("count", static_cast<int64_t>(count));
    if (next)
      row.Add("next_start", Hex8(*next));
    else
      row.AddNull("next_start");
    row.Add("ranges_left", static_cast<int64_t>(ranges));
    row.Add("codes_left", static_cast<int64_t>(ranges * count));
    rows.push_back(row.str());
  }
  return JsonArray(rows);
}

std::string Failures(const std::vector<StoredRecord>& records) {
  std::vector<std::string> rows;
  // Walks from the last record back and stops at the limit, so the records nearest the end are the
  // ones shown.
  for (auto r = records.rbegin(); r != records.rend() && rows.size() < kFailuresShown; ++r) {
    const OperationRecord& o = r->record;
    // Whatever is not a success is listed, including operations that never started, which
    // Throughput leaves out.
    if (OutcomeOfResult(o.result) == RecordOutcome::kSucceeded) continue;
    rows.push_back(JsonObject()
                       .Add("time", o.timeUtc)
                       .Add("serial", o.serial.empty() ? o.device : o.serial)
                       .Add("job", o.jobName)
                       .Add("result", o.result)
                       .Add("error", o.error)
                       .str());
  }
  return JsonArray(rows);
}

std::string Throughput(const SummaryInput& in) {
  const std::time_t start = SummaryWindowStart(in.now, in.hours);
  // The hours must be at least 1: with no buckets, buckets - 1 below would wrap. StationHttp
  // accepts 1 to 168.
  const size_t buckets = static_cast<size_t>(in.hours) * 3600 / kBucketSeconds;
  std::vector<int64_t> attempts(buckets), passed(buckets);
  for (const StoredRecord& r : in.records) {
    const std::optional<std::time_t> t = TimeOf(r.record.timeUtc);
    // Unreadable times are skipped, and so are times after now, which the ledger query does not
    // bound.
    if (!t || *t < start || *t > in.now) continue;
    // A record made exactly at now would land one past the end: for one hour, 3600 / 600 = 6 with
    // buckets 0 to 5. It goes into the last bucket.
    const size_t at = std::min(buckets - 1, static_cast<size_t>((*t - start) / kBucketSeconds));
    const RecordOutcome outcome = OutcomeOfResult(r.record.result);
    if (outcome == RecordOutcome::kNeverStarted) continue;
    ++attempts[at];
    if (outcome == RecordOutcome::kSucceeded) ++passed[at];
  }
  std::vector<std::string> rows;
  // Buckets without attempts are written too, as zeros, so the series has no gaps.
  for (size_t i = 0; i < buckets; ++i)
    rows.push_back(
        JsonObject()
            .Add("start", UtcTimeText(start + static_cast<std::time_t>(i) * kBucketSeconds))
            .Add("attempts", attempts[i])
            .Add("passed", passed[i])
            .str());
  return JsonArray(rows);
}

}  // namespace

std::optional<JobRange> JobRangeOf(const std::string& jobName, const std::string& jobFileText) {
  std::string error;
  const std::optional<JsonNode> job = ParseJson(jobFileText, &error);
  if (!job || job->kind != JsonNode::Kind::kObject) return std::nullopt;
  const JsonNode* rolling = job->Find("rolling");
  const JsonNode* count = job->Find("count");
  // The job file holds count, start and step as strings; a plain JSON number there yields no
  // range.
  if (!rolling || rolling->kind != JsonNode::Kind::kObject || !count ||
      count->kind != JsonNode::Kind::kString)
    return std::nullopt;
  const JsonNode* start = rolling->Find("start");
  const JsonNode* step = rolling->Find("step");
  const JsonNode* policy = rolling->Find("policy");
  if (!start || !step || start->kind != JsonNode::Kind::kString ||
      step->kind != JsonNode::Kind::kString)
    return std::nullopt;
  const std::optional<RollingCode> code = ParseRollingCode(start->text, step->text).value;
  const std::optional<uint32_t> chips = ParseProgramCount(count->text).value;
  // A count of zero is refused here because CodesLeft subtracts one from it.
  if (!code || !chips || *chips == 0) return std::nullopt;
  JobRange out{jobName, {code->start, *chips, code->step}, false};
  // A missing policy, or one other than "auto", means a fixed start.
  out.autoStart = policy && policy->kind == JsonNode::Kind::kString && policy->text == "auto";
  // A range that cannot be taken without overlap leaves nothing to count.
  if (CheckRollingRange(out.range) != RangeProblem::kNone) return std::nullopt;
  return out;
}

std::time_t SummaryWindowStart(std::time_t now, int hours) {
  return now - static_cast<std::time_t>(hours) * 3600;
}

std::string UtcTimeText(std::time_t time) {
  const std::tm tm = UtcTime(time);
  char text[40];
  // The offset is written as fixed text, which is right because the fields are already in UTC;
  // TimeOf reads this form back.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &tm);
  return text;
}

std::string SummaryJson(const SummaryInput& in) {
  int64_t chips = 0;
  // Adds up the chips over all rows of the station report. The sum is divided by the whole window,
  // idle hours included: 240 chips in 24 hours give 10.
  for (const ReportRow& r : YieldReport(in.records, {ReportKey::kStation})) chips += r.chips;
  JsonObject yield;
  yield.AddRaw("job", YieldRows(in.records, ReportKey::kJob))
      .AddRaw("lot", YieldRows(in.records, ReportKey::kLot))
      .AddRaw("station", YieldRows(in.records, ReportKey::kStation))
      .AddRaw("serial", YieldRows(in.records, ReportKey::kSerial));
  return JsonObject()
      .Add("hours", in.hours)
      .Add("chips_per_hour", static_cast<double>(chips) / in.hours)
      .Add("yield", yield)
      .AddRaw("codes_left", CodesLeft(in.jobs, in.ranges))
      .AddRaw("failures", Failures(in.records))
      .AddRaw("throughput", Throughput(in))
      .str();
}
