// The hidapi backend's open programmer, with hidapi's calls replaced: one process per
// programmer (its lock), writes that fail without the device being gone are tried
// again within the time limit, and reading never calls into hidapi, so that hidapi is
// only ever entered by one thread at a time.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <thread>

#include "link/hidapi_device.h"
#include "support/temp_dir.h"

namespace {

// What the replaced hidapi does and saw. One test at a time uses it.
struct FakeHidapi {
  std::deque<int> writeErrors;  // errno of each failing write before the writes succeed
  int writeResult = HID_REPORT_SIZE;
  int writes = 0;
  int closes = 0;
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
};
FakeHidapi g_fake;
int g_handle;

void Enter() {
  const int now = ++g_fake.inside;
  int seen = g_fake.mostInside.load();
  while (now > seen && !g_fake.mostInside.compare_exchange_weak(seen, now)) {
  }
}

const HidapiCalls kFakeCalls = {
    [](const char*) { return reinterpret_cast<hid_device*>(&g_handle); },
    [](hid_device*, const unsigned char*, size_t) {
      Enter();
      ++g_fake.writes;
      int result = g_fake.writeResult;
      if (!g_fake.writeErrors.empty()) {
        errno = g_fake.writeErrors.front();
        g_fake.writeErrors.pop_front();
        result = -1;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      --g_fake.inside;
      return result;
    },
    [](hid_device*) { ++g_fake.closes; },
};

void ResetFake() {
  g_fake.writeErrors.clear();
  g_fake.writeResult = HID_REPORT_SIZE;
  g_fake.writes = g_fake.closes = 0;
  g_fake.inside = g_fake.mostInside = 0;
}

class HidapiDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetFake();
    // A FIFO stands in for the hidraw node: it can be opened, locked, read and written.
    node = dir.path() + "/hidraw0";
    ASSERT_EQ(mkfifo(node.c_str(), 0600), 0);
  }

  std::shared_ptr<HidDevice> Open(std::string* failure) {
    return OpenHidrawProgrammer(node, kFakeCalls, failure);
  }

  TempDir dir;
  std::string node;
  uint8_t report[HID_REPORT_SIZE] = {0, 0x3F};
};

TEST_F(HidapiDeviceTest, OneProgrammerOneUser) {
  std::string failure;
  auto first = Open(&failure);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(HidrawHeldHere(node));

  // A second user, here in this process, is told at once.
  auto second = Open(&failure);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(failure, "in use by another program");

  // And in another process.
  const pid_t child = fork();
  if (child == 0) {
    std::string why;
    const bool refused = OpenHidrawProgrammer(node, kFakeCalls, &why) == nullptr &&
                         why == "in use by another program";
    _exit(refused ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Closed, it is free again.
  first.reset();
  EXPECT_EQ(g_fake.closes, 1);
  EXPECT_FALSE(HidrawHeldHere(node));
  EXPECT_NE(Open(&failure), nullptr);
  EXPECT_EQ(failure, "");
}

TEST_F(HidapiDeviceTest, WritesAreTriedAgainUnlessTheDeviceIsGone) {
  struct Case {
    const char* name;
    std::deque<int> errors;
    int result;  // of a write that does not fail
    int timeoutMs;
    int expected;
    bool gone;
    int writes;  // -1: at least two
  };
  const Case cases[] = {
      {"busy twice, then written",
       {EAGAIN, EINTR},
       HID_REPORT_SIZE,
       1000,
       HID_REPORT_SIZE,
       false,
       3},
      {"transfer error, then written", {EIO}, HID_REPORT_SIZE, 1000, HID_REPORT_SIZE, false, 2},
      {"unplugged", {ENODEV}, HID_REPORT_SIZE, 1000, -1, true, 1},
      {"short writes until the limit", {}, 10, 20, 0, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetFake();
    std::string failure;
    auto device = Open(&failure);
    ASSERT_NE(device, nullptr);
    g_fake.writeErrors = c.errors;
    g_fake.writeResult = c.result;
    EXPECT_EQ(device->Write(report, c.timeoutMs), c.expected);
    EXPECT_EQ(device->IsGone(), c.gone);
    if (c.writes >= 0) {
      EXPECT_EQ(g_fake.writes, c.writes);
    } else {
      EXPECT_GE(g_fake.writes, 2);
    }
  }
}

TEST_F(HidapiDeviceTest, ReadsComeFromTheNodeWithoutEnteringHidapi) {
  std::string failure;
  auto device = Open(&failure);
  ASSERT_NE(device, nullptr);
  const int peer = open(node.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(peer, 0);
  uint8_t in[HID_REPORT_SIZE];
  EXPECT_EQ(device->Poll(in), 0);  // nothing waiting

  // A reader blocked in Read while the writer writes: hidapi sees one caller at a time.
  std::atomic<int> got{-2};
  std::thread reader([&] { got = device->Read(in); });
  for (int i = 0; i < 200; ++i) ASSERT_EQ(device->Write(report, 1000), HID_REPORT_SIZE);
  EXPECT_EQ(g_fake.mostInside.load(), 1);

  // An input report of 64 bytes (hidraw leaves out the report id) is handed up with 0 in
  // front.
  uint8_t input[HID_REPORT_SIZE - 1];
  for (int i = 0; i < HID_REPORT_SIZE - 1; ++i) input[i] = static_cast<uint8_t>(i + 1);
  ASSERT_EQ(write(peer, input, sizeof input), static_cast<ssize_t>(sizeof input));
  reader.join();
  ASSERT_EQ(got.load(), HID_REPORT_SIZE);
  EXPECT_EQ(in[0], 0);
  EXPECT_EQ(std::memcmp(in + 1, input, sizeof input), 0);

  // One already waiting is taken without waiting.
  ASSERT_EQ(write(peer, input, sizeof input), static_cast<ssize_t>(sizeof input));
  EXPECT_EQ(device->Poll(in), HID_REPORT_SIZE);
  EXPECT_EQ(in[1], 1);

  // Interrupt ends a blocked read, and every later one.
  std::thread blocked([&] { got = device->Read(in); });
  device->Interrupt();
  blocked.join();
  EXPECT_EQ(got.load(), 0);
  EXPECT_EQ(device->Read(in), 0);
  close(peer);
}

}  // namespace
