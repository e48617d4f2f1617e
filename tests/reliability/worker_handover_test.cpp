// A refusal that ends an operation while the worker is still inside the send of its
// first request, followed at once by the same command: the new operation's first state
// equals the one the worker is still handling. The worker must send the new request
// rather than take the new state for the old one. The device holds the worker inside
// its write until the test has clicked again, so the interleaving is forced, not hoped
// for.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/session.h"
#include "core/info_window.h"
#include "core/state.h"
#include "image/image_buffers.h"
#include "sim/sim_hid_access.h"
#include "sim/virtual_programmer.h"
#include "support/fake_surface.h"
#include "support/test_files.h"

namespace {

using namespace std::chrono_literals;

constexpr int64_t kGenerous = 30000000;

// Holds the writer of the next complete request inside Write until released.
class WriteGate {
 public:
  explicit WriteGate(std::shared_ptr<VirtualProgrammer> sim) : sim_(std::move(sim)) {}

  void Arm() {
    std::lock_guard<std::mutex> lock(m_);
    armed_ = true;
    countAtArm_ = sim_->ReceivedCount();
  }
  void AfterWrite() {
    std::unique_lock<std::mutex> lock(m_);
    if (!armed_ || sim_->ReceivedCount() == countAtArm_) return;
    armed_ = false;
    held_ = true;
    cv_.notify_all();
    cv_.wait_for(lock, 30s, [this] { return released_; });
  }
  bool WaitUntilHeld() {
    std::unique_lock<std::mutex> lock(m_);
    return cv_.wait_for(lock, 30s, [this] { return held_; });
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::shared_ptr<VirtualProgrammer> sim_;
  std::mutex m_;
  std::condition_variable cv_;
  bool armed_ = false, held_ = false, released_ = false;
  size_t countAtArm_ = 0;
};

class GatedDevice : public HidDevice {
 public:
  GatedDevice(std::shared_ptr<HidDevice> inner, WriteGate& gate)
      : inner_(std::move(inner)), gate_(gate) {}
  int Write(const uint8_t* report, int timeoutMs) override {
    const int written = inner_->Write(report, timeoutMs);
    gate_.AfterWrite();
    return written;
  }
  int Read(uint8_t* report) override { return inner_->Read(report); }
  void Interrupt() override { inner_->Interrupt(); }
  bool IsGone() const override { return inner_->IsGone(); }
  std::string Describe() const override { return inner_->Describe(); }

 private:
  std::shared_ptr<HidDevice> inner_;
  WriteGate& gate_;
};

class GatedAccess : public HidAccess {
 public:
  GatedAccess(std::unique_ptr<HidAccess> inner, WriteGate& gate)
      : inner_(std::move(inner)), gate_(gate) {}
  std::shared_ptr<HidDevice> OpenFirst(uint16_t vendorId, uint16_t productId) override {
    std::shared_ptr<HidDevice> device = inner_->OpenFirst(vendorId, productId);
    return device ? std::make_shared<GatedDevice>(device, gate_) : nullptr;
  }
  std::vector<HidDeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId) override {
    return inner_->Enumerate(vendorId, productId);
  }

 private:
  std::unique_ptr<HidAccess> inner_;
  WriteGate& gate_;
};

struct Command {
  const char* name;
  size_t requests;  // a successful run sends this many
  std::function<void(MainDialogLogic&, FakeSurface&, const std::string&)> click;
};

const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      {"ReadChecksum", 1, [](MainDialogLogic& l, FakeSurface&, auto&) { l.OnReadChecksum(); }},
      {"ReadRollingCode", 1,
       [](MainDialogLogic& l, FakeSurface&, auto&) { l.OnReadRollingCode(); }},
      {"BlankCheck", 1, [](MainDialogLogic& l, FakeSurface&, auto&) { l.OnBlankCheck(); }},
      {"Erase", 1, [](MainDialogLogic& l, FakeSurface&, auto&) { l.OnErase(); }},
      // 2100 bytes: header, record, three blocks.
      {"FirmwareUpgrade", 5,
       [](MainDialogLogic& l, FakeSurface& dlg, const std::string& firmware) {
         dlg.PushChoice(firmware);
         dlg.PushConfirm(true);
         l.OnFirmwareUpgrade();
       }},
  };
  return commands;
}

class WorkerHandover : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    ResetOperationState();
    ResetImageState();
    ResetInfoText();
    SimOptions options;
    options.eraseIntervalMicros = 2000;
    sim = std::make_shared<VirtualProgrammer>(options);
    gate = std::make_unique<WriteGate>(sim);
    DeviceChoice choice;
    choice.sim = sim;
    choice.access = std::make_unique<GatedAccess>(MakeSimHidAccess(sim), *gate);
    Timing timing;
    timing.waitLimitPolls = 300;  // a lost request ends in 0.3 s instead of 5 s
    timing.eraseWatchdogMicros = 300000;
    session = std::make_unique<ProgrammerSession>(dlg, std::move(choice), timing);
    session->Start();
    dlg.SetChipSelection(2);
    firmware = files.Write("fw.bin", RandomBytes(2100, 77));
  }
  void TearDown() override {
    gate->Release();
    session.reset();
  }

  FakeSurface dlg;
  TempDir files;
  std::shared_ptr<VirtualProgrammer> sim;
  std::unique_ptr<WriteGate> gate;
  std::unique_ptr<ProgrammerSession> session;
  std::string firmware;
};

TEST_P(WorkerHandover, SameCommandRightAfterARefusalSendsItsRequest) {
  const Command& command = Commands()[GetParam()];
  MainDialogLogic& logic = session->logic();

  sim->SetFaults({SimFault{SimFault::Kind::kStatus, 1, 1}});
  gate->Arm();
  command.click(logic, dlg, firmware);
  ASSERT_TRUE(gate->WaitUntilHeld());
  // The refusal has ended the operation while the worker is still inside the write.
  ASSERT_EQ(session->WaitForOutcome(kGenerous), OperationOutcome::kRefused);

  sim->ClearFaults();
  const size_t before = sim->ReceivedCount();
  command.click(logic, dlg, firmware);
  ASSERT_NE(GetWorkState(), WS_IDLE) << "the command was not accepted";
  gate->Release();

  EXPECT_EQ(session->WaitForOutcome(kGenerous), OperationOutcome::kSucceeded);
  EXPECT_EQ(sim->ReceivedCount() - before, command.requests);
  EXPECT_EQ(GetWorkState(), WS_IDLE);
}

INSTANTIATE_TEST_SUITE_P(FirstStateIsASend, WorkerHandover,
                         ::testing::Range<size_t>(0, Commands().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return std::string(Commands()[info.param].name);
                         });

}  // namespace
