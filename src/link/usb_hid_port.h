// CUSBHidPort: finds and opens the programmer through HidAccess, keeps trying until it
// is plugged in, re-opens it on arrival, and writes each frame as 65-byte output reports.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/timing.h"
#include "link/hid_access.h"

class CUSBHidPort {
 public:
  CUSBHidPort(std::unique_ptr<HidAccess> access, const Timing& timing);
  virtual ~CUSBHidPort();

  // Discovery: the first present programmer, or nullptr.
  std::shared_ptr<HidDevice> OpenUsbHidDevice();

  // The current device (the documented g_hDevice), held by the caller while it uses it.
  std::shared_ptr<HidDevice> Device() const;
  void SetDevice(std::shared_ptr<HidDevice> device);
  bool HasDevice() const { return Device() != nullptr; }

  // Counts every SetDevice; WaitForDeviceChange sleeps until it differs from seen, the
  // time-out passes, or WakeDeviceWaiters() is called.
  uint64_t DeviceGeneration() const;
  void WaitForDeviceChange(uint64_t seen, int64_t timeoutMicros);
  void WakeDeviceWaiters();

  // Starts the device monitor: retries OpenUsbHidDevice every monitor period until a
  // device is open, then ends. Stopped by StopMonitor() or the destructor.
  void StartMonitor();
  void StopMonitor();

  // Device-change handler for an arrival: re-runs discovery and stores its result,
  // whatever the port held before. The previous device is interrupted so that a read
  // blocked on it returns, and is closed once its last user lets go.
  void OnDeviceArrival();

  // Encodes the message and writes it as output reports; returns 0 in every case.
  // Nothing is written without a device or for an empty message. A full report that
  // fails is written again up to timing.writeAttempts times in all, and not at all once
  // the device reports itself gone, so an unplugged cable never hangs the caller.
  int SendFrame(const uint8_t* message, size_t length);

  // Every output report written and input report read, for --trace (any thread).
  using ReportTap = std::function<void(bool outgoing, const uint8_t* report)>;
  void SetReportTap(ReportTap tap);
  void TapInput(const uint8_t* report);
  void TapOutput(const uint8_t* report);

  HidAccess& access() { return *access_; }
  const Timing& timing() const { return timing_; }

 private:
  void MonitorThreadProc();

  std::unique_ptr<HidAccess> access_;
  Timing timing_;
  mutable std::mutex deviceMutex_;
  std::shared_ptr<HidDevice> device_;
  uint64_t deviceGeneration_ = 0;
  bool wake_ = false;
  mutable std::condition_variable deviceCv_;
  std::mutex discoveryMutex_;
  std::mutex monitorMutex_;
  std::condition_variable monitorCv_;
  bool monitorStop_ = false;
  std::thread monitor_;
  std::mutex tapMutex_;
  ReportTap tap_;
};
