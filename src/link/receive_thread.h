// The receive thread: reads the programmer's input reports, feeds them to the frame
// decoder and hands each accepted response to the running operation, which it
// recognises by the busy flags. A response counts only while a request is outstanding
// (g_requestOutstanding); any other, and a value reply of the wrong shape, is counted as
// a stray (g_strayResponses), which the worker reads before it declares success.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "core/thread_start.h"
#include "core/timing.h"
#include "link/hid_access.h"

class CUSBHidPort;
class InfoDisplay;

extern uint8_t g_inReport[HID_REPORT_SIZE];

// The last value reply taken (read checksum, rolling code, blank check), copied before the
// acknowledgement is set: the worker shows it once the line has stayed quiet behind it.
inline constexpr uint32_t REPLY_FRAME_SIZE = 64;
extern uint8_t g_replyFrame[REPLY_FRAME_SIZE];
extern std::atomic<uint32_t> g_replyCount;

class ReceiveThread {
 public:
  ReceiveThread(CUSBHidPort& port, InfoDisplay& dlg, const Timing& timing);
  ~ReceiveThread();

  // False when the thread could not be created.
  bool Start(const ThreadStarter& starter = StartSystemThread);
  // Ends the loop: interrupts a blocked read and joins.
  void Stop();

  // One pass of the loop over a report already read (count = bytes read, 0 for an empty
  // read); exposed so that tests and the fuzzer can drive the dispatch without a device.
  void HandleReport(const uint8_t* report, int count);

 private:
  void ReceiveThreadProc();
  // HandleReport, reading further reports from device (may be null) before a response
  // that ends a wait is handled.
  void HandleReportFrom(HidDevice* device, const uint8_t* report, int count);
  // Reads and handles the reports the device already holds (each is dropped: nothing is
  // outstanding while a response is being handled).
  void Drain(HidDevice& device);
  // Whether the response in the receive buffer is erase progress after which the erase
  // request stays outstanding.
  bool IsErasePartProgress() const;
  void DispatchFrame();
  // The response answered the request: the worker goes on.
  void Acknowledge();
  // The receive thread ends the operation in work state `state` (compare-and-swap, so
  // that an operation started since is left alone).
  void EndOperation(uint32_t state);
  void DispatchEraseResponse(uint32_t operation, uint32_t state);
  void PauseEmptyRead();
  void IdleWithoutDevice(uint64_t generation);
  // Counts one empty read; on the 101st clears the three reply flags and returns true.
  bool CountEmptyRead();

  CUSBHidPort& port_;
  InfoDisplay& dlg_;
  Timing timing_;
  uint16_t idleCounter_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex pauseMutex_;
  std::condition_variable pauseCv_;
  std::thread thread_;
};
