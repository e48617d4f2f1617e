// The HID port's hold on its programmer: an arrival of some other device leaves a live
// programmer alone, and the monitor opens the programmer again when it comes back, with
// or without an arrival notification.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "link/usb_hid_port.h"

namespace {

class FakeDevice : public HidDevice {
 public:
  int Write(const uint8_t*, int) override { return gone ? -1 : HID_REPORT_SIZE; }
  int Read(uint8_t*) override { return gone ? -1 : 0; }
  void Interrupt() override {}
  bool IsGone() const override { return gone; }
  std::string Describe() const override { return "fake"; }
  std::atomic<bool> gone{false};
};

// Present programmers: each discovery opens a fresh device while one is plugged in.
class FakeAccess : public HidAccess {
 public:
  std::shared_ptr<HidDevice> OpenFirst(uint16_t, uint16_t) override {
    std::lock_guard<std::mutex> lock(m);
    ++discoveries;
    if (!plugged) return nullptr;
    last = std::make_shared<FakeDevice>();
    return last;
  }
  std::vector<HidDeviceInfo> Enumerate(uint16_t, uint16_t) override { return {}; }
  std::shared_ptr<FakeDevice> Last() {
    std::lock_guard<std::mutex> lock(m);
    return last;
  }
  void Plug(bool on) {
    std::lock_guard<std::mutex> lock(m);
    plugged = on;
  }

  std::mutex m;
  bool plugged = true;
  int discoveries = 0;
  std::shared_ptr<FakeDevice> last;
};

Timing QuickMonitor() {
  Timing t;
  t.monitorPeriodMicros = 5000;
  return t;
}

bool WaitUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(PortTest, AnotherDevicesArrivalKeepsTheLiveProgrammer) {
  auto access = std::make_unique<FakeAccess>();
  FakeAccess& fake = *access;
  CUSBHidPort port(std::move(access), Timing{});
  port.SetDevice(port.OpenUsbHidDevice());
  const std::shared_ptr<HidDevice> first = port.Device();
  ASSERT_NE(first, nullptr);

  // A second programmer (or any HID device) arrives mid-operation: nothing changes.
  port.OnDeviceArrival();
  EXPECT_EQ(port.Device(), first);

  // Once the programmer is gone, an arrival opens whatever discovery finds.
  fake.Last()->gone = true;
  EXPECT_TRUE(port.DeviceLost());
  port.OnDeviceArrival();
  ASSERT_NE(port.Device(), nullptr);
  EXPECT_NE(port.Device(), first);
  EXPECT_FALSE(port.DeviceLost());
}

TEST(PortTest, MonitorOpensTheProgrammerAgainWhenItComesBack) {
  auto access = std::make_unique<FakeAccess>();
  FakeAccess& fake = *access;
  fake.Plug(false);
  CUSBHidPort port(std::move(access), QuickMonitor());
  EXPECT_FALSE(port.DeviceLost());  // none was ever open
  ASSERT_TRUE(port.StartMonitor());

  fake.Plug(true);
  ASSERT_TRUE(WaitUntil([&] { return port.HasDevice(); }));
  const std::shared_ptr<HidDevice> first = port.Device();

  // Unplugged, and plugged in again without any arrival notification.
  fake.Plug(false);
  fake.Last()->gone = true;
  EXPECT_TRUE(port.DeviceLost());
  fake.Plug(true);
  ASSERT_TRUE(WaitUntil([&] { return port.Device() != first && port.Device() != nullptr; }));
  EXPECT_FALSE(port.DeviceLost());
  port.StopMonitor();
}

}  // namespace
