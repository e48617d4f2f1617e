// Engine figures, printed as "figure | measured | goal | verdict" rows:
//   idle CPU of worker + receiver + monitor, with the virtual programmer and with none;
//   acknowledgement pick-up latency (receive thread sets the acknowledgement -> the
//   worker's next report goes out), without USB timing;
//   a 16 KiB normal-download programming and a 256 KiB firmware upgrade against the
//   virtual programmer with USB full-speed timing, over the wire-limited time.
// Usage: bench_engine [--quick]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "commands/session.h"
#include "core/info_window.h"
#include "core/resource_ids.h"
#include "core/state.h"
#include "image/image_buffers.h"
#include "link/frame_codec.h"
#include "link/usb_hid_port.h"
#include "sim/sim_hid_access.h"
#include "sim/virtual_programmer.h"
#include "support/fake_surface.h"
#include "support/process_state.h"
#include "support/test_files.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void Row(const std::string& figure, const std::string& measured, const std::string& goal, bool ok) {
  std::printf("| %s | %s | %s | %s |\n", figure.c_str(), measured.c_str(), goal.c_str(),
              ok ? "met" : "MISSED");
  std::fflush(stdout);
}

double IdleCpu(bool attached, double seconds) {
  ResetProcessState();
  FakeSurface dlg;
  DeviceChoice choice = MakeDeviceChoice("sim");
  if (!attached) choice.sim->Unplug();
  ProgrammerSession session(dlg, std::move(choice));
  session.Start();
  const double c0 = CpuSeconds();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = CpuSeconds() - c0;
  session.Stop();
  return cpu / wall;
}

// CPU while an erase runs: the programmer reports progress every half second, and the
// worker waits in the erase state meanwhile.
double EraseCpu(double seconds) {
  ResetProcessState();
  FakeSurface dlg;
  SimOptions options;
  options.eraseIntervalMicros = 500000;
  options.eraseUnitsPerStep = 1;
  DeviceChoice choice;
  choice.sim = std::make_shared<VirtualProgrammer>(options);
  choice.access = MakeSimHidAccess(choice.sim);
  ProgrammerSession session(dlg, std::move(choice));
  session.Start();
  dlg.SetChipSelection(2);  // 64 units: 32 s for a full erase at this pace
  session.logic().OnErase();
  const double c0 = CpuSeconds();
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const double cpu = CpuSeconds() - c0;
  const bool stillErasing = GetWorkState() == WS_ERASE_RUNNING;
  session.Stop();
  return stillErasing ? cpu / wall : -1;
}

// A device that answers every complete request frame with an acknowledgement at once,
// and notes when each acknowledgement was handed to the reader and when the next
// report was written, for the pick-up latency.
class LoopbackAck : public HidDevice {
 public:
  int Write(const uint8_t* report, int) override {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(m_);
    if (awaitingPickup_) {
      latencies_.push_back(std::chrono::duration<double, std::micro>(now - handedAt_).count());
      awaitingPickup_ = false;
    }
    // A frame ends in the report whose bytes after the first flag include the closing one.
    for (int i = 2; i < HID_REPORT_SIZE; ++i) {
      if (report[i] != FRAME_FLAG) continue;
      if (inFrame_) {
        inFrame_ = false;
        pending_ = true;
        cv_.notify_all();
        break;
      }
      inFrame_ = true;
    }
    return HID_REPORT_SIZE;
  }
  int Read(uint8_t* report) override {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return pending_ || interrupted_; });
    if (interrupted_) return 0;
    pending_ = false;
    // {op 1, status 0} + FCS, in one report: count, flag, frame, flag.
    static const uint8_t frame[] = {0x7E, 0x01, 0x00, 0, 0, 0x7E};
    uint8_t msg[2] = {0x01, 0x00};
    const uint16_t fcs = Fcs16(msg, 2);
    std::memset(report, 0, HID_REPORT_SIZE);
    std::memcpy(report + 2, frame, sizeof frame);
    report[5] = static_cast<uint8_t>(fcs);
    report[6] = static_cast<uint8_t>(fcs >> 8);
    report[1] = sizeof frame + 1;
    handedAt_ = Clock::now();
    awaitingPickup_ = true;
    return HID_REPORT_SIZE;
  }
  void Interrupt() override {
    std::lock_guard<std::mutex> lock(m_);
    interrupted_ = true;
    cv_.notify_all();
  }
  bool IsGone() const override { return false; }
  std::string Describe() const override { return "loopback"; }
  // The last acknowledgement of an operation is followed by no write of its own.
  void ForgetPendingPickup() {
    std::lock_guard<std::mutex> lock(m_);
    awaitingPickup_ = false;
  }
  std::vector<double> Latencies() {
    std::lock_guard<std::mutex> lock(m_);
    return latencies_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool inFrame_ = false, pending_ = false, interrupted_ = false, awaitingPickup_ = false;
  Clock::time_point handedAt_;
  std::vector<double> latencies_;
};

class LoopbackAccess : public HidAccess {
 public:
  explicit LoopbackAccess(std::shared_ptr<LoopbackAck> d) : d_(std::move(d)) {}
  std::shared_ptr<HidDevice> OpenFirst(uint16_t, uint16_t) override { return d_; }
  std::vector<HidDeviceInfo> Enumerate(uint16_t, uint16_t) override { return {}; }

 private:
  std::shared_ptr<LoopbackAck> d_;
};

void AckLatency(int rounds) {
  ResetProcessState();
  FakeSurface dlg;
  auto device = std::make_shared<LoopbackAck>();
  DeviceChoice choice;
  choice.access = std::make_unique<LoopbackAccess>(device);
  Timing timing;
  timing.headerPauseMicros = 0;
  timing.infoPauseMicros = 0;
  ProgrammerSession session(dlg, std::move(choice), timing);
  session.Start();
  TempDir dir;
  const auto image = RandomBytes(16384, 11);
  for (int r = 0; r < rounds; ++r) {
    dlg.SetChipSelection(2);
    dlg.PushChoice(dir.Write("img.bin", image));
    session.logic().OnLoadFirmware();
    session.logic().OnOnlineProgram();
    session.WaitForOutcome(60000000);
    device->ForgetPendingPickup();
  }
  session.Stop();
  std::vector<double> l = device->Latencies();
  std::sort(l.begin(), l.end());
  if (l.empty()) return;
  const double median = l[l.size() / 2];
  const double p99 = l[std::min(l.size() - 1, l.size() * 99 / 100)];
  char buf[96];
  std::snprintf(buf, sizeof buf, "median %.1f µs, p99 %.1f µs (%zu samples)", median, p99,
                l.size());
  Row("acknowledgement pick-up", buf, "median < 50 µs, p99 < 500 µs", median < 50 && p99 < 500);
}

// Reports each request needs at 63 frame bytes per report, plus one input report for
// its response: the transfer's time at one transaction per 1 ms frame each way.
double WireLimitedMs(const std::vector<std::vector<uint8_t>>& requests) {
  double ms = 0;
  static uint8_t frame[4200];
  for (const auto& m : requests) {
    const size_t f = EncodeFrameInto(m.data(), m.size(), frame);
    ms += static_cast<double>((f + 62) / 63) + 1;
  }
  return ms;
}

void TimedTransfer(bool upgrade, int rounds, bool verify = false) {
  double best = 1e9;
  double wire = 0, pauses = upgrade ? 0 : 300;
  for (int r = 0; r < rounds; ++r) {
    ResetProcessState();
    FakeSurface dlg;
    DeviceChoice choice = MakeDeviceChoice("sim", /*usbTiming=*/true);
    auto sim = choice.sim;
    sim->SetKeepLog(true);  // the blocks' arrival is read from the log
    ProgrammerSession session(dlg, std::move(choice));
    session.Start();
    // A session's first request may wait until the line has been quiet for the settle
    // time, counted from the start (nothing recorded of this programmer's line); the
    // figure is the operation's, so it starts after that.
    std::this_thread::sleep_for(std::chrono::microseconds(Timing{}.settleMicros + 20000));
    TempDir dir;
    const auto image = RandomBytes(upgrade ? 262144 : 16384, 12 + r);
    dlg.SetChipSelection(2);
    if (upgrade) {
      dlg.PushChoice(dir.Write("fw.bin", image));
      dlg.PushConfirm(true);
    } else {
      dlg.PushChoice(dir.Write("img.bin", image));
      session.logic().OnLoadFirmware();
    }
    const size_t before = sim->ReceivedMessages().size();
    const auto t0 = Clock::now();
    if (upgrade)
      session.logic().OnFirmwareUpgrade();
    else
      session.logic().OnOnlineProgram();
    OperationOutcome outcome = session.WaitForOutcome(600000000);
    auto all = sim->ReceivedMessages();
    if (verify && outcome == OperationOutcome::kSucceeded) {
      // The read-back qarvel does after a program: it asks for a quiet line, which the
      // transfer's end has proven already, then reads the checksum.
      g_settleBeforeNext.store(1);
      session.logic().OnReadChecksum();
      outcome = session.WaitForOutcome(600000000);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    session.Stop();
    if (outcome != OperationOutcome::kSucceeded) {
      Row(upgrade ? "256 KiB firmware upgrade" : "16 KiB programming", "operation failed", "",
          false);
      return;
    }
    std::vector<std::vector<uint8_t>> requests(all.begin() + static_cast<long>(before), all.end());
    wire = WireLimitedMs(requests);
    best = std::min(best, ms);
  }
  const double ratio = best / (wire + pauses);
  char buf[128];
  std::snprintf(buf, sizeof buf, "%.0f ms vs %.0f ms wire + %.0f ms pauses: ratio %.3f", best, wire,
                pauses, ratio);
  if (verify) {
    // No goal here: what the read-back (the transfer's quiet window, the checksum and its
    // own quiet window) adds to the transfer; the whole process is bench/whole_run.sh's.
    std::printf("| 16 KiB programming + read-back, USB full speed | %s | figure only | - |\n", buf);
    std::fflush(stdout);
    return;
  }
  Row(upgrade ? "256 KiB firmware upgrade, USB full speed" : "16 KiB programming, USB full speed",
      buf, "ratio <= 1.05", ratio <= 1.05);
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const double idleSeconds = quick ? 1.0 : 5.0;
  for (bool attached : {true, false}) {
    const double load = IdleCpu(attached, idleSeconds);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.5f CPU s per s", load);
    Row(attached ? "idle CPU, engine, virtual programmer attached"
                 : "idle CPU, engine, no programmer",
        buf, "< 0.005", load < 0.005);
  }
  {
    const double load = EraseCpu(quick ? 1.5 : 5.0);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.5f CPU s per s", load);
    Row("idle CPU while an erase runs", load < 0 ? "erase ended early" : buf, "< 0.01",
        load >= 0 && load < 0.01);
  }
  AckLatency(quick ? 1 : 5);
  TimedTransfer(false, quick ? 1 : 3);
  TimedTransfer(false, 1, /*verify=*/true);
  TimedTransfer(true, 1);
  return 0;
}
