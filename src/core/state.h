// Operation state shared by the window thread, the worker, the receive thread and the
// device monitor. Every flag, counter and the work state is one 32-bit atomic word:
// the window thread writes the request data first and publishes g_workState last with
// release ordering; readers load it with acquire ordering and then see the whole request.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

enum WorkState : uint32_t {
  WS_IDLE = 0,
  WS_PROGRAM_START = 1,
  WS_PROGRAM_SEND_HEADER = 2,
  WS_PROGRAM_WAIT_HEADER = 3,
  WS_PROGRAM_SEND_INFO = 4,
  WS_PROGRAM_WAIT_INFO = 5,
  WS_PROGRAM_WAIT_BLOCK = 6,
  WS_PROGRAM_SEND_BLOCK = 7,
  WS_PROGRAM_NEXT_BLOCK = 8,
  WS_CHECKSUM_SEND = 9,
  WS_CHECKSUM_WAIT = 10,
  WS_ROLLING_SEND = 11,
  WS_ROLLING_WAIT = 12,
  WS_UPGRADE_SEND_HEADER = 13,
  WS_UPGRADE_WAIT_HEADER = 14,
  WS_UPGRADE_SEND_INFO = 15,
  WS_UPGRADE_WAIT_INFO = 16,
  WS_UPGRADE_SEND_BLOCK = 17,
  WS_UPGRADE_WAIT_BLOCK = 18,
  WS_UPGRADE_NEXT_BLOCK = 19,
  WS_ERASE_SEND = 20,
  WS_ERASE_RUNNING = 21,
  WS_BLANK_SEND = 22,
  WS_BLANK_WAIT = 23,
};

using Flag = std::atomic<uint32_t>;

extern std::atomic<uint32_t> g_workState;
extern Flag g_ackReceived;
extern Flag g_busyOnlineProgram;
extern Flag g_busyOfflineUpdate;
extern Flag g_busyFirmwareUpgrade;
extern Flag g_busyReadChecksum;
extern Flag g_busyReadRollingCode;
extern Flag g_busyErase;
extern Flag g_busyBlankCheck;
extern std::atomic<float> g_eraseStepPercent;
extern std::atomic<int32_t> g_blocksPrepared;
extern std::atomic<int32_t> g_blocksTotal;
extern std::atomic<int32_t> g_blockSeq;
extern std::atomic<const uint8_t*> g_sendCursor;
extern std::atomic<int32_t> g_bytesLeft;
extern Flag g_workerStop;

// The block size of the chip transfer under way, fixed by the command that started it
// (64 with "IAP升级", else 256): ticking a mode box during the transfer changes nothing.
extern std::atomic<int32_t> g_chipBlockSize;

// Whether a request is outstanding: written whole and not yet answered. Responses carry
// no identifier, so this is what ties one to its request.
//   0  none: a response that arrives now belongs to nothing and is dropped;
//   1  outstanding: the port sets it just before the last report of a request goes out;
//   2  taken: the receive thread is handling the response that answers it.
// The receive thread takes it (1 -> 2) for a response and gives it back (2 -> 1) after an
// erase progress response, whose request stays outstanding, or after a response that no
// running operation claims; it clears it (2 -> 0) before it acknowledges or ends the
// operation. The worker takes it back (1 -> 0) when its wait ends without an answer, so
// a late reply can no longer count; it never ends an operation while the value is 2.
inline constexpr uint32_t REQUEST_NONE = 0;
inline constexpr uint32_t REQUEST_OUTSTANDING = 1;
inline constexpr uint32_t REQUEST_TAKEN = 2;
extern std::atomic<uint32_t> g_requestOutstanding;

// Steady-clock time (microseconds) of the last input report read, so that the worker
// can wait for a quiet line before it starts an operation after a time-out.
extern std::atomic<int64_t> g_lastInputMicros;

// Responses that answered no request: one that arrived while nothing was outstanding (a
// duplicate, an extra acknowledgement, a reply shifted by one), or a reply that did not
// have the shape its request expects. Any of them means the stream of answers is out of
// step with the requests, so the operation under way cannot be confirmed. The receive
// thread counts them at any time; the worker clears the count as an operation begins and
// reads it before it declares success. g_strayRefusal keeps the status of the first
// refusal among them (0: none), so that a refusal that arrived out of step is reported
// as the refusal it is.
extern std::atomic<uint32_t> g_strayResponses;
extern std::atomic<uint32_t> g_strayRefusal;
// Counts one stray response with its status (receive thread).
void NoteStrayResponse(uint8_t status);
// Steady-clock time at which the last response that answered a request was taken.
extern std::atomic<int64_t> g_lastAnswerMicros;
// Set by a front-end: the next operation waits for a quiet line before its first request
// (as after a time-out), e.g. before reading back what was just written. The worker skips
// it when the operation before ended on a quiet line it listened for and nothing has come
// since: that quietness is proven already.
extern Flag g_settleBeforeNext;

// Late evidence. A success stays open to withdrawal from its RecordOutcome until the next
// operation's first request: a stray response counted meanwhile (NoteStrayResponse, or one
// counted while the success was being recorded) withdraws it with a kWithdrawn event.
// The worker closes the window before the next operation's first request.
void CloseLateEvidence();
// The last operation whose success was withdrawn (0: none since the state was reset).
uint32_t LastWithdrawnOperation();
int64_t SteadyMicros();

inline constexpr int REQUEST_HEADER_SIZE = 100;
inline constexpr int INFO_RECORD_SIZE = 39;
inline constexpr int BLOCK_BUFFER_SIZE = 2000;
extern uint8_t g_requestHeader[REQUEST_HEADER_SIZE];
extern uint8_t g_infoRecord[INFO_RECORD_SIZE];
extern uint8_t g_blockBuffer[BLOCK_BUFFER_SIZE];

// How an operation ended, for front-ends that must not parse texts.
enum class OperationOutcome : uint32_t {
  kNone = 0,          // nothing has ended since the last start
  kSucceeded = 1,     // reached its documented success
  kRefused = 2,       // the programmer answered with a failure status
  kTimedOut = 3,      // no response within the wait limit (or the erase watchdog)
  kIncomplete = 4,    // every block was acknowledged but the progress stayed below 100 %
                      // (the block size changed during the transfer), so no success line
  kDisconnected = 5,  // the programmer was unplugged (or its connection lost) meanwhile
  kOutOfStep = 6,     // the programmer's answers did not match the requests one to one
                      // (an extra, shifted or ill-shaped answer) and none was a refusal
};
extern std::atomic<uint32_t> g_lastOutcome;
// The word records give an outcome: "ok", "refused by programmer", "no answer", ...
const char* OutcomeWord(OperationOutcome outcome);

// Publishes a new work state (release) and wakes the worker.
void SetWorkState(uint32_t state);
inline uint32_t GetWorkState() {
  return g_workState.load(std::memory_order_acquire);
}
inline bool IsIdle() {
  return GetWorkState() == WS_IDLE;
}

// Sets or clears the acknowledgement and wakes the worker.
void SetAck(uint32_t value);

// Records how the running operation ended; wakes waiters. Front-ends wait for the work
// state to be idle and an outcome to be recorded. kNone starts the record of a new
// operation (the window thread, as it hands one over): outcomes recorded afterwards for
// an earlier operation are ignored.
void SetOutcome(OperationOutcome outcome);

// The operation whose outcome is being recorded: a new number for every SetOutcome(kNone).
uint32_t CurrentOperation();
// Records the outcome of that operation, unless a newer one has started since; each
// operation's outcome is decided by whichever thread ends it. status: the programmer's
// status byte of a refusal. Published as an kEnded event (core/operation_events.h).
void RecordOutcome(uint32_t operation, OperationOutcome outcome,
                   std::optional<uint8_t> status = std::nullopt);

// The worker's wake-up. Ring() is called on every change of g_workState or
// g_ackReceived; WaitForRing sleeps until rung or the time-out passes and returns at
// once when a ring arrived since the caller's last wait.
void RingWorker();
void WaitForRing(int64_t timeoutMicros);

// For front-ends and tests waiting for an operation to end: a count of the changes
// that can end one (an outcome recorded, the work state set to idle), and a wait until
// it differs from seen or the time-out passes. Kept apart from the worker's wake-up so
// that acknowledgements and progress wake nobody but the worker.
uint64_t EndChangeCount();
void WaitForEndChange(uint64_t seen, int64_t timeoutMicros);

// Moves the work state from expected to next only if no other thread changed it
// meanwhile (the receive thread may have ended the operation); wakes the worker.
bool AdvanceWorkState(uint32_t expected, uint32_t next);

// Puts the whole operation state back to its start values (tests only).
void ResetOperationState();
