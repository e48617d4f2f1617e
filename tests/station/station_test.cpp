// The station over worker processes of the real server program, against socket virtual
// programmers at USB timing: chips started, refused, aborted and workers killed, with the
// records read back from the ledger by `qarvel records`, independently of the station.
#include "station/station.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_process.h"
#include "operations/chip_list.h"
#include "support/temp_dir.h"
#include "support/test_files.h"

namespace {

const std::string kQarvel = QARVEL_EXE;
const std::string kServer = QARVEL_SERVE_EXE;
const std::string kVirtualProgrammer = VIRTUAL_PROGRAMMER_EXE;

// Every event the station publishes, as it comes, for the test to wait on.
class EventLog {
 public:
  explicit EventLog(StationControl& station) : station_(station) {
    id_ = station.Subscribe([this](const StationEvent& e) {
      std::lock_guard<std::mutex> lock(mutex_);
      events_.push_back(e);
      changed_.notify_all();
    });
  }
  ~EventLog() { station_.Unsubscribe(id_); }

  // Waits (generously) until some event satisfies match; returns it.
  std::optional<StationEvent> WaitFor(const std::function<bool(const StationEvent&)>& match,
                                      std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::optional<StationEvent> found;
    changed_.wait_for(lock, limit, [&] {
      for (const StationEvent& e : events_)
        if (match(e)) return found = e, true;
      return false;
    });
    return found;
  }
  // The seq of the last event heard so far: a mark to wait for what comes after it.
  uint64_t Mark() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.empty() ? 0 : events_.back().seq;
  }
  std::vector<StationEvent> All() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  StationControl& station_;
  uint64_t id_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<StationEvent> events_;
};

JsonValue Json(const StationEvent& e) {
  const std::optional<JsonValue> v = JsonReader::Parse(e.json);
  EXPECT_TRUE(v.has_value()) << e.json;
  return v.value_or(JsonValue{});
}

// A state event of serial after the mark.
std::function<bool(const StationEvent&)> StateOf(const std::string& serial,
                                                 const std::string& state, uint64_t after = 0) {
  return [=](const StationEvent& e) {
    return e.seq > after && e.type == "state" && e.serial == serial &&
           Json(e)["state"].text == state;
  };
}

std::function<bool(const StationEvent&)> RecordOf(const std::string& serial) {
  return [=](const StationEvent& e) { return e.type == "record" && e.serial == serial; };
}

// Mid-transfer: the chip's progress is past its start and not at its end.
std::function<bool(const StationEvent&)> MidTransfer(const std::string& serial) {
  return [=](const StationEvent& e) {
    if (e.type != "progress" || e.serial != serial) return false;
    const int percent = std::stoi(Json(e)["percent"].text);
    return percent > 0 && percent < 90;
  };
}

ProgrammerState StateNow(StationControl& station, const std::string& serial) {
  for (const ProgrammerState& p : station.Programmers())
    if (p.serial == serial) return p;
  ADD_FAILURE() << "no programmer " << serial;
  return {};
}

// The worker processes of this test process (children running the server program).
std::vector<pid_t> Workers() {
  std::vector<pid_t> pids;
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc ? readdir(proc) : nullptr) {
    const pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
    if (ppid != getpid()) continue;
    const std::string cmdline = ReadFile("/proc/" + std::string(entry->d_name) + "/cmdline");
    if (Has(cmdline, std::string("--worker") + '\0')) pids.push_back(pid);
  }
  if (proc) closedir(proc);
  return pids;
}

class StationTest : public ::testing::Test {
 protected:
  TempDir dir;
  const std::string jobs = dir.path() + "/jobs";
  // Large enough that a chip at USB timing takes a while: an abort finds it mid-transfer.
  const std::string image = dir.Write("fw.bin", RandomBytes(16 * 1024, 5));
  // The ledger is this test process's: each test keeps its records under a station of its own.
  const std::string stationName = std::string("line-") +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                                  "-" + std::to_string(++runs_);
  static inline int runs_ = 0;
  VirtualProgrammerServer a{
      kVirtualProgrammer, dir.path() + "/a.sock", {"--usb-timing", "--serial", "SN-A"}};
  VirtualProgrammerServer b{
      kVirtualProgrammer, dir.path() + "/b.sock", {"--usb-timing", "--serial", "SN-B"}};

  void SetUp() override {
    std::filesystem::create_directory(jobs);
    const ProcessResult made = RunProcess(
        kQarvel, {"--lang", "en", "job", "new", jobs + "/line.qjob", image, "--chip", "TQ3K7001"});
    ASSERT_EQ(made.status, 0) << made.err;
  }

  std::unique_ptr<Station> MakeStation() {
    StationConfig config;
    config.serverProgram = kServer;
    config.jobsFolder = jobs;
    config.globalArgs = {"--lang", "en", "--station", stationName};
    config.devices = {a.device(), b.device()};
    config.lookMs = 200;
    return std::make_unique<Station>(config);
  }

  // The ledger's records of this station, read by qarvel itself.
  std::vector<JsonValue> Records() {
    const ProcessResult r =
        RunProcess(kQarvel, {"records", "--format", "json", "--station", stationName});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string bad;
    const std::vector<JsonValue> records = JsonLines(r.out, &bad);
    EXPECT_EQ(bad, "");
    return records;
  }
};

TEST_F(StationTest, AJobOnTwoProgrammersRunsOneChipEachAndRecordsThem) {
  auto station = MakeStation();
  EventLog events(*station);
  const std::vector<ProgrammerState> before = station->Programmers();
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0].serial, "SN-A");
  EXPECT_EQ(before[0].path, a.device());
  EXPECT_EQ(before[0].state, "idle");
  EXPECT_EQ(before[1].serial, "SN-B");

  const ControlOutcome started = station->Start("line.qjob", {"SN-A", "SN-B"});
  ASSERT_EQ(started.refusal, ControlRefusal::kNone) << started.detail;
  for (const std::string serial : {"SN-A", "SN-B"}) {
    const auto record = events.WaitFor(RecordOf(serial));
    ASSERT_TRUE(record) << serial;
    const JsonValue r = Json(*record);
    EXPECT_EQ(r["serial"].text, serial);
    EXPECT_EQ(r["result"].text, "ok") << record->json;
    EXPECT_EQ(r["ok"].text, "true") << record->json;
    ASSERT_TRUE(events.WaitFor(StateOf(serial, "armed"))) << serial;
    const ProgrammerState s = StateNow(*station, serial);
    EXPECT_EQ(s.state, "armed");
    EXPECT_EQ(s.job, "line.qjob");
    EXPECT_EQ(s.chips, 1);
    EXPECT_EQ(s.succeeded, 1);
    EXPECT_EQ(s.lastResult, "ok");
    EXPECT_EQ(s.lastError, "");
  }
  // Each chip went through the worker's progress, and the state events carry every key.
  EXPECT_TRUE(events.WaitFor(MidTransfer("SN-A")));
  const JsonValue state = Json(*events.WaitFor(StateOf("SN-B", "armed")));
  for (const char* key : {"serial", "path", "state", "job", "percent", "chips", "succeeded",
                          "last_result", "last_error"})
    EXPECT_TRUE(state.has(key)) << key;

  // The ledger holds one record per programmer, as qarvel run writes them.
  std::vector<JsonValue> records = Records();
  ASSERT_EQ(records.size(), 2u);
  std::vector<std::string> serials;
  for (const JsonValue& r : records) {
    EXPECT_EQ(r["result"].text, "ok");
    EXPECT_EQ(r["job"].text, "line.qjob");
    serials.push_back(r["serial"].text);
  }
  std::sort(serials.begin(), serials.end());
  EXPECT_EQ(serials, (std::vector<std::string>{"SN-A", "SN-B"}));

  // The next chip of the armed job on one of them: the same worker, one more record.
  const std::vector<pid_t> workers = Workers();
  EXPECT_EQ(workers.size(), 2u);
  ASSERT_EQ(station->Start("line.qjob", {"SN-A"}).refusal, ControlRefusal::kNone);
  ASSERT_TRUE(events.WaitFor([&](const StationEvent& e) {
    return e.type == "state" && e.serial == "SN-A" && Json(e)["chips"].text == "2" &&
           Json(e)["state"].text == "armed";
  }));
  EXPECT_EQ(Workers(), workers);
  EXPECT_EQ(StateNow(*station, "SN-A").succeeded, 2);
  EXPECT_EQ(StateNow(*station, "SN-B").chips, 1);
  EXPECT_EQ(Records().size(), 3u);

  // The events are numbered one by one, and kept for clients that come later.
  const std::vector<StationEvent> kept = station->EventsAfter(0);
  ASSERT_FALSE(kept.empty());
  for (size_t i = 1; i < kept.size(); ++i) EXPECT_EQ(kept[i].seq, kept[i - 1].seq + 1);
  EXPECT_EQ(station->EventsAfter(kept.back().seq).size(), 0u);

  station->Stop();
  EXPECT_EQ(Workers().size(), 0u);
}

// Another job on an armed programmer: its worker ends first and lets go of the
// programmer, then the new job's worker takes it.
TEST_F(StationTest, AnotherJobEndsTheArmedWorkerBeforeItsOwnStarts) {
  const ProcessResult made = RunProcess(
      kQarvel, {"--lang", "en", "job", "new", jobs + "/other.qjob", image, "--chip", "TQ3K7001"});
  ASSERT_EQ(made.status, 0) << made.err;
  auto station = MakeStation();
  EventLog events(*station);
  ASSERT_EQ(station->Start("line.qjob", {"SN-A"}).refusal, ControlRefusal::kNone);
  ASSERT_TRUE(events.WaitFor(StateOf("SN-A", "armed")));
  const std::vector<pid_t> first = Workers();
  ASSERT_EQ(first.size(), 1u);
  const uint64_t mark = events.Mark();
  ASSERT_EQ(station->Start("other.qjob", {"SN-A"}).refusal, ControlRefusal::kNone);
  const auto armed = events.WaitFor(StateOf("SN-A", "armed", mark));
  ASSERT_TRUE(armed);
  EXPECT_EQ(Json(*armed)["job"].text, "other.qjob");
  EXPECT_EQ(Json(*armed)["last_result"].text, "ok") << armed->json;
  const std::vector<pid_t> second = Workers();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second, first);
  const std::vector<JsonValue> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["job"].text, "line.qjob");
  EXPECT_EQ(records[1]["job"].text, "other.qjob");
  EXPECT_EQ(records[1]["result"].text, "ok");
}

// A programmer taken away is seen gone at the next look, and idle again when it is back;
// a station stopped mid-chip interrupts that chip as a signal to qarvel run would.
TEST_F(StationTest, ProgrammersComeAndGoAndStopInterruptsTheRunningChip) {
  const std::string cPath = dir.path() + "/c.sock";
  auto c = std::make_unique<VirtualProgrammerServer>(
      kVirtualProgrammer, cPath, std::vector<std::string>{"--usb-timing", "--serial", "SN-C"});
  StationConfig config;
  config.serverProgram = kServer;
  config.jobsFolder = jobs;
  config.globalArgs = {"--lang", "en", "--station", stationName};
  config.devices = {a.device(), "socket:" + cPath};
  config.lookMs = 100;
  Station station(config);
  EventLog events(station);
  ASSERT_EQ(station.Programmers().size(), 2u);
  EXPECT_EQ(StateNow(station, "SN-C").state, "idle");

  c.reset();
  ASSERT_TRUE(events.WaitFor(StateOf("SN-C", "gone")));
  // Still listed, after the attached ones; no longer started.
  const std::vector<ProgrammerState> listed = station.Programmers();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].serial, "SN-A");
  EXPECT_EQ(listed[1].serial, "SN-C");
  EXPECT_EQ(station.Start("line.qjob", {"SN-C"}).refusal, ControlRefusal::kUnknownProgrammer);
  const uint64_t mark = events.Mark();
  c = std::make_unique<VirtualProgrammerServer>(
      kVirtualProgrammer, cPath, std::vector<std::string>{"--usb-timing", "--serial", "SN-C"});
  ASSERT_TRUE(events.WaitFor(StateOf("SN-C", "idle", mark)));

  ASSERT_EQ(station.Start("line.qjob", {"SN-A"}).refusal, ControlRefusal::kNone);
  ASSERT_TRUE(events.WaitFor(MidTransfer("SN-A")));
  station.Stop();
  EXPECT_EQ(Workers().size(), 0u);
  const std::vector<JsonValue> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["result"].text, "interrupted");
  EXPECT_EQ(records[0]["serial"].text, "SN-A");
}

// The programmer refuses an offline update after its early acknowledgement, too late for
// the chip's own listening: heard between the chips, the first chip's success is withdrawn
// as the next chip starts, as qarvel run --repeat withdraws it.
TEST_F(StationTest, ALateRefusalAmendsTheEarlierChipAndCorrectsTheSucceededCount) {
  const std::string offline = dir.Write("img600.bin", RandomBytes(600, 11));
  ASSERT_EQ(RunProcess(kQarvel, {"--lang", "en", "job", "new", jobs + "/late.qjob", offline,
                                 "--chip", "TQ3K7001", "--count", "10", "--rolling-auto",
                                 "--rolling-start", "00100000", "--rolling-step", "00000001"})
                .status,
            0);
  // The offline update of 600 bytes is requests 1 to 5.
  VirtualProgrammerServer late(
      kVirtualProgrammer, dir.path() + "/late.sock",
      {"--usb-timing", "--serial", "SN-L", "--response-delay-us", "20000", "--fault", "early-ack:5",
       "--fault", "status:5", "--fault", "late:5:1500"});
  const std::string trace = dir.path() + "/trace.txt";
  StationConfig config;
  config.serverProgram = kServer;
  config.jobsFolder = jobs;
  config.globalArgs = {"--lang", "en", "--station", stationName, "--trace", trace};
  config.devices = {late.device()};
  Station station(config);
  EventLog events(station);
  ASSERT_EQ(station.Start("late.qjob", {"SN-L"}).refusal, ControlRefusal::kNone);
  ASSERT_TRUE(events.WaitFor(StateOf("SN-L", "armed")));
  EXPECT_EQ(StateNow(station, "SN-L").succeeded, 1);
  // The late refusal shows in the trace as one more report in.
  const auto answersIn = [&] {
    const std::string text = ReadFile(trace);
    size_t n = 0;
    for (size_t at = text.find(" in "); at != std::string::npos; at = text.find(" in ", at + 1))
      ++n;
    return n;
  };
  const size_t armedAt = answersIn();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (answersIn() == armedAt && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GT(answersIn(), armedAt) << "the late answer never came";

  ASSERT_EQ(station.Start("late.qjob", {"SN-L"}).refusal, ControlRefusal::kNone);
  const auto amended = events.WaitFor(
      [](const StationEvent& e) { return e.type == "amended" && e.serial == "SN-L"; });
  ASSERT_TRUE(amended);
  EXPECT_EQ(Json(*amended)["chip"].text, "1") << amended->json;
  EXPECT_EQ(Json(*amended)["result"].text, "refused by programmer") << amended->json;
  // At once the programmer's state shows the withdrawn success.
  const auto corrected = events.WaitFor(
      [&](const StationEvent& e) { return e.seq > amended->seq && e.type == "state"; });
  ASSERT_TRUE(corrected);
  EXPECT_EQ(Json(*corrected)["succeeded"].text, "0") << corrected->json;
  EXPECT_EQ(Json(*corrected)["last_result"].text, "refused by programmer") << corrected->json;
  ASSERT_TRUE(events.WaitFor([](const StationEvent& e) {
    return e.type == "state" && e.serial == "SN-L" && Json(e)["chips"].text == "2" &&
           Json(e)["state"].text == "armed";
  }));
  const ProgrammerState s = StateNow(station, "SN-L");
  EXPECT_EQ(s.chips, 2);
  EXPECT_EQ(s.succeeded, 1);
  EXPECT_EQ(s.lastResult, "ok");
  const std::vector<JsonValue> records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["result"].text, "refused by programmer");
  EXPECT_EQ(records[1]["result"].text, "ok");
}

TEST_F(StationTest, ASecondStartWhileAChipRunsIsRefusedAndSendsNothing) {
  auto station = MakeStation();
  EventLog events(*station);
  ASSERT_EQ(station->Start("line.qjob", {"SN-A"}).refusal, ControlRefusal::kNone);
  // Refused whole: SN-B, free, is not started either.
  const ControlOutcome again = station->Start("line.qjob", {"SN-B", "SN-A"});
  EXPECT_EQ(again.refusal, ControlRefusal::kBusy);
  EXPECT_EQ(again.serial, "SN-A");
  EXPECT_EQ(station->Start("line.qjob", {}).refusal, ControlRefusal::kBusy);
  ASSERT_TRUE(events.WaitFor(RecordOf("SN-A")));
  EXPECT_EQ(StateNow(*station, "SN-B").state, "idle");
  EXPECT_EQ(StateNow(*station, "SN-B").chips, 0);
  EXPECT_EQ(Workers().size(), 1u);
  ASSERT_TRUE(events.WaitFor(StateOf("SN-A", "armed")));
  EXPECT_EQ(StateNow(*station, "SN-A").chips, 1);
  EXPECT_EQ(Records().size(), 1u);
  // Of SN-B only the state it was found in.
  for (const StationEvent& e : events.All())
    if (e.serial == "SN-B") {
      EXPECT_TRUE(StateOf("SN-B", "idle")(e)) << e.json;
    }
}

TEST_F(StationTest, AnAbortMidTransferRecordsTheChipAsInterruptedAndLeavesItIdle) {
  auto station = MakeStation();
  EventLog events(*station);
  EXPECT_EQ(station->Abort("SN-A").refusal, ControlRefusal::kNotRunning);
  EXPECT_EQ(station->Abort("SN-X").refusal, ControlRefusal::kUnknownProgrammer);
  ASSERT_EQ(station->Start("line.qjob", {"SN-A"}).refusal, ControlRefusal::kNone);
  ASSERT_TRUE(events.WaitFor(MidTransfer("SN-A")));
  ASSERT_EQ(station->Abort("SN-A").refusal, ControlRefusal::kNone);
  const auto stopping = events.WaitFor(StateOf("SN-A", "stopping"));
  ASSERT_TRUE(stopping);
  // Once asked, the chip is no longer running: a second abort is refused.
  EXPECT_EQ(station->Abort("SN-A").refusal, ControlRefusal::kNotRunning);
  ASSERT_TRUE(events.WaitFor(StateOf("SN-A", "idle", stopping->seq)));
  const auto record = events.WaitFor(RecordOf("SN-A"));
  ASSERT_TRUE(record);
  EXPECT_EQ(Json(*record)["result"].text, "interrupted") << record->json;
  const ProgrammerState s = StateNow(*station, "SN-A");
  EXPECT_EQ(s.state, "idle");
  EXPECT_EQ(s.job, "");
  EXPECT_EQ(s.lastResult, "interrupted");
  EXPECT_EQ(s.chips, 1);
  EXPECT_EQ(s.succeeded, 0);
  EXPECT_EQ(Workers().size(), 0u);
  const std::vector<JsonValue> records = Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["result"].text, "interrupted");
  EXPECT_TRUE(Has(records[0]["error"].text, "interrupted by SIGINT")) << records[0]["error"].text;

  // The programmer takes the next job as any idle one does.
  ASSERT_EQ(station->Start("line.qjob", {"SN-A"}).refusal, ControlRefusal::kNone);
  ASSERT_TRUE(events.WaitFor(StateOf("SN-A", "armed")));
  EXPECT_EQ(StateNow(*station, "SN-A").lastResult, "ok");
  EXPECT_EQ(StateNow(*station, "SN-A").chips, 2);
}

TEST_F(StationTest, UnknownProgrammersAndJobsAreRefusedAndNothingStarts) {
  // A job whose file was edited after job new: its seal no longer holds.
  std::string text = ReadFile(jobs + "/line.qjob");
  const size_t at = text.find("TQ3K7001");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 8, "TQ3K3302");
  dir.WriteText("jobs/edited.qjob", text);
  dir.WriteText("jobs/.hidden.qjob", ReadFile(jobs + "/line.qjob"));
  dir.WriteText("jobs/notes.txt", "not a job");
  dir.WriteText("line.qjob", ReadFile(jobs + "/line.qjob"));  // outside the jobs folder

  auto station = MakeStation();
  EventLog events(*station);
  const std::vector<JobEntry> listed = station->Jobs();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].name, "edited.qjob");
  EXPECT_NE(listed[0].problem, "");
  EXPECT_EQ(listed[1].name, "line.qjob");
  EXPECT_EQ(listed[1].problem, "");
  EXPECT_EQ(listed[1].operation, "program");
  EXPECT_EQ(listed[1].model, "TQ3K7001");
  EXPECT_EQ(listed[1].digest.size(), 64u);
  EXPECT_FALSE(listed[1].rollingCodes);

  struct Case {
    std::string job;
    std::vector<std::string> serials;
    ControlRefusal refusal;
  };
  const Case cases[] = {
      {"line.qjob", {"SN-X"}, ControlRefusal::kUnknownProgrammer},
      {"line.qjob", {"SN-A", "SN-X"}, ControlRefusal::kUnknownProgrammer},
      {"nope.qjob", {"SN-A"}, ControlRefusal::kUnknownJob},
      {"../line.qjob", {"SN-A"}, ControlRefusal::kUnknownJob},
      {jobs + "/line.qjob", {"SN-A"}, ControlRefusal::kUnknownJob},
      {"..\\line.qjob", {}, ControlRefusal::kUnknownJob},
      {".hidden.qjob", {"SN-A"}, ControlRefusal::kUnknownJob},
      {"notes.txt", {"SN-A"}, ControlRefusal::kUnknownJob},
      {"", {"SN-A"}, ControlRefusal::kUnknownJob},
      {"edited.qjob", {"SN-A", "SN-B"}, ControlRefusal::kJobCannotRun},
      // The programmers are judged first.
      {"nope.qjob", {"SN-X"}, ControlRefusal::kUnknownProgrammer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job);
    const ControlOutcome refused = station->Start(c.job, c.serials);
    EXPECT_EQ(refused.refusal, c.refusal);
    EXPECT_NE(refused.detail, "");
  }
  for (const ProgrammerState& p : station->Programmers()) {
    EXPECT_EQ(p.state, "idle") << p.serial;
    EXPECT_EQ(p.chips, 0) << p.serial;
  }
  EXPECT_EQ(Workers().size(), 0u);
  for (const StationEvent& e : events.All()) EXPECT_NE(Json(e)["state"].text, "running") << e.json;
  // No chip reached the ledger: this test process's ledger was never made, or holds none of
  // this station's.
  const char* stationFolder = std::getenv("QARVEL_STATION_DIR");
  ASSERT_NE(stationFolder, nullptr);
  if (std::filesystem::exists(std::string(stationFolder) + "/ledger.db")) {
    EXPECT_EQ(Records().size(), 0u);
  }
}

TEST_F(StationTest, AKilledWorkerLeavesItsProgrammerIdleWithAnError) {
  auto station = MakeStation();
  EventLog events(*station);
  ASSERT_EQ(station->Start("line.qjob", {"SN-A"}).refusal, ControlRefusal::kNone);
  ASSERT_TRUE(events.WaitFor(MidTransfer("SN-A")));
  const std::vector<pid_t> workers = Workers();
  ASSERT_EQ(workers.size(), 1u);
  const uint64_t mark = events.Mark();
  ASSERT_EQ(kill(workers[0], SIGKILL), 0);
  ASSERT_TRUE(events.WaitFor(StateOf("SN-A", "idle", mark)));
  const ProgrammerState s = StateNow(*station, "SN-A");
  EXPECT_EQ(s.state, "idle");
  EXPECT_TRUE(Has(s.lastError, "killed by signal 9")) << s.lastError;
  EXPECT_EQ(s.chips, 0);
  EXPECT_EQ(Workers().size(), 0u);
  // Nothing else is disturbed, and the programmer can be started again.
  EXPECT_EQ(StateNow(*station, "SN-B").state, "idle");
  ASSERT_EQ(station->Start("line.qjob", {"SN-A"}).refusal, ControlRefusal::kNone);
  const auto record = events.WaitFor(RecordOf("SN-A"));
  ASSERT_TRUE(record);
  EXPECT_EQ(Json(*record)["result"].text, "ok") << record->json;
}

}  // namespace

namespace {

// What `qarvel serve` hands its workers: the options of a job's run, not the server's own
// output options.
TEST(StationConfigOf, HandsOnTheRunsGlobalOptionsAndNothingElse) {
  const ParsedArgs serve =
      ParseArgs({"--ledger", "x.db", "--station", "s", "--operator", "ann", "--lot", "L1", "--lang",
                 "en", "--simulate-usb-timing", "--device", "socket:/run/a.sock", "--json",
                 "--trace", "t.txt", "serve", "--jobs", "/srv/jobs"},
                g_chipNames, CHIP_MODEL_COUNT);
  ASSERT_TRUE(serve.ok()) << serve.error;
  const StationConfig config = StationConfigOf(serve.options, "/x/qarvel-serve");
  EXPECT_EQ(config.serverProgram, "/x/qarvel-serve");
  EXPECT_EQ(config.jobsFolder, "/srv/jobs");
  EXPECT_EQ(config.globalArgs,
            (std::vector<std::string>{"--simulate-usb-timing", "--lang=en", "--ledger=x.db",
                                      "--station=s", "--operator=ann", "--lot=L1"}));
  EXPECT_EQ(config.devices, (std::vector<std::string>{"socket:/run/a.sock"}));
  EXPECT_TRUE(config.usbTiming);

  // By default: every programmer attached, the station folder's jobs.
  const ParsedArgs plain = ParseArgs({"--all", "serve"}, g_chipNames, CHIP_MODEL_COUNT);
  ASSERT_TRUE(plain.ok()) << plain.error;
  const StationConfig byDefault = StationConfigOf(plain.options, "s");
  EXPECT_TRUE(byDefault.devices.empty());
  EXPECT_TRUE(byDefault.globalArgs.empty());
  const char* stationFolder = std::getenv("QARVEL_STATION_DIR");
  ASSERT_NE(stationFolder, nullptr);
  EXPECT_EQ(byDefault.jobsFolder, std::string(stationFolder) + "/jobs");
}

}  // namespace
