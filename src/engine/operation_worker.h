// The operation worker: carries out every operation as its sequence of messages, one
// step per pass, on g_workState. It sleeps while idle and wakes when rung; a wait for a
// response ends early when the acknowledgement arrives.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "core/timing.h"

class CUSBHidPort;
class DialogSurface;

class OperationWorker {
 public:
  OperationWorker(CUSBHidPort& port, DialogSurface& dlg, const Timing& timing);
  ~OperationWorker();

  void Start();
  // Raises g_workerStop, wakes the worker and joins it.
  void Stop();

 private:
  void WorkerThreadProc();
  void Step(uint32_t state);

  // Consumes the acknowledgement when it is there; otherwise one wait poll, which may
  // end the operation by the time-out. Returns whether the acknowledgement was consumed.
  bool TakeAckOrWait(uint32_t state);
  void ResetWait();
  // Moves the work state from state to next and, only if that succeeded, sends the
  // message and starts a fresh wait. False when the operation was ended meanwhile.
  bool SendStep(uint32_t state, uint32_t next, const uint8_t* message, size_t length);
  void Pause(int64_t micros);
  void PrepareBlock(uint8_t kind, int blockSize, bool& lastMark);
  void ReportProgress();
  int ProgressPercent() const;
  void CompleteChipTransfer();
  void CompleteUpgrade();
  void TimeOut(uint32_t state, bool clearEraseBusy);
  int ChipBlockSize();

  CUSBHidPort& port_;
  DialogSurface& dlg_;
  Timing timing_;
  std::thread thread_;
  // Worker-local values.
  bool waiting_ = false;
  std::chrono::steady_clock::time_point waitStart_{};
  bool chipLastBlock_ = false;
  bool firmwareLastBlock_ = false;
  std::chrono::steady_clock::time_point eraseLastProgress_{};
};
