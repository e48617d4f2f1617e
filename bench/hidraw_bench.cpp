// The acknowledgement pick-up through the real backend (hidapi on a hidraw node, the
// receive thread, the worker) against a programmer emulated by umockdev, printed as
// "figure | measured | goal | verdict" rows like bench_engine:
//   pick-up: from the emulated programmer writing a response into the node to the next
//   output report of the worker coming out of it, over 16 KiB programmings without the
//   documented pauses; the last acknowledgement of each operation has no report after it;
//   the emulation alone: one 65-byte report written to the node and its 64-byte answer
//   read back by a plain client (open/write/poll/read, no hidapi, no threads of ours),
//   answered at once by the relay. Both paths cross the same pty and ioctl emulation, so
//   the second is the part of the first that a real device would not cost.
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

Spread PickUp(int rounds) {
  EmulatedProgrammer prog(ProgrammerDescription{});
  std::mutex m;
  Clock::time_point handedAt;
  bool awaiting = false;
  std::vector<double> latencies;
  prog.SetReportTap([&](bool input, const uint8_t*) {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(m);
    if (input) {
      handedAt = now;
      awaiting = true;
    } else if (awaiting) {
      latencies.push_back(std::chrono::duration<double, std::micro>(now - handedAt).count());
      awaiting = false;
    }
  });
  const std::string node = prog.Plug();

  ResetProcessState();
  FakeSurface dlg;
  Timing timing;
  timing.headerPauseMicros = 0;
  timing.infoPauseMicros = 0;
  ProgrammerSession session(dlg, MakeDeviceChoice(node), timing);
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
    std::lock_guard<std::mutex> lock(m);
    awaiting = false;
  }
  session.Stop();
  prog.Unplug();
  std::lock_guard<std::mutex> lock(m);
  return SpreadOf(latencies);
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

}  // namespace

int main(int argc, char** argv) {
  RunUnderPreload(argv);
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const Spread pickUp = PickUp(quick ? 2 : 8);
  const Spread emulation = EmulationRoundTrip(quick ? 200 : 1000);
  char measured[256];
  std::snprintf(measured, sizeof measured,
                "median %.1f µs, p99 %.1f µs (%zu samples); the emulation's own round trip: "
                "median %.1f µs, p99 %.1f µs (%zu samples)",
                pickUp.median, pickUp.p99, pickUp.samples, emulation.median, emulation.p99,
                emulation.samples);
  // No goal of its own: a real device costs its USB transactions instead of the
  // emulation's round trip; the in-process figure of bench_engine carries the goal.
  std::printf(
      "| acknowledgement pick-up, hidapi on an emulated hidraw node | %s | "
      "reported beside the emulation's cost | %s |\n",
      measured, pickUp.samples > 0 && emulation.samples > 0 ? "measured" : "MISSED");
  HidrawTestbed::Release();
  return pickUp.samples > 0 && emulation.samples > 0 ? 0 : 1;
}
