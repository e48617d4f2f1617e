// The receive thread: reads the programmer's input reports, feeds them to the frame
// decoder and hands each accepted response to the running operation, which it
// recognises by the busy flags.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "core/timing.h"
#include "link/hid_access.h"

class CUSBHidPort;
class DialogSurface;

extern uint8_t g_inReport[HID_REPORT_SIZE];

class ReceiveThread {
 public:
  ReceiveThread(CUSBHidPort& port, DialogSurface& dlg, const Timing& timing);
  ~ReceiveThread();

  void Start();
  // Ends the loop: interrupts a blocked read and joins.
  void Stop();

  // One pass of the loop over a report already read (count = bytes read, 0 for an empty
  // read); exposed so that tests and the fuzzer can drive the dispatch without a device.
  void HandleReport(const uint8_t* report, int count);

 private:
  void ReceiveThreadProc();
  void DispatchFrame();
  void ShowChecksumReply();
  void ShowRollingCodeReply();
  void ShowEraseProgress();
  void PauseEmptyRead();
  void IdleWithoutDevice(uint64_t generation);
  // Counts one empty read; on the 101st clears the three reply flags and returns true.
  bool CountEmptyRead();

  CUSBHidPort& port_;
  DialogSurface& dlg_;
  Timing timing_;
  uint16_t idleCounter_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex pauseMutex_;
  std::condition_variable pauseCv_;
  std::thread thread_;
};
