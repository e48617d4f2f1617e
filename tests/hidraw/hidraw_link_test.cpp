// The link's own backend in this process, on an emulated programmer: what the hidapi
// backend must tell apart that the other backends never meet.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "commands/main_dialog_logic.h"
#include "commands/session.h"
#include "hidraw/hidraw_testbed.h"
#include "link/hidapi_access.h"
#include "link/usb_hid_port.h"
#include "support/fake_surface.h"
#include "support/process_state.h"

namespace {

void Ignore(int) {}

// Delivers sig to every thread of this process but the caller: each one blocked in a
// poll or read returns EINTR.
int SignalEveryOtherThread(int sig) {
  int sent = 0;
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    const pid_t tid = static_cast<pid_t>(std::stoi(task.path().filename().string()));
    if (tid != self && syscall(SYS_tgkill, getpid(), tid, sig) == 0) ++sent;
  }
  return sent;
}

// A signal that interrupts the receive thread's wait for a report is no unplug: the
// programmer stays open and the next operation runs on it.
TEST(HidrawLink, AnInterruptedWaitIsNotAnUnplug) {
  EmulatedProgrammer prog(ProgrammerDescription{});
  prog.model().SetChipMemory(1, std::vector<uint8_t>(64, 0x11));
  const std::string node = prog.Plug();
  ResetProcessState();
  FakeSurface dlg;
  ProgrammerSession session(dlg, MakeDeviceChoice(node));
  session.Start();
  ASSERT_TRUE(session.port().HasDevice());
  dlg.SetChipSelection(0);
  session.logic().OnReadChecksum();
  ASSERT_EQ(session.WaitForOutcome(30'000'000), OperationOutcome::kSucceeded);

  // No SA_RESTART: a poll is never restarted anyway, and a read must not be either. The
  // handler stays for the rest of the process: a signal still on its way must not end it.
  struct sigaction action {};
  action.sa_handler = Ignore;
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
  for (int round = 0; round < 20; ++round) {
    ASSERT_GT(SignalEveryOtherThread(SIGUSR1), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // let each wait resume
  }

  auto device = session.port().Device();
  ASSERT_NE(device, nullptr);
  EXPECT_FALSE(device->IsGone());
  session.logic().OnReadChecksum();
  EXPECT_EQ(session.WaitForOutcome(30'000'000), OperationOutcome::kSucceeded);
  EXPECT_EQ(prog.model().ReceivedCount(), 2u);
  session.Stop();
}

bool WaitUntil(const std::function<bool()>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Where no arrival is heard (no udevd, a container), the device monitor finds the
// programmer again on its own once the one it held is gone.
TEST(HidrawLink, WithoutArrivalsTheMonitorReopensAReplugedProgrammer) {
  EmulatedProgrammer prog(ProgrammerDescription{});
  const std::string first = prog.Plug();
  ResetProcessState();
  FakeSurface dlg;
  DeviceChoice choice = MakeDeviceChoice("auto");
  choice.arrival.reset();
  Timing timing;
  timing.monitorPeriodMicros = 20'000;
  ProgrammerSession session(dlg, std::move(choice), timing);
  session.Start();
  auto openOn = [&](const std::string& node) {
    auto device = session.port().Device();
    return device != nullptr && !device->IsGone() && device->Describe() == node;
  };
  ASSERT_TRUE(openOn(first));

  prog.Unplug();
  ASSERT_TRUE(WaitUntil([&] { return session.port().DeviceLost(); }));
  const std::string second = prog.Plug();
  ASSERT_TRUE(WaitUntil([&] { return openOn(second); }));
  dlg.SetChipSelection(0);
  session.logic().OnReadChecksum();
  EXPECT_EQ(session.WaitForOutcome(30'000'000), OperationOutcome::kSucceeded);
  EXPECT_EQ(prog.model().ReceivedCount(), 1u);
  session.Stop();
}

// The dialog lists the programmers for its status line on the window thread while the
// device monitor opens one on its own thread, both through the same backend: neither may
// take the other for another program (a probe's lock met by our open, or our open's lock
// met by a probe), and hidapi, entered from both, must not corrupt its memory (the
// sanitizer builds run this too).
TEST(HidrawLink, OurOwnListingAndOpeningNeverSeeEachOtherAsAnotherProgram) {
  EmulatedProgrammer prog(ProgrammerDescription{});
  const std::string node = prog.Plug();
  const std::unique_ptr<HidAccess> access = MakeHidapiAccess();
  constexpr int kRounds = 300;
  std::atomic<int> ready{0};
  auto together = [&ready] {
    ++ready;
    while (ready.load() < 2) std::this_thread::yield();
  };

  std::vector<std::string> openFailures;
  std::thread opener([&] {
    together();
    for (int i = 0; i < kRounds; ++i) {
      if (access->OpenFirst(PROGRAMMER_VENDOR_ID, PROGRAMMER_PRODUCT_ID) == nullptr)
        openFailures.push_back(access->LastOpenFailure());
      // Dropped at once: closed, and opened again in the next round.
    }
  });
  std::vector<std::string> listFailures;
  int listed = 0;
  together();
  for (int i = 0; i < kRounds; ++i) {
    for (const HidDeviceInfo& info :
         access->Enumerate(PROGRAMMER_VENDOR_ID, PROGRAMMER_PRODUCT_ID)) {
      EXPECT_EQ(info.path, node);
      ++listed;
      if (!info.canOpen) listFailures.push_back(info.openError);
    }
  }
  opener.join();

  EXPECT_EQ(listed, kRounds);
  EXPECT_TRUE(openFailures.empty())
      << openFailures.size() << " opens failed, the first: '" << openFailures.front() << "'";
  EXPECT_TRUE(listFailures.empty())
      << listFailures.size() << " listings said it cannot be opened, the first: '"
      << listFailures.front() << "'";
  // Nothing of ours is left holding it.
  EXPECT_NE(access->OpenFirst(PROGRAMMER_VENDOR_ID, PROGRAMMER_PRODUCT_ID), nullptr);
}

}  // namespace
