// The connection status line: what it says for every state of the programmer, that it
// follows plugging and unplugging without a click, and that a command without a
// programmer still ends as documented while the line says why.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "gui_fixture.h"
#include "link/socket_hid_access.h"

namespace {

// A device that is open until told it is gone; reads wait for an interrupt.
class ScriptedDevice : public HidDevice {
 public:
  explicit ScriptedDevice(std::string path) : path_(std::move(path)) {}
  int Write(const uint8_t*, int) override { return gone_ ? -1 : HID_REPORT_SIZE; }
  int Read(uint8_t*) override {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait(lock, [this] { return interrupted_ || gone_; });
    return interrupted_ ? 0 : -1;
  }
  void Interrupt() override {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
    cv_.notify_all();
  }
  bool IsGone() const override { return gone_; }
  std::string Describe() const override { return path_; }
  void Vanish() {
    std::lock_guard<std::mutex> lock(mutex_);
    gone_ = true;
    cv_.notify_all();
  }

 private:
  std::string path_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool interrupted_ = false;
  std::atomic<bool> gone_{false};
};

// What the backend sees, changed by the test while the window runs.
struct Bus {
  std::mutex mutex;
  std::vector<HidDeviceInfo> present;
  std::string openable;  // the path OpenFirst opens; empty: none opens
  std::shared_ptr<ScriptedDevice> opened;

  void Set(std::vector<HidDeviceInfo> devices, std::string openablePath = "") {
    std::lock_guard<std::mutex> lock(mutex);
    present = std::move(devices);
    openable = std::move(openablePath);
  }
};

class ScriptedAccess : public HidAccess {
 public:
  explicit ScriptedAccess(std::shared_ptr<Bus> bus) : bus_(std::move(bus)) {}
  std::shared_ptr<HidDevice> OpenFirst(uint16_t, uint16_t) override {
    std::lock_guard<std::mutex> lock(bus_->mutex);
    if (bus_->openable.empty()) return nullptr;
    bus_->opened = std::make_shared<ScriptedDevice>(bus_->openable);
    return bus_->opened;
  }
  std::vector<HidDeviceInfo> Enumerate(uint16_t, uint16_t) override {
    std::lock_guard<std::mutex> lock(bus_->mutex);
    return bus_->present;
  }

 private:
  std::shared_ptr<Bus> bus_;
};

HidDeviceInfo Attached(const std::string& path, bool canOpen, const std::string& openError = "",
                       const std::string& serial = "") {
  HidDeviceInfo info;
  info.path = path;
  info.serial = serial;
  info.canOpen = canOpen;
  info.openError = openError;
  return info;
}

class StatusTest : public GuiTest {
 protected:
  void OpenOnBus(const Timing& timing = Timing{}) {
    bus_ = std::make_shared<Bus>();
    DeviceChoice choice;
    choice.access = std::make_unique<ScriptedAccess>(bus_);
    Open(timing, false, std::move(choice));
  }

  QLabel* StatusLine() { return qobject_cast<QLabel*>(Control(kStatusLineId)); }
  std::string Shown() { return StatusLine()->text().toStdString(); }
  bool WaitForKind(ProgrammerStatus::Kind kind) {
    return WaitUntil([&] { return dlg_->connectionStatus().kind == kind; });
  }

  std::shared_ptr<Bus> bus_;
};

using Kind = ProgrammerStatus::Kind;

TEST(ConnectionStatus, OpenErrorsAreToldApart) {
  const std::pair<std::string, OpenRefusal> cases[] = {
      {std::strerror(EACCES), OpenRefusal::kPermission},
      {"Permission denied", OpenRefusal::kPermission},
      {std::strerror(EPERM), OpenRefusal::kPermission},
      {std::strerror(EWOULDBLOCK), OpenRefusal::kInUse},  // flock(LOCK_EX|LOCK_NB) held
      {std::strerror(EBUSY), OpenRefusal::kInUse},
      {"busy with another connection", OpenRefusal::kInUse},  // the socket backend
      {kInUseReason, OpenRefusal::kInUse},  // the exclusive lock or connection is taken
      {std::strerror(EIO), OpenRefusal::kOther},
      {"", OpenRefusal::kOther},
  };
  for (const auto& [error, expected] : cases) {
    EXPECT_EQ(ClassifyOpenError(error), expected) << error;
  }
}

TEST_F(StatusTest, FollowsTheProgrammerWithoutAClick) {
  Timing quick;
  quick.monitorPeriodMicros = 20000;
  OpenOnBus(quick);
  EXPECT_EQ(dlg_->connectionStatus().kind, Kind::kAbsent);
  EXPECT_NE(Shown().find("未连接"), std::string::npos) << Shown();
  EXPECT_TRUE(StatusLine()->isVisible());

  // Attached, but this user may not open it: the line names the node and the udev rule.
  bus_->Set({Attached("/dev/hidraw3", false, std::strerror(EACCES))});
  ASSERT_TRUE(WaitForKind(Kind::kNoPermission)) << Shown();
  EXPECT_NE(Shown().find("/dev/hidraw3"), std::string::npos) << Shown();
  EXPECT_NE(Shown().find("udev"), std::string::npos) << Shown();
  EXPECT_NE(StatusLine()->toolTip().toStdString().find("qarvel udev-rules"), std::string::npos);

  // Held by another program (its exclusive lock).
  bus_->Set({Attached("/dev/hidraw3", false, std::strerror(EWOULDBLOCK))});
  ASSERT_TRUE(WaitForKind(Kind::kInUse)) << Shown();
  EXPECT_NE(Shown().find("/dev/hidraw3"), std::string::npos) << Shown();
  EXPECT_NE(Shown().find("其他程序"), std::string::npos) << Shown();

  // Any other reason is shown as the backend gives it.
  bus_->Set({Attached("/dev/hidraw3", false, "Input/output error")});
  ASSERT_TRUE(WaitForKind(Kind::kCannotOpen)) << Shown();
  EXPECT_NE(Shown().find("Input/output error"), std::string::npos) << Shown();

  // Opened by the monitor: node and serial.
  bus_->Set({Attached("/dev/hidraw3", true, "", "QP-0042")}, "/dev/hidraw3");
  ASSERT_TRUE(WaitForKind(Kind::kConnected)) << Shown();
  EXPECT_NE(Shown().find("/dev/hidraw3"), std::string::npos) << Shown();
  EXPECT_NE(Shown().find("QP-0042"), std::string::npos) << Shown();

  // Unplugged: the device reports itself gone and the bus is empty.
  bus_->Set({});
  {
    std::lock_guard<std::mutex> lock(bus_->mutex);
    bus_->opened->Vanish();
  }
  ASSERT_TRUE(WaitForKind(Kind::kAbsent)) << Shown();
  EXPECT_NE(Shown().find("未连接"), std::string::npos) << Shown();
}

// Two users of one programmer: the virtual programmer on its socket serves one connection
// at a time. While another program holds it the line says so; once it lets go, the window
// takes the programmer without a click.
TEST_F(StatusTest, InUseByAnotherProgramUntilItLetsGo) {
  const std::string socket = files_.path() + "/p.sock";
  std::vector<std::string> args = {QP_VIRTUAL_PROGRAMMER_PATH, "--socket", socket};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t server = -1;
  ASSERT_EQ(posix_spawn(&server, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  auto other = MakeSocketHidAccess(socket);
  std::shared_ptr<HidDevice> held;
  const bool connected = WaitUntil([&] {
    held = other->OpenFirst(PROGRAMMER_VENDOR_ID, PROGRAMMER_PRODUCT_ID);
    return held != nullptr;
  });

  if (connected) {
    Timing quick;
    quick.monitorPeriodMicros = 20000;
    Open(quick, false, MakeDeviceChoice("socket:" + socket));
    EXPECT_EQ(dlg_->connectionStatus().kind, Kind::kInUse) << Shown();
    EXPECT_NE(Shown().find("其他程序"), std::string::npos) << Shown();
    EXPECT_NE(Shown().find(socket), std::string::npos) << Shown();

    held.reset();
    EXPECT_TRUE(WaitForKind(Kind::kConnected)) << Shown();
    EXPECT_NE(Shown().find(socket), std::string::npos) << Shown();
    dlg_.reset();
  }
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  ASSERT_TRUE(connected) << "the virtual programmer did not listen at " << socket;
}

TEST_F(StatusTest, VirtualProgrammerUnpluggedAndBack) {
  Open();
  EXPECT_EQ(dlg_->connectionStatus().kind, Kind::kSimulated);
  EXPECT_NE(Shown().find("虚拟"), std::string::npos) << Shown();
  Sim().Unplug();
  ASSERT_TRUE(WaitForKind(Kind::kAbsent)) << Shown();
  Sim().Replug();
  ASSERT_TRUE(WaitForKind(Kind::kSimulated)) << Shown();
}

TEST_F(StatusTest, ACommandWithoutAProgrammerTimesOutAsDocumentedAndTheLineSaysWhy) {
  Timing quick;
  quick.waitLimitPolls = 50;
  OpenOnBus(quick);
  Click(rid::kReadChecksum);
  ASSERT_TRUE(WaitUntil([&] { return !boxes().empty(); }));
  EXPECT_EQ(boxes(), (std::vector<std::string>{"接收返回数据超时！\r\n"}));
  EXPECT_TRUE(LogHas("正在读取校验和...\r\n"));
  EXPECT_EQ(dlg_->connectionStatus().kind, Kind::kAbsent);
  EXPECT_NE(Shown().find("未连接"), std::string::npos) << Shown();
}

TEST_F(StatusTest, TheLineTakesNoDocumentedControlsPlace) {
  Open();
  const QRect line = StatusLine()->geometry();
  for (const int id : {rid::kCancel, rid::kProgress, rid::kPercentLabel, rid::kChecksumLabel,
                       rid::kClearWindow, rid::kInfoWindow}) {
    EXPECT_FALSE(line.intersects(Control(id)->geometry())) << id;
    EXPECT_LT(Control(id)->geometry().bottom(), line.top()) << id;
  }
  EXPECT_LE(line.bottom(), StatusLine()->parentWidget()->height());
  EXPECT_EQ(StatusLine()->focusPolicy(), Qt::NoFocus);
}

}  // namespace
