// The operation worker: carries out every operation as its sequence of messages, one
// step per pass, on g_workState. It sleeps while idle and wakes when rung; a wait for a
// response ends early when the acknowledgement arrives.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

#include "core/state.h"
#include "core/thread_start.h"
#include "core/timing.h"
#include "engine/quiet_rule.h"

class CUSBHidPort;
class InfoDisplay;

// What the session knows of the programmer the port has just opened, for the worker.
struct ProgrammerLine {
  // The programmer the worker already served in this session (opened again): what the
  // worker knows of its line and answers still holds.
  bool sameProgrammer = false;
  // An earlier program may have left a request outstanding (it timed out, was killed, or
  // nothing is known): the first request waits for a quiet line.
  bool mayBeBusy = true;
  // The slowest answer an earlier program timed on it; 0 when none.
  int64_t slowestAnswerMicros = 0;
};
// Asked on the worker thread each time the port holds a device it did not hold before
// (generation: the port's DeviceGeneration of that device).
using ProgrammerLineCheck = std::function<ProgrammerLine(uint64_t generation)>;

class OperationWorker {
 public:
  OperationWorker(CUSBHidPort& port, InfoDisplay& dlg, const Timing& timing);
  ~OperationWorker();

  // False when the thread could not be created.
  bool Start(const ThreadStarter& starter = StartSystemThread);
  // Raises g_workerStop, wakes the worker and joins it.
  void Stop();

  // Before Start. Without a check every programmer is new, and the first request of the
  // session waits for a quiet line.
  void SetProgrammerLineCheck(ProgrammerLineCheck check) { lineCheck_ = std::move(check); }
  // After Stop: whether the worker left the line clean, with no request of its own
  // possibly still to be answered (idle, no time-out or stray since the last quiet line).
  bool LeftLineClean() const;
  // The slowest answer known of the programmer served (0: none), for the next program.
  int64_t SlowestAnswerMicros() const { return quiet_.SlowestAnswerMicros(); }
  // While idle: how long the line must stay quiet behind an answer of this programmer.
  int64_t QuietWindowMicros() const { return quiet_.QuietWindowMicros(); }

 private:
  void WorkerThreadProc();
  void Step(uint32_t state);
  // A new operation was handed over: fresh worker-local values, and after a time-out
  // the wait for a quiet line.
  void BeginOperation();
  // A success withdrawn by late evidence (core/state.h) and not told yet: its line in the
  // information window and its box.
  void TellWithdrawnSuccess();
  void Settle();
  // When the port holds a device the worker has not checked: another programmer forgets
  // the answer times, and settles when its line may not be clean.
  void CheckProgrammer();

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
  // Waits until the line has been quiet behind the last answer for the quiet window
  // (QuietRule), so that an answer still on its way (a shifted one, a refusal) is counted
  // before the operation is declared done.
  void ListenForStrays();
  // After a quiet line behind an answer with no stray: the operation ends proven quiet.
  void NoteQuietEnd();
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
  // When the last request went out; what is known of this programmer's answer times.
  int64_t sentMicros_ = 0;
  QuietRule quiet_;
  // The last withdrawn operation told; one withdrawn before this worker is not its own.
  uint32_t withdrawalTold_ = LastWithdrawnOperation();
  ProgrammerLineCheck lineCheck_;
  uint64_t checkedGeneration_ = UINT64_MAX;
  // The last operation ended on a quiet line listened for (at quietEndMicros_): a front-
  // end's request for a settle before the next one is met already, unless input came since.
  bool lastEndQuiet_ = false;
  int64_t quietEndMicros_ = 0;
};
