/*
 * Holds the state the threads share and the primitives that change it. SetWorkState,
 * AdvanceWorkState and SetAck ring the worker; a recorded outcome, a withdrawal or a return to
 * idle also raises a counter that front-ends wait on. An operation gets its number from
 * SetOutcome(kNone) and ends with RecordOutcome under that number. Its success then stays open
 * until CloseLateEvidence closes it or a stray response withdraws it.
 */
#include "core/state.h"

#include "core/operation_events.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

std::atomic<uint32_t> g_workState{WS_IDLE};
Flag g_ackReceived{0};
Flag g_busyOnlineProgram{0};
Flag g_busyOfflineUpdate{0};
Flag g_busyFirmwareUpgrade{0};
Flag g_busyReadChecksum{0};
Flag g_busyReadRollingCode{0};
Flag g_busyErase{0};
Flag g_busyBlankCheck{0};
std::atomic<float> g_eraseStepPercent{0.0f};
std::atomic<int32_t> g_blocksPrepared{0};
std::atomic<int32_t> g_blocksTotal{0};
std::atomic<int32_t> g_blockSeq{0};
std::atomic<const uint8_t*> g_sendCursor{nullptr};
std::atomic<int32_t> g_bytesLeft{0};
Flag g_workerStop{0};
std::atomic<int32_t> g_chipBlockSize{256};
std::atomic<uint32_t> g_requestOutstanding{REQUEST_NONE};
std::atomic<int64_t> g_lastInputMicros{0};
std::atomic<uint32_t> g_strayResponses{0};
std::atomic<uint32_t> g_strayRefusal{0};
std::atomic<int64_t> g_lastAnswerMicros{0};
Flag g_settleBeforeNext{0};
std::atomic<uint32_t> g_lastOutcome{0};

uint8_t g_requestHeader[REQUEST_HEADER_SIZE];
uint8_t g_infoRecord[INFO_RECORD_SIZE];
uint8_t g_blockBuffer[BLOCK_BUFFER_SIZE];

namespace {
std::mutex g_ringMutex;
std::condition_variable g_ringCv;
// Stays set until a wait consumes it, so a ring that comes before the worker sleeps is not lost.
bool g_rung = false;
std::mutex g_endMutex;
std::condition_variable g_endCv;
// A count rather than a flag: several waiters can compare it with the value each has seen, and
// none uses up a change another still waits for.
uint64_t g_endChanges = 0;
std::mutex g_outcomeMutex;
// Written under g_outcomeMutex; read without it by the worker on every pass.
std::atomic<uint32_t> g_operation{0};
// The operation whose success may still be withdrawn (0: none), and the last withdrawn.
std::atomic<uint32_t> g_openSuccess{0};
std::atomic<uint32_t> g_lastWithdrawn{0};

void NoteEndChange() {
  {
    std::lock_guard<std::mutex> lock(g_endMutex);
    ++g_endChanges;
  }
  g_endCv.notify_all();
}
}  // namespace

// Withdraws the open success, once. The stray count is raised before the open success is
// read, and the success is opened before the count is read (both sequentially consistent):
// a stray that arrives while a success is recorded is seen by one side or the other.
static void WithdrawOpenSuccess() {
  // The exchange hands the number to one caller alone, so two threads that both see the stray
  // publish a single withdrawal.
  const uint32_t operation = g_openSuccess.exchange(0);
  if (operation == 0) return;
  const uint32_t refusal = g_strayRefusal.load();
  SuccessWithdrawal withdrawn;
  withdrawn.operation = operation;
  // A first refusal with status 5 gives kRefused and status 5; without a refusal the event says
  // kOutOfStep and carries no status.
  withdrawn.outcome = refusal != 0 ? OperationOutcome::kRefused : OperationOutcome::kOutOfStep;
  withdrawn.hasStatus = refusal != 0;
  withdrawn.status = static_cast<uint8_t>(refusal);
  {
    std::lock_guard<std::mutex> lock(g_outcomeMutex);
    // g_lastOutcome keeps kSucceeded, so a withdrawal shows only here and in the event. It is
    // stored before the waiters are woken, who can then read it.
    g_lastWithdrawn.store(operation);
    PublishWithdrawal(withdrawn);
  }
  NoteEndChange();
}

void NoteStrayResponse(uint8_t status) {
  if (status != 0) {
    uint32_t none = 0;
    // Takes effect only while the value is still 0: statuses 3 and then 7 leave 3. It comes before
    // the count is raised, so a thread that sees this stray counted also finds its refusal.
    g_strayRefusal.compare_exchange_strong(none, status, std::memory_order_acq_rel);
  }
  g_strayResponses.fetch_add(1);
  if (g_openSuccess.load() != 0) WithdrawOpenSuccess();
  RingWorker();
}

void CloseLateEvidence() {
  g_openSuccess.store(0);
}

uint32_t LastWithdrawnOperation() {
  return g_lastWithdrawn.load();
}

void RingWorker() {
  {
    std::lock_guard<std::mutex> lock(g_ringMutex);
    g_rung = true;
  }
  g_ringCv.notify_one();
}

uint64_t EndChangeCount() {
  std::lock_guard<std::mutex> lock(g_endMutex);
  return g_endChanges;
}

// Read EndChangeCount first, then check the state, then wait with that count: a change between the
// check and the wait makes this return at once.
void WaitForEndChange(uint64_t seen, int64_t timeoutMicros) {
  std::unique_lock<std::mutex> lock(g_endMutex);
  g_endCv.wait_for(lock, std::chrono::microseconds(timeoutMicros),
                   [seen] { return g_endChanges != seen; });
}

bool AdvanceWorkState(uint32_t expected, uint32_t next) {
  const bool moved = g_workState.compare_exchange_strong(expected, next, std::memory_order_acq_rel,
                                                         std::memory_order_acquire);
  if (moved) RingWorker();
  if (moved && next == WS_IDLE) NoteEndChange();
  return moved;
}

void WaitForRing(int64_t timeoutMicros) {
  std::unique_lock<std::mutex> lock(g_ringMutex);
  // A time-out of zero or less does not sleep, yet still consumes a pending ring below.
  if (!g_rung && timeoutMicros > 0)
    g_ringCv.wait_for(lock, std::chrono::microseconds(timeoutMicros), [] { return g_rung; });
  g_rung = false;
}

void SetWorkState(uint32_t state) {
  g_workState.store(state, std::memory_order_release);
  RingWorker();
  if (state == WS_IDLE) NoteEndChange();
}

void SetAck(uint32_t value) {
  g_ackReceived.store(value, std::memory_order_release);
  RingWorker();
}

int64_t SteadyMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SetOutcome(OperationOutcome outcome) {
  {
    std::lock_guard<std::mutex> lock(g_outcomeMutex);
    if (outcome == OperationOutcome::kNone) {
      OperationEvent started;
      started.kind = OperationEventKind::kStarted;
      // fetch_add returns the old number, so the first operation is 1 and 0 stays free to mean
      // none.
      started.operation = g_operation.fetch_add(1, std::memory_order_acq_rel) + 1;
      PublishOperationEvent(started);
    }
    g_lastOutcome.store(static_cast<uint32_t>(outcome), std::memory_order_release);
  }
  NoteEndChange();
}

uint32_t CurrentOperation() {
  return g_operation.load(std::memory_order_acquire);
}

void RecordOutcome(uint32_t operation, OperationOutcome outcome, std::optional<uint8_t> status) {
  {
    std::lock_guard<std::mutex> lock(g_outcomeMutex);
    // Once operation 5 has started, a late outcome for 4 is dropped. SetOutcome raises the number
    // under the same mutex, so no new operation can start between this check and the store.
    if (operation != g_operation.load()) return;
    // Published before the outcome is stored: whoever sees the outcome has seen this.
    OperationEvent ended;
    ended.kind = OperationEventKind::kEnded;
    ended.operation = operation;
    ended.outcome = outcome;
    ended.hasStatus = status.has_value();
    ended.status = status.value_or(0);
    PublishOperationEvent(ended);
    g_lastOutcome.store(static_cast<uint32_t>(outcome), std::memory_order_release);
    if (outcome == OperationOutcome::kSucceeded) g_openSuccess.store(operation);
  }
  NoteEndChange();
  // Whoever declared the success found no stray before it; one counted since withdraws it.
  if (outcome == OperationOutcome::kSucceeded && g_strayResponses.load() != 0)
    WithdrawOpenSuccess();
}

// Leaves g_operation and g_endChanges alone: operation numbers go on rising across resets, and a
// count taken earlier stays comparable. Nobody is woken, and the plain buffers are cleared without
// a lock, so no other thread may be using the state.
void ResetOperationState() {
  g_workState.store(WS_IDLE);
  for (Flag* f : {&g_ackReceived, &g_busyOnlineProgram, &g_busyOfflineUpdate,
                  &g_busyFirmwareUpgrade, &g_busyReadChecksum, &g_busyReadRollingCode, &g_busyErase,
                  &g_busyBlankCheck, &g_workerStop})
    f->store(0);
  g_eraseStepPercent.store(0.0f);
  g_blocksPrepared.store(0);
  g_blocksTotal.store(0);
  g_blockSeq.store(0);
  g_sendCursor.store(nullptr);
  g_bytesLeft.store(0);
  g_chipBlockSize.store(256);
  g_requestOutstanding.store(REQUEST_NONE);
  g_lastInputMicros.store(0);
  g_strayResponses.store(0);
  g_strayRefusal.store(0);
  g_lastAnswerMicros.store(0);
  g_settleBeforeNext.store(0);
  g_lastOutcome.store(0);
  g_openSuccess.store(0);
  g_lastWithdrawn.store(0);
  std::memset(g_requestHeader, 0, sizeof g_requestHeader);
  std::memset(g_infoRecord, 0, sizeof g_infoRecord);
  std::memset(g_blockBuffer, 0, sizeof g_blockBuffer);
  std::lock_guard<std::mutex> lock(g_ringMutex);
  g_rung = false;
}

const char* OutcomeWord(OperationOutcome outcome) {
  switch (outcome) {
    case OperationOutcome::kSucceeded:
      return "ok";
    case OperationOutcome::kRefused:
      return "refused by programmer";
    case OperationOutcome::kTimedOut:
      return "no answer";
    case OperationOutcome::kIncomplete:
      return "incomplete";
    case OperationOutcome::kDisconnected:
      return "programmer disconnected";
    case OperationOutcome::kOutOfStep:
      return "out of step";
    case OperationOutcome::kNone:
      // Leaves the switch for the shared fallback, which also answers values outside the enum.
      break;
  }
  return "unknown";
}
