// The records and the summary from a real ledger: records written here, the expected
// figures worked out by hand from them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/json_reader.h"
#include "serve/serve_fixture.h"

namespace {

// 2027-01-04T12:00:00Z.
constexpr std::time_t kNow = 1799064000;

// Records go straight into the fixture's ledger_, and the answers are read back over HTTP, so a
// test covers the whole way from a stored row to the JSON.
class LedgerRoutes : public ServeFixture {
 protected:
  // Time, serial and result are all that differ between records; day, chip, job, lot and station
  // are fixed, so each of those groups in a summary has a single row.
  void Write(const std::string& time, const std::string& serial, const std::string& result) {
    OperationRecord r;
    r.timeUtc = "2027-01-04T" + time + "+00:00";
    r.toolVersion = "9.9.9";
    r.device = "socket:/tmp/" + serial;
    r.serial = serial;
    r.operation = "program";
    r.chip = "TQ3K7001";
    r.result = result;
    r.error = result == "ok" ? "" : "the chip did not answer";
    r.station = "bench-1";
    r.lot = "L1";
    r.jobName = "good.qjob";
    ASSERT_EQ(ledger_->Record(r, 0), "");
  }
  void WriteTheShift() {
    Write("10:50:00", "SN1", "ok");  // before the last hour
    Write("11:05:00", "SN1", "failed");
    Write("11:07:00", "SN1", "ok");
    Write("11:15:00", "SN1", "ok");
    Write("11:20:00", "SN2", "ok");
    Write("11:25:00", "SN2", "no programmer");
    Write("11:55:00", "SN2", "failed");
  }
  // Uses EXPECT, not ASSERT, because ASSERT can only leave a function that returns void. After a
  // failure the caller gets an empty node.
  JsonNode Get(const std::string& path) {
    const Got got = Request("GET", path);
    EXPECT_EQ(got.status, 200) << got.body;
    std::string error;
    auto json = ParseJson(got.body, &error);
    EXPECT_TRUE(json) << error << ": " << got.body;
    return json ? *json : JsonNode{};
  }
  static std::string Times(const JsonNode& records) {
    std::string out;
    // In "2027-01-04T11:15:00+00:00" the hour begins at position 11, so five characters give
    // "11:15".
    for (const JsonNode& r : records.Find("records")->items)
      out += r.Find("time_utc")->text.substr(11, 5) + " ";
    return out;
  }
};

TEST_F(LedgerRoutes, RecordsSinceATimeOldestFirst) {
  WriteTheShift();
  StartServer();
  // The bound is inclusive: the record of 11:15:00 itself is in the answer. A time without a zone
  // is read as UTC, the same as with the Z below.
  EXPECT_EQ(Times(Get("/api/v1/records?since=2027-01-04T11:15:00")), "11:15 11:20 11:25 11:55 ");
  // The limit keeps the oldest records after the bound, not the newest.
  EXPECT_EQ(Times(Get("/api/v1/records?since=2027-01-04T11:15:00Z&limit=2")), "11:15 11:20 ");
  EXPECT_EQ(Times(Get("/api/v1/records")), "10:50 11:05 11:07 11:15 11:20 11:25 11:55 ");
  EXPECT_EQ(Times(Get("/api/v1/records?since=2027-01-05")), "");
  // Every column by its CSV name.
  const JsonNode first = Get("/api/v1/records?limit=1").Find("records")->items.at(0);
  EXPECT_EQ(first.Find("serial")->text, "SN1");
  EXPECT_EQ(first.Find("result")->text, "ok");
  EXPECT_EQ(first.Find("job")->text, "good.qjob");
  EXPECT_EQ(first.Find("lot")->text, "L1");
}

TEST_F(LedgerRoutes, TheSummaryOfTheLastHour) {
  WriteTheShift();
  ServeConfig config;
  // A fixed clock puts the one-hour window at 11:00 to 12:00, which leaves the 10:50 record out.
  config.now = [] { return kNow; };
  StartServer(config);
  const JsonNode s = Get("/api/v1/summary?hours=1");
  // Chips: SN1 11:05 failed + 11:07 ok (one chip, passed at its second attempt), SN1 11:15
  // ok, SN2 11:20 ok, SN2 11:55 failed; 11:25 was refused, no chip. Four chips in one hour.
  EXPECT_EQ(s.Find("chips_per_hour")->text, "4");
  const JsonNode& job = s.Find("yield")->Find("job")->items.at(0);
  EXPECT_EQ(job.Find("key")->text, "good.qjob");
  EXPECT_EQ(job.Find("chips")->text, "4");
  EXPECT_EQ(job.Find("first_pass")->text, "2");
  EXPECT_EQ(job.Find("passed")->text, "3");
  // The five attempts are 11:05, 11:07, 11:15, 11:20 and 11:55. The refused 11:25 is counted apart
  // and does not lower the yield.
  EXPECT_EQ(job.Find("attempts")->text, "5");
  EXPECT_EQ(job.Find("refused")->text, "1");
  // Two of the four chips passed at once, 2/4 = 0.5; the retry at 11:07 makes it three in the end,
  // 3/4 = 0.75.
  EXPECT_EQ(job.Find("first_pass_yield")->text, "0.5");
  EXPECT_EQ(job.Find("final_yield")->text, "0.75");
  const auto& serials = s.Find("yield")->Find("serial")->items;
  ASSERT_EQ(serials.size(), 2u);
  EXPECT_EQ(serials[0].Find("key")->text, "SN1");
  // Both SN1 chips passed in the end, 2/2. SN2 has one pass and one failure without a retry, so
  // both its yields are 1/2.
  EXPECT_EQ(serials[0].Find("final_yield")->text, "1");
  EXPECT_EQ(serials[1].Find("key")->text, "SN2");
  EXPECT_EQ(serials[1].Find("first_pass_yield")->text, "0.5");
  EXPECT_EQ(serials[1].Find("final_yield")->text, "0.5");
  EXPECT_EQ(s.Find("yield")->Find("lot")->items.at(0).Find("key")->text, "L1");
  EXPECT_EQ(s.Find("yield")->Find("station")->items.at(0).Find("chips")->text, "4");

  // Newest first: what did not succeed.
  std::string failures;
  for (const JsonNode& f : s.Find("failures")->items)
    failures += f.Find("time")->text.substr(11, 5) + " " + f.Find("serial")->text + " " +
                f.Find("result")->text + "; ";
  EXPECT_EQ(failures, "11:55 SN2 failed; 11:25 SN2 no programmer; 11:05 SN1 failed; ");

  // Ten-minute buckets from 11:00: started attempts and those that passed.
  std::string buckets;
  for (const JsonNode& b : s.Find("throughput")->items)
    buckets += b.Find("start")->text.substr(11, 5) + " " + b.Find("attempts")->text + "/" +
               b.Find("passed")->text + " ";
  // The first bucket holds 11:05 and 11:07, two attempts and one pass. The refused 11:25 is
  // missing from the 11:20 bucket, and buckets without work are still listed.
  EXPECT_EQ(buckets, "11:00 2/1 11:10 1/1 11:20 1/1 11:30 0/0 11:40 0/0 11:50 1/0 ");
}

TEST_F(LedgerRoutes, AnEmptyWindowHasNoYield) {
  ServeConfig config;
  config.now = [] { return kNow; };
  StartServer(config);
  const JsonNode s = Get("/api/v1/summary");
  EXPECT_EQ(s.Find("chips_per_hour")->text, "0");
  EXPECT_TRUE(s.Find("yield")->Find("job")->items.empty());
  EXPECT_EQ(s.Find("throughput")->items.size(), 48u);  // eight hours of ten minutes
  // Without the hours parameter the window reaches back eight hours from 12:00, so the first
  // bucket starts at 04:00.
  EXPECT_EQ(s.Find("throughput")->items[0].Find("start")->text, "2027-01-04T04:00:00+00:00");
}

TEST_F(LedgerRoutes, TheCodesLeftInAJobsRangeSpace) {
  // Ranges taken: 00001000.. (100 codes), 00002000.. (50), and 00003000.. (10) that was
  // never used and holds nothing.
  const Taker taker{"bench-1", "", "L1"};
  // 100 codes are 0x64, so the first range ends at 0x1063; 50 are 0x32, so the second ends at
  // 0x2031.
  for (const auto& [start, count] : {std::pair{0x1000u, 100u}, std::pair{0x2000u, 50u}})
    ASSERT_EQ(ledger_->TakeRanges({{"SN1", {start, count, 1}, false}}, taker, false).status,
              TakeOutcome::Status::kTaken);
  const TakeOutcome unused = ledger_->TakeRanges({{"SN2", {0x3000u, 10u, 1}, false}}, taker, false);
  ASSERT_EQ(unused.status, TakeOutcome::Status::kTaken);
  // If these 10 codes still counted as taken, they would split the upper gap and the expected
  // number of ranges would be 42949628, one less.
  ASSERT_EQ(ledger_->MarkRangeNotUsed(unused.taken.at(0).id), "");
  std::filesystem::create_directories(dir_.path() + "/jobs");
  std::ofstream(dir_.path() + "/jobs/roll.qjob")
      << R"({"qjob":2,"operation":"offline","chip":"TQ3K7001","count":"100",)"
         R"("rolling":{"policy":"auto","start":"00001000","step":"00000001","allow_overlap":false}})";
  std::ofstream(dir_.path() + "/jobs/fixed.qjob")
      << R"({"qjob":2,"operation":"offline","chip":"TQ3K7001","count":"16",)"
         R"("rolling":{"policy":"fixed","start":"00002000","step":"00000001","allow_overlap":false}})";
  // The station lists the job and the file of the same name in the jobs folder holds its rolling
  // settings; the test provides both.
  station_.AddJob({"roll.qjob", "offline", "TQ3K7001", "L1", "d2", true, {}});
  station_.AddJob({"fixed.qjob", "offline", "TQ3K7001", "L1", "d3", true, {}});
  ServeConfig config;
  config.now = [] { return kNow; };
  StartServer(config);
  const JsonNode summary = Get("/api/v1/summary");
  const auto& rows = summary.Find("codes_left")->items;
  // The fixture's good.qjob and broken.qjob are in the station as well, but they have no rolling
  // codes and so get no row.
  ASSERT_EQ(rows.size(), 2u);
  // Free from 00001064 to 00002000: 3996 codes, 39 ranges of 100; then from 00002032 to
  // the end of the code space: 4294959054 codes, 42949590 ranges.
  EXPECT_EQ(rows[0].Find("job")->text, "roll.qjob");
  EXPECT_EQ(rows[0].Find("step")->text, "00000001");
  EXPECT_EQ(rows[0].Find("count")->text, "100");
  EXPECT_EQ(rows[0].Find("next_start")->text, "00001064");
  // 39 ranges below 00002000 and 42949590 above it. A range has to fit into one gap, so the
  // remainders are not added together.
  EXPECT_EQ(rows[0].Find("ranges_left")->text, "42949629");
  // Only whole ranges count: 42949629 times 100. The 96 codes left over in the first gap and the
  // 54 in the second are dropped.
  EXPECT_EQ(rows[0].Find("codes_left")->text, "4294962900");
  // A fixed range already taken has nothing left.
  EXPECT_EQ(rows[1].Find("job")->text, "fixed.qjob");
  EXPECT_EQ(rows[1].Find("next_start")->kind, JsonNode::Kind::kNull);
  // The 16 codes from 00002000 lie inside the 50 already taken, and a fixed policy does not move
  // on to another start.
  EXPECT_EQ(rows[1].Find("ranges_left")->text, "0");
}

}  // namespace

namespace {

// A station before its first record has no ledger file: no records, no failure.
TEST(LedgerNotMadeYet, RecordsAndSummaryAreEmpty) {
  // Built without ServeFixture, whose SetUp opens a ledger before the server starts.
  TempDir dir;
  FakeStation station;
  ServeConfig config;
  config.port = 0;
  config.ledger = dir.path() + "/ledger.db";
  StationHttp http(station, config);
  // Port 0 lets the system choose, so Bind has to come before the client asks for Port().
  ASSERT_EQ(http.Bind(), "");
  std::thread serving([&] { http.Serve(); });
  httplib::Client client("127.0.0.1", http.Port());
  const auto records = client.Get("/api/v1/records");
  ASSERT_TRUE(records);
  EXPECT_EQ(records->status, 200);
  EXPECT_EQ(records->body, R"({"records":[]})");
  const auto summary = client.Get("/api/v1/summary?hours=1");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->status, 200);
  EXPECT_NE(summary->body.find(R"("chips_per_hour":0,)"), std::string::npos) << summary->body;
  EXPECT_FALSE(std::filesystem::exists(config.ledger));  // reading made nothing
  // A ledger that is there but cannot be read is a failure.
  std::ofstream(config.ledger) << "not a database";
  // The same server is still running, so the ledger's state is looked at anew and not remembered
  // from the empty answers above.
  const auto broken = client.Get("/api/v1/records");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 503);
  EXPECT_NE(broken->body.find("ledger_unavailable"), std::string::npos);
  // Stop comes before join, because the thread ends only when Serve returns.
  http.Stop();
  serving.join();
}

}  // namespace
