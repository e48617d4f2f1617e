// The operation worker: carries out every operation as its sequence of messages, one
// step per pass, on g_workState. It sleeps while idle and wakes when rung; a wait for a
// response ends early when the acknowledgement arrives.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "core/state.h"
#include "core/thread_start.h"
#include "core/timing.h"

class CUSBHidPort;
class InfoDisplay;

class OperationWorker {
 public:
  OperationWorker(CUSBHidPort& port, InfoDisplay& dlg, const Timing& timing);
  ~OperationWorker();

  // False when the thread could not be created.
  bool Start(const ThreadStarter& starter = StartSystemThread);
  // Raises g_workerStop, wakes the worker and joins it.
  void Stop();

 private:
  void WorkerThreadProc();
  void Step(uint32_t state);
  // A new operation was handed over: fresh worker-local values, and after a time-out
  // the wait for a quiet line.
  void BeginOperation();
  void Settle();

  // Consumes the acknowledgement when it is there; otherwise one wait poll, which may
  // end the operation by the time-out or the loss of the device. Returns whether the
  // acknowledgement was consumed.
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
  // Takes the outstanding request back so that no reply can count for it any more.
  // False while the receive thread is handling its response: that one acknowledges or
  // ends the operation, and the worker must wait for it.
  bool TakeRequestBack();
  // Ends the operation in `state` without its answer: time-out box (with the
  // disconnection line when the programmer is gone), the operation's busy flags cleared,
  // idle, outcome. Does nothing (and waits a poll) while a response is being handled.
  void Abandon(uint32_t state, OperationOutcome how);
  int64_t EraseDeadlineMicros() const;
  // The answers of the operation are out of step with its requests (a stray was counted).
  static bool OutOfStep();
  // Waits until the line has been quiet behind the last answer for the tail time, so that
  // an answer still on its way (a shifted one, a refusal) is counted before the operation
  // is declared done.
  void ListenForStrays();
  // Ends the operation in `state` whose answers were out of step, after listening: the
  // refusal row when a refusal was among them, else the out-of-step line and box.
  void EndOutOfStep(uint32_t state);
  // After an answer in the middle of a transfer: on to `next`, or the end when the answers
  // are out of step (a transfer stops at the first sign).
  void GoOnUnlessOutOfStep(uint32_t state, uint32_t next);
  // After the answer to a block: the next block, or after the last one a quiet line and
  // then `complete`, unless the answers are out of step.
  void AfterBlockAnswer(uint32_t state, bool last, uint32_t next,
                        void (OperationWorker::*complete)());
  // After the answer that ends a value request: listens, then shows the value or ends out
  // of step.
  void CompleteValueRequest(uint32_t state);

  CUSBHidPort& port_;
  InfoDisplay& dlg_;
  Timing timing_;
  std::thread thread_;
  // Worker-local values.
  uint32_t operation_ = 0;  // the operation being carried out (see CurrentOperation)
  bool requestMarked_ = false;
  bool waiting_ = false;
  std::chrono::steady_clock::time_point waitStart_{};
  bool chipLastBlock_ = false;
  bool firmwareLastBlock_ = false;
  int chipBlockSize_ = 256;
  std::chrono::steady_clock::time_point eraseLastProgress_{};
  std::chrono::steady_clock::time_point eraseEnd_{};
  bool settlePending_ = false;
  int64_t settleFromMicros_ = 0;
  // When the last request went out, and the slowest answer of this operation so far.
  int64_t sentMicros_ = 0;
  int64_t slowestAnswerMicros_ = 0;
};
