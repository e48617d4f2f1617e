// Soak: N online programmings in a row against the in-process virtual programmer, each
// with a fresh random image (size, chip model and download mode drawn at random within
// the model's limit), and a fault every K rounds, cycling through the fault kinds the
// virtual programmer can inject. Every round must end as its fault says, a success must
// stand for exactly the image that was loaded, and resident memory and open file
// descriptors must stay flat.
//
// Usage: soak N [K [SEED]]   (K = 10 by default; 0 injects no fault)
// Exit status 0 when every round ended as expected and nothing grew, else 1 (2 for
// bad arguments).
//
// soak --schedules N [SEED]: N random fault schedules over every operation instead, each
// on a fresh programmer and session, checked against the promises of the property test
// (tests/support/fault_schedules.h); exit status 0 when none broke one.
//
// Timing is the documented one except the 5 s response time-out (200 polls of 1 ms),
// the 200 ms / 100 ms pauses after header and record (2 ms each) and the quiet line
// before an operation after a time-out (20 ms), so that a long run spends its time on
// transfers rather than on waiting.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "commands/session.h"
#include "core/dialog_surface.h"
#include "core/info_window.h"
#include "core/resource_ids.h"
#include "core/state.h"
#include "image/image_buffers.h"
#include "link/usb_hid_port.h"
#include "sim/sim_hid_access.h"
#include "sim/virtual_programmer.h"
#include "support/fault_schedules.h"
#include "support/test_files.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kOutcomeLimitMicros = 30000000;  // generous; a round takes milliseconds
constexpr long kRssGrowthLimitKiB = 4096;
constexpr const char* kTimeoutBox = "接收返回数据超时！\r\n";
constexpr const char* kDisconnectedBox = "接收返回数据超时！\r\n烧录器已断开连接！\r\n";
constexpr const char* kRefusedBox = "在线烧录失败！！！\r\n";
constexpr const char* kSuccessLine = "在线烧录成功！！！";

// A dialog surface whose state stays bounded however long it runs: the information
// window is followed by its cursor and not kept, and boxes are kept per round only.
class SoakSurface : public DialogSurface {
 public:
  bool IsChecked(int id) override {
    std::lock_guard<std::mutex> lock(m_);
    return checked_[id];
  }
  void SetChecked(int id, bool checked) override {
    std::lock_guard<std::mutex> lock(m_);
    checked_[id] = checked;
  }
  std::string Text(int id) override {
    std::lock_guard<std::mutex> lock(m_);
    return texts_[id];
  }
  void SetText(int id, const std::string& text) override {
    std::lock_guard<std::mutex> lock(m_);
    texts_[id] = text;
  }
  void Enable(int, bool) override {}
  bool IsEnabled(int) override { return true; }
  void SetChipList(const std::vector<std::string>&) override {}
  int ChipSelection() override {
    std::lock_guard<std::mutex> lock(m_);
    return chip_;
  }
  void SetChipSelection(int index) override {
    std::lock_guard<std::mutex> lock(m_);
    chip_ = index;
  }
  void MessageBox(const Message& text) override {
    std::lock_guard<std::mutex> lock(m_);
    boxes_.push_back(TextOf(text, Language::kChinese));
  }
  bool Confirm(const Message&) override { return true; }
  FileChoice ChooseFile(Msg) override {
    std::lock_guard<std::mutex> lock(m_);
    FileChoice choice;
    choice.accepted = true;
    choice.path = nextPath_;
    choice.fileName = nextPath_.substr(nextPath_.find_last_of('/') + 1);
    return choice;
  }
  void RunPairDialog(PairDialogHandlers&) override {}
  void SetProgressRange(int, int) override {}
  void SetProgressPos(int) override {}
  void RefreshInfoWindow() override {
    std::lock_guard<std::mutex> lock(m_);
    TakeInfoTextDelta(cursor_);
  }

  void SetNextPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_);
    nextPath_ = path;
  }
  std::vector<std::string> TakeBoxes() {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<std::string> boxes;
    boxes.swap(boxes_);
    return boxes;
  }

 private:
  std::mutex m_;
  std::map<int, bool> checked_;
  std::map<int, std::string> texts_;
  int chip_ = 0;
  std::vector<std::string> boxes_;
  std::string nextPath_;
  InfoTextCursor cursor_;
};

enum class FaultKind { kNone, kStatus1, kDrop, kCorruptFcs, kStrayByte, kUnplug, kStatus33 };
constexpr FaultKind kFaultCycle[] = {FaultKind::kStatus1,    FaultKind::kDrop,
                                     FaultKind::kCorruptFcs, FaultKind::kStrayByte,
                                     FaultKind::kUnplug,     FaultKind::kStatus33};

const char* FaultName(FaultKind kind) {
  switch (kind) {
    case FaultKind::kNone:
      return "none";
    case FaultKind::kStatus1:
      return "status 1";
    case FaultKind::kDrop:
      return "dropped response";
    case FaultKind::kCorruptFcs:
      return "corrupted FCS";
    case FaultKind::kStrayByte:
      return "stray byte";
    case FaultKind::kUnplug:
      return "unplug";
    case FaultKind::kStatus33:
      return "status 0x33";
  }
  return "?";
}

OperationOutcome ExpectedOutcome(FaultKind kind) {
  switch (kind) {
    case FaultKind::kStatus1:
    case FaultKind::kStatus33:
      return OperationOutcome::kRefused;
    case FaultKind::kDrop:
    case FaultKind::kCorruptFcs:
      return OperationOutcome::kTimedOut;
    case FaultKind::kUnplug:
      return OperationOutcome::kDisconnected;
    default:
      return OperationOutcome::kSucceeded;
  }
}

SimFault ToSimFault(FaultKind kind, uint32_t message) {
  SimFault fault;
  fault.message = message;
  switch (kind) {
    case FaultKind::kStatus33:
      fault.status = 0x33;
      [[fallthrough]];
    case FaultKind::kStatus1:
      fault.kind = SimFault::Kind::kStatus;
      break;
    case FaultKind::kDrop:
      fault.kind = SimFault::Kind::kDrop;
      break;
    case FaultKind::kCorruptFcs:
      fault.kind = SimFault::Kind::kCorruptFcs;
      break;
    case FaultKind::kStrayByte:
      fault.kind = SimFault::Kind::kStrayByte;
      break;
    case FaultKind::kUnplug:
    case FaultKind::kNone:
      fault.kind = SimFault::Kind::kUnplug;
      break;
  }
  return fault;
}

const char* OutcomeName(OperationOutcome outcome) {
  switch (outcome) {
    case OperationOutcome::kNone:
      return "none (did not end)";
    case OperationOutcome::kSucceeded:
      return "succeeded";
    case OperationOutcome::kRefused:
      return "refused";
    case OperationOutcome::kTimedOut:
      return "timed out";
    case OperationOutcome::kIncomplete:
      return "incomplete";
    case OperationOutcome::kDisconnected:
      return "disconnected";
    case OperationOutcome::kOutOfStep:
      return "out of step";
  }
  return "?";
}

long RssKiB() {
  long pages = 0, resident = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return -1;
  const int read = std::fscanf(f, "%ld %ld", &pages, &resident);
  std::fclose(f);
  if (read != 2) return -1;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int OpenFds() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int n = 0;
  while (readdir(dir) != nullptr) ++n;
  closedir(dir);
  return n - 3;  // ".", ".." and the directory's own descriptor
}

// Sanitizer allocators keep freed memory in quarantine, so resident memory grows there
// without any leak; the memory limit is judged in plain builds only.
constexpr bool kSanitizedBuild =
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    true;
#else
    false;
#endif
#else
    false;
#endif

struct Plan {
  int chipPosition = 2;  // 2..5: TQ3K7001, TQ3K7001B, TQ3K3302, TQ3K60811
  bool iap = false;
  int size = 1;
  FaultKind fault = FaultKind::kNone;
  uint32_t faultMessage = 0;  // 1-based request of the transfer
};

class Soak {
 public:
  Soak(long rounds, long faultEvery, uint32_t seed)
      : rounds_(rounds), every_(faultEvery), seed_(seed), rng_(seed) {}

  int Run();

 private:
  Plan MakePlan(long round);
  bool RunRound(long round, const Plan& plan);
  bool Fail(long round, const Plan& plan, const std::string& what);

  long rounds_;
  long every_;
  uint32_t seed_;
  std::mt19937 rng_;
  SoakSurface dlg_;
  TempDir files_;
  std::shared_ptr<VirtualProgrammer> sim_;
  std::unique_ptr<ProgrammerSession> session_;
  long faultsInjected_ = 0;
  long failures_ = 0;
  std::map<FaultKind, long> faultCounts_;
  double cleanSeconds_ = 0, faultedSeconds_ = 0;
  long cleanRounds_ = 0, faultedRounds_ = 0;
};

Plan Soak::MakePlan(long round) {
  Plan plan;
  plan.chipPosition = std::uniform_int_distribution<int>(2, 5)(rng_);
  plan.iap = std::uniform_int_distribution<int>(0, 1)(rng_) == 1;
  // The model's limit: 8 KiB for TQ3K3302, 16 KiB for the others; in IAP mode the
  // programmer's 1536-byte boot area counts against it.
  const int limit = (plan.chipPosition == 4 ? 8192 : 16384) - (plan.iap ? BOOT_AREA_SIZE : 0);
  plan.size = std::uniform_int_distribution<int>(1, limit)(rng_);
  if (every_ > 0 && round % every_ == 0) {
    const long n = round / every_ - 1;
    plan.fault = kFaultCycle[n % (sizeof kFaultCycle / sizeof kFaultCycle[0])];
    const int block = plan.iap ? 64 : 256;
    const uint32_t messages = 2 + static_cast<uint32_t>(plan.size / block + 1);
    plan.faultMessage = std::uniform_int_distribution<uint32_t>(1, messages)(rng_);
  }
  return plan;
}

bool Soak::Fail(long round, const Plan& plan, const std::string& what) {
  ++failures_;
  if (failures_ <= 20) {
    std::printf("FAIL round %ld (chip position %d, %s, %d bytes, fault %s at request %u): %s\n",
                round, plan.chipPosition, plan.iap ? "IAP" : "normal", plan.size,
                FaultName(plan.fault), plan.faultMessage, what.c_str());
  }
  return false;
}

bool Soak::RunRound(long round, const Plan& plan) {
  MainDialogLogic& logic = session_->logic();
  dlg_.SetChipSelection(plan.chipPosition);
  dlg_.SetChecked(plan.iap ? rid::kModeIap : rid::kModeNormal, true);
  if (plan.iap) {
    logic.OnModeIap();
  } else {
    logic.OnModeNormal();
  }

  std::vector<uint8_t> image(static_cast<size_t>(plan.size));
  for (auto& b : image) b = static_cast<uint8_t>(rng_());
  dlg_.SetNextPath(files_.Write("soak.bin", image));
  logic.OnLoadFirmware();
  if (g_imageLength != plan.size) return Fail(round, plan, "the image did not load");

  if (plan.fault == FaultKind::kNone) {
    sim_->ClearFaults();
  } else {
    sim_->SetFaults({ToSimFault(plan.fault, plan.faultMessage)});
  }
  logic.OnClearWindow();
  dlg_.TakeBoxes();
  const uint32_t completedBefore = sim_->CompletedTransfers();

  logic.OnOnlineProgram();
  const OperationOutcome outcome = session_->WaitForOutcome(kOutcomeLimitMicros);

  const std::string log = InfoTextSnapshot();
  const std::vector<std::string> boxes = dlg_.TakeBoxes();
  const uint32_t completed = sim_->CompletedTransfers();
  const bool successLine = log.find(kSuccessLine) != std::string::npos;
  const OperationOutcome expected = ExpectedOutcome(plan.fault);

  if (plan.fault == FaultKind::kUnplug) {
    sim_->ClearFaults();
    sim_->Replug();
    session_->HandleArrivalEvents();
    if (!session_->port().HasDevice()) return Fail(round, plan, "no device after the replug");
  }

  if (outcome != expected)
    return Fail(
        round, plan,
        std::string("ended ") + OutcomeName(outcome) + ", expected " + OutcomeName(expected));
  if (GetWorkState() != WS_IDLE) return Fail(round, plan, "the worker is not idle");
  if (successLine != (expected == OperationOutcome::kSucceeded))
    return Fail(round, plan, successLine ? "success line after a fault" : "no success line");

  std::vector<std::string> expectedBoxes;
  if (expected == OperationOutcome::kRefused) expectedBoxes = {kRefusedBox};
  if (expected == OperationOutcome::kTimedOut) expectedBoxes = {kTimeoutBox};
  if (expected == OperationOutcome::kDisconnected) expectedBoxes = {kDisconnectedBox};
  if (boxes != expectedBoxes)
    return Fail(round, plan, "boxes: " + (boxes.empty() ? std::string("none") : boxes.front()));

  if (expected == OperationOutcome::kSucceeded) {
    // The programmer received exactly this image, whole, and programmed it.
    if (completed != completedBefore + 1) return Fail(round, plan, "no transfer completed");
    if (sim_->LastImage() != image) return Fail(round, plan, "the acknowledged image differs");
    const std::vector<uint8_t> memory =
        sim_->ChipMemory(static_cast<uint8_t>(plan.chipPosition + 1));
    const size_t offset = plan.iap ? BOOT_AREA_SIZE : 0;
    if (memory.size() != offset + image.size() ||
        !std::equal(image.begin(), image.end(),
                    memory.begin() + static_cast<std::ptrdiff_t>(offset)))
      return Fail(round, plan, "the chip memory differs from the image");
  } else if (expected == OperationOutcome::kRefused || plan.fault == FaultKind::kUnplug) {
    // A refused or unanswered request was not carried out: no image completed.
    if (completed != completedBefore) return Fail(round, plan, "a refused transfer completed");
  }
  return true;
}

int Soak::Run() {
  ResetOperationState();
  ResetImageState();
  ResetInfoText();

  Timing timing;                    // the documented values, except:
  timing.waitLimitPolls = 200;      // 0.2 s response time-out instead of 5 s
  timing.headerPauseMicros = 2000;  // instead of 200 ms
  timing.infoPauseMicros = 2000;    // instead of 100 ms
  timing.settleMicros = 20000;      // quiet line before the round after a time-out

  SimOptions options;
  options.keepLog = false;  // counts and the latest image only: memory stays bounded
  DeviceChoice choice;
  choice.sim = std::make_shared<VirtualProgrammer>(options);
  choice.access = MakeSimHidAccess(choice.sim);
  choice.arrival = MakeSimArrivalMonitor(choice.sim);
  sim_ = choice.sim;
  session_ = std::make_unique<ProgrammerSession>(dlg_, std::move(choice), timing);
  session_->Start();

  std::printf("soak: %ld online programmings, a fault every %ld rounds, seed %u\n", rounds_, every_,
              static_cast<unsigned>(seed_));
  std::printf(
      "timing: poll %lld us, time-out %d polls, header pause %lld us, record pause %lld us, "
      "erase watchdog %lld us, empty-read pause %lld us, settle %lld us\n",
      static_cast<long long>(timing.pollMicros), timing.waitLimitPolls,
      static_cast<long long>(timing.headerPauseMicros),
      static_cast<long long>(timing.infoPauseMicros),
      static_cast<long long>(timing.eraseWatchdogMicros),
      static_cast<long long>(timing.emptyReadPauseMicros),
      static_cast<long long>(timing.settleMicros));

  // The first rounds fill the image buffers, the chip memories and the allocator's
  // pools; growth is judged from after them.
  const long warmUp = std::min(rounds_, std::max(10L, rounds_ / 100));
  const long rssStart = RssKiB();
  const int fdStart = OpenFds();
  long rssWarm = rssStart;
  int fdWarm = fdStart;

  const auto t0 = Clock::now();
  for (long round = 1; round <= rounds_; ++round) {
    const Plan plan = MakePlan(round);
    const auto r0 = Clock::now();
    RunRound(round, plan);
    const double seconds = std::chrono::duration<double>(Clock::now() - r0).count();
    if (plan.fault == FaultKind::kNone) {
      cleanSeconds_ += seconds;
      ++cleanRounds_;
    } else {
      faultedSeconds_ += seconds;
      ++faultedRounds_;
      ++faultsInjected_;
      ++faultCounts_[plan.fault];
    }
    if (round == warmUp) {
      rssWarm = RssKiB();
      fdWarm = OpenFds();
    }
    if (round % 1000 == 0) {
      std::printf("  round %ld: %ld failures, RSS %ld KiB, %d fds\n", round, failures_, RssKiB(),
                  OpenFds());
      std::fflush(stdout);
    }
  }
  const double total = std::chrono::duration<double>(Clock::now() - t0).count();
  const long rssEnd = RssKiB();
  const int fdEnd = OpenFds();
  session_->Stop();

  std::printf("faults injected: %ld", faultsInjected_);
  for (const auto& [kind, count] : faultCounts_) std::printf(", %s %ld", FaultName(kind), count);
  std::printf("\nfailures: %ld\n", failures_);
  std::printf(
      "RSS: %ld KiB at start, %ld KiB after %ld warm-up rounds, %ld KiB at end "
      "(growth after warm-up %+ld KiB, limit %ld KiB%s)\n",
      rssStart, rssWarm, warmUp, rssEnd, rssEnd - rssWarm, kRssGrowthLimitKiB,
      kSanitizedBuild ? ", not judged under a sanitizer" : "");
  std::printf("open fds: %d at start, %d after warm-up, %d at end\n", fdStart, fdWarm, fdEnd);
  std::printf(
      "time per round: %.2f ms overall (%.1f s for %ld rounds); clean %.2f ms, faulted "
      "%.2f ms\n",
      1000.0 * total / static_cast<double>(rounds_), total, rounds_,
      cleanRounds_ ? 1000.0 * cleanSeconds_ / static_cast<double>(cleanRounds_) : 0.0,
      faultedRounds_ ? 1000.0 * faultedSeconds_ / static_cast<double>(faultedRounds_) : 0.0);

  bool ok = failures_ == 0;
  if (fdEnd > fdWarm || fdEnd > fdStart) {
    std::printf("FAIL: open file descriptors grew\n");
    ok = false;
  }
  if (!kSanitizedBuild && rssEnd - rssWarm > kRssGrowthLimitKiB) {
    std::printf("FAIL: resident memory grew by more than %ld KiB\n", kRssGrowthLimitKiB);
    ok = false;
  }
  std::printf("%s\n", ok ? "soak passed" : "soak FAILED");
  return ok ? 0 : 1;
}

bool ParseCount(const char* text, long* value) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0) return false;
  *value = v;
  return true;
}

int RunSchedules(long count, long seed) {
  std::printf("soak: %ld fault schedules, seed %ld\n", count, seed);
  TempDir files;
  std::map<uint32_t, long> outcomes;
  long broken = 0;
  const auto t0 = Clock::now();
  for (long i = 0; i < count; ++i) {
    const schedules::Schedule s =
        schedules::MakeSchedule(static_cast<uint32_t>(seed), static_cast<uint32_t>(i));
    for (const std::string& what : schedules::RunSchedule(s, files)) {
      if (++broken <= 20) std::printf("FAIL %s: %s\n", s.Describe().c_str(), what.c_str());
    }
    ++outcomes[g_lastOutcome.load()];
    if ((i + 1) % 1000 == 0) {
      std::printf("  schedule %ld: %ld broken promises\n", i + 1, broken);
      std::fflush(stdout);
    }
  }
  const double total = std::chrono::duration<double>(Clock::now() - t0).count();
  std::printf("outcomes:");
  for (const auto& [outcome, n] : outcomes)
    std::printf(" %s %ld,", OutcomeName(static_cast<OperationOutcome>(outcome)), n);
  std::printf("\nbroken promises: %ld; %.1f s, %.2f ms per schedule\n", broken, total,
              1000.0 * total / static_cast<double>(count));
  std::printf("%s\n", broken == 0 ? "soak passed" : "soak FAILED");
  return broken == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--schedules") {
    long count = 0, seed = 1;
    if (argc < 3 || argc > 4 || !ParseCount(argv[2], &count) || count < 1 ||
        (argc > 3 && !ParseCount(argv[3], &seed))) {
      std::fprintf(stderr, "usage: %s --schedules N [SEED]\n", argv[0]);
      return 2;
    }
    return RunSchedules(count, seed);
  }
  long rounds = 0, every = 10, seed = 1;
  if (argc < 2 || argc > 4 || !ParseCount(argv[1], &rounds) || rounds < 1 ||
      (argc > 2 && !ParseCount(argv[2], &every)) || (argc > 3 && !ParseCount(argv[3], &seed))) {
    std::fprintf(stderr,
                 "usage: %s N [K [SEED]]  (N rounds >= 1, a fault every K rounds, "
                 "default 10, 0 for none)\n"
                 "       %s --schedules N [SEED]  (N random fault schedules)\n",
                 argv[0], argv[0]);
    return 2;
  }
  Soak soak(rounds, every, static_cast<uint32_t>(seed));
  return soak.Run();
}
