// The acknowledgement pick-up through the real backend (hidapi on a hidraw node, the
// receive thread, the worker) against a programmer emulated by umockdev, printed as
// "figure | measured | goal | verdict" rows like bench_engine:
//   pick-up at the node: from the emulated programmer writing a response into the node to
//   the next output report of the worker coming out of it, over 16 KiB programmings
//   without the documented pauses; the last acknowledgement of each operation has no
//   report after it;
//   pick-up inside the program: the same, from the port's report tap (the report read by
//   the receive thread, the next report about to be written by the worker);
//   the emulation alone: one 65-byte report written to the node and its 64-byte answer
//   read back by a plain client (open/write/poll/read, no hidapi, no threads of ours),
//   answered at once by the relay; and a non-blocking read that finds nothing, which the
//   preload hands to the testbed's thread like every call on the node. A real device
//   costs neither: its reads and writes are plain system calls, and its USB transactions
//   take their place.
// Usage: bench_hidraw [--quick]
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "commands/session.h"
#include "hidraw/hidraw_testbed.h"
#include "link/usb_hid_port.h"
#include "support/fake_surface.h"
#include "support/process_state.h"
#include "support/test_files.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Spread {
  double median = 0, p99 = 0;
  size_t samples = 0;
};

Spread SpreadOf(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.median = v[v.size() / 2];
  s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
  s.samples = v.size();
  return s;
}

// From an input report to the next output report, as one side sees them.
class PickUpClock {
 public:
  void Saw(bool input) {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(m_);
    if (input) {
      handedAt_ = now;
      awaiting_ = true;
    } else if (awaiting_) {
      latencies_.push_back(std::chrono::duration<double, std::micro>(now - handedAt_).count());
      awaiting_ = false;
    }
  }
  // The last acknowledgement of an operation is followed by no report of its own.
  void Forget() {
    std::lock_guard<std::mutex> lock(m_);
    awaiting_ = false;
  }
  std::vector<double> Latencies() {
    std::lock_guard<std::mutex> lock(m_);
    return latencies_;
  }

 private:
  std::mutex m_;
  Clock::time_point handedAt_;
  bool awaiting_ = false;
  std::vector<double> latencies_;
};

struct PickUps {
  Spread atNode;     // the emulated programmer's view: its answer in, the next report out
  Spread inProgram;  // the port's view: the report read, the next report about to be written
};

PickUps PickUp(int rounds) {
  EmulatedProgrammer prog(ProgrammerDescription{});
  PickUpClock atNode, inProgram;
  prog.SetReportTap([&](bool input, const uint8_t*) { atNode.Saw(input); });
  const std::string node = prog.Plug();

  ResetProcessState();
  FakeSurface dlg;
  Timing timing;
  timing.headerPauseMicros = 0;
  timing.infoPauseMicros = 0;
  ProgrammerSession session(dlg, MakeDeviceChoice(node), timing);
  session.port().SetReportTap([&](bool outgoing, const uint8_t*) { inProgram.Saw(!outgoing); });
  session.Start();
  TempDir dir;
  const std::string file = dir.Write("img.bin", std::string(16384, '\x5A'));
  for (int r = 0; r < rounds; ++r) {
    dlg.SetChipSelection(2);
    dlg.PushChoice(file);
    session.logic().OnLoadFirmware();
    session.logic().OnOnlineProgram();
    if (session.WaitForOutcome(60000000) != OperationOutcome::kSucceeded)
      std::fprintf(stderr, "bench_hidraw: programming round %d did not succeed\n", r);
    atNode.Forget();
    inProgram.Forget();
  }
  session.Stop();
  prog.Unplug();
  return {SpreadOf(atNode.Latencies()), SpreadOf(inProgram.Latencies())};
}

Spread EmulationRoundTrip(int exchanges) {
  EmulatedProgrammer prog(ProgrammerDescription{});
  prog.SetEcho(true);
  const std::string node = prog.Plug();
  std::vector<double> times;
  const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    std::perror(node.c_str());
    return {};
  }
  uint8_t out[65] = {0, 0x3F, 0x7E}, in[64];
  for (int i = 0; i < exchanges; ++i) {
    out[3] = static_cast<uint8_t>(i);
    const auto t0 = Clock::now();
    if (::write(fd, out, sizeof out) != static_cast<ssize_t>(sizeof out)) break;
    size_t got = 0;
    while (got < sizeof in) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 1000) <= 0) break;
      const ssize_t n = ::read(fd, in + got, sizeof in - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got != sizeof in) break;
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  ::close(fd);
  prog.Unplug();
  return SpreadOf(times);
}

// A read that finds nothing waiting, as the receive thread's drain does after each
// response: on a real node a system call; here the preload's handling of it too.
Spread EmptyRead(int reads) {
  EmulatedProgrammer prog(ProgrammerDescription{});
  const std::string node = prog.Plug();
  std::vector<double> times;
  const int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  uint8_t in[64];
  for (int i = 0; i < reads; ++i) {
    const auto t0 = Clock::now();
    const ssize_t n = ::read(fd, in, sizeof in);
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (n >= 0) break;  // something was there after all: not the figure asked for
  }
  ::close(fd);
  prog.Unplug();
  return SpreadOf(times);
}

}  // namespace

int main(int argc, char** argv) {
  RunUnderPreload(argv);
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const PickUps pickUp = PickUp(quick ? 2 : 8);
  const Spread emulation = EmulationRoundTrip(quick ? 200 : 1000);
  const Spread empty = EmptyRead(quick ? 200 : 1000);
  const bool measured = pickUp.atNode.samples > 0 && emulation.samples > 0 && empty.samples > 0;
  char text[768];
  std::snprintf(text, sizeof text,
                "at the node median %.1f µs, p99 %.1f µs; inside the program (report read to "
                "next report written) median %.1f µs, p99 %.1f µs (%zu samples). The "
                "emulation's own cost: a report each way through the node median %.1f µs, "
                "p99 %.1f µs; a read that finds nothing (the receive thread's drain, once "
                "per response, inside the program's figure) median %.1f µs, p99 %.1f µs",
                pickUp.atNode.median, pickUp.atNode.p99, pickUp.inProgram.median,
                pickUp.inProgram.p99, pickUp.atNode.samples, emulation.median, emulation.p99,
                empty.median, empty.p99);
  // No goal of its own: a real device costs its USB transactions instead of the
  // emulation's round trip; the in-process figure of bench_engine carries the goal.
  std::printf(
      "| acknowledgement pick-up, hidapi on an emulated hidraw node | %s | "
      "reported beside the emulation's cost | %s |\n",
      text, measured ? "measured" : "MISSED");
  HidrawTestbed::Release();
  return measured ? 0 : 1;
}
