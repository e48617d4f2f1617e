// The Windows HID device's overlapped I/O, with a message-mode named pipe standing in for
// the programmer (one 65-byte message is one report): reports both ways, a write bounded
// by its time limit, a blocked read ended by Interrupt(), and a vanished device.
#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <string>
#include <thread>

#include "link/hid_access.h"
#include "link/hid_win32.h"

namespace {

using Report = std::array<uint8_t, HID_REPORT_SIZE>;

class PipeDevice : public ::testing::Test {
 protected:
  // inBuffer: what the pipe holds towards the programmer's side before a write must wait.
  void Open(DWORD inBuffer) {
    static std::atomic<int> serial{0};
    const std::wstring name = L"\\\\.\\pipe\\qarvel-hid-test-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(serial++);
    server_ = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                               PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1,
                               HID_REPORT_SIZE * 4, inBuffer, 0, nullptr);
    ASSERT_NE(server_, INVALID_HANDLE_VALUE);
    const HANDLE client = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    device_ = MakeWindowsHidDevice(client, "pipe");
  }
  void TearDown() override {
    device_.reset();
    if (server_ != INVALID_HANDLE_VALUE) CloseHandle(server_);
  }

  // The programmer's side: blocking calls on an overlapped handle, through an event.
  bool ServerWrite(const Report& r) {
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD n = 0;
    BOOL ok = WriteFile(server_, r.data(), HID_REPORT_SIZE, &n, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(server_, &ov, &n, TRUE);
    CloseHandle(ov.hEvent);
    return ok && n == HID_REPORT_SIZE;
  }
  bool ServerRead(Report& r) {
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD n = 0;
    BOOL ok = ReadFile(server_, r.data(), HID_REPORT_SIZE, &n, &ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(server_, &ov, &n, TRUE);
    CloseHandle(ov.hEvent);
    return ok && n == HID_REPORT_SIZE;
  }

  HANDLE server_ = INVALID_HANDLE_VALUE;
  std::shared_ptr<HidDevice> device_;
};

Report Pattern(uint8_t seed) {
  Report r{};
  r[1] = 0x3F;
  for (int i = 2; i < HID_REPORT_SIZE; ++i) r[i] = static_cast<uint8_t>(seed + i);
  return r;
}

TEST_F(PipeDevice, ReportsTravelWholeBothWays) {
  Open(HID_REPORT_SIZE * 4);
  const Report out = Pattern(1);
  EXPECT_EQ(device_->Write(out.data(), 1000), HID_REPORT_SIZE);
  Report got{};
  ASSERT_TRUE(ServerRead(got));
  EXPECT_EQ(got, out);

  const Report in = Pattern(7);
  ASSERT_TRUE(ServerWrite(in));
  Report read{};
  EXPECT_EQ(device_->Read(read.data()), HID_REPORT_SIZE);
  EXPECT_EQ(read, in);
  EXPECT_FALSE(device_->IsGone());
}

TEST_F(PipeDevice, InterruptEndsABlockedReadAndEveryLaterOne) {
  Open(HID_REPORT_SIZE * 4);
  std::atomic<int> result{-2};
  std::thread reader([&] {
    Report r{};
    result = device_->Read(r.data());  // nothing comes: blocks until interrupted
  });
  device_->Interrupt();
  reader.join();
  EXPECT_EQ(result.load(), 0);
  Report r{};
  EXPECT_EQ(device_->Read(r.data()), 0);
  EXPECT_FALSE(device_->IsGone());
}

TEST_F(PipeDevice, AWriteNobodyTakesEndsAtItsTimeLimitWithoutFailing) {
  Open(0);  // no room: a write completes only when the other side reads
  const Report out = Pattern(3);
  int first = -2;
  // Some systems give a pipe a little room all the same; the first writes may go out.
  for (int i = 0; i < 8 && (first = device_->Write(out.data(), 50)) == HID_REPORT_SIZE; ++i) {
  }
  EXPECT_EQ(first, 0);  // not sent within the limit: written again by the port
  EXPECT_FALSE(device_->IsGone());
}

TEST_F(PipeDevice, AVanishedDeviceFailsTheRead) {
  Open(HID_REPORT_SIZE * 4);
  CloseHandle(server_);
  server_ = INVALID_HANDLE_VALUE;
  Report r{};
  EXPECT_EQ(device_->Read(r.data()), -1);
  EXPECT_TRUE(device_->IsGone());
  EXPECT_EQ(device_->Write(r.data(), 1000), -1);  // a gone device is not written to
}

}  // namespace
