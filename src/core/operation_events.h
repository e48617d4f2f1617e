// What the receive thread, the worker and the image loaders find out, as data: an
// operation handed over, its progress, a value the programmer gave, the checksum of a
// loaded image, and how the operation ended (with the programmer's status when it
// refused). The window shows these as its documented lines; front-ends that need the
// values or the outcome (the command line's record and verify) subscribe here instead
// of reading any display text back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/state.h"

enum class OperationEventKind : uint8_t {
  kStarted,          // a command handed an operation to the worker
  kProgress,         // percent
  kChecksumRead,     // checksum: the chip's, as the programmer computed it
  kRollingCodeRead,  // rollingCode: the 32-bit value the programmer sent
  kBlankRead,        // blank: whether the chip is blank
  kImageChecksum,    // checksum: of the image just loaded (the label's value)
  kEnded,            // outcome; status when the programmer refused
};

struct OperationEvent {
  OperationEventKind kind = OperationEventKind::kStarted;
  uint32_t operation = 0;  // the number of the operation it belongs to (CurrentOperation)
  int percent = 0;
  uint16_t checksum = 0;
  uint32_t rollingCode = 0;
  bool blank = false;
  OperationOutcome outcome = OperationOutcome::kNone;
  bool hasStatus = false;
  uint8_t status = 0;
};

// A value's digits as the window shows them: `bytes` bytes of value, the most
// significant first, each as two upper-case hex digits and a space ("9D D6 ").
std::string ShownDigits(uint32_t value, int bytes);

using OperationEventListener = std::function<void(const OperationEvent&)>;

// Listeners are called on the publishing thread (window, worker or receiver), in the
// order published, before the outcome of an operation is visible to WaitForOutcome: a
// front-end that saw the outcome has seen every event of that operation. A listener must
// return quickly and must not publish. Returns a handle for Unsubscribe.
int SubscribeOperationEvents(OperationEventListener listener);
void UnsubscribeOperationEvents(int handle);
void PublishOperationEvent(const OperationEvent& event);

// Late evidence. After an operation ended with kSucceeded, and before the next operation's
// first request (or the session's end), the programmer sent an answer no request was
// waiting for: the success is not proven. A withdrawal of that operation follows its
// kEnded event: outcome kRefused with the status when a refusal was among those answers,
// else kOutOfStep ("out of step after success"). Once per operation, on the receive thread
// (or on the thread that recorded the success, when the answer came while it did), to
// listeners of their own: a front-end amends what it recorded and says so.
struct SuccessWithdrawal {
  uint32_t operation = 0;  // the operation whose success is withdrawn
  OperationOutcome outcome = OperationOutcome::kOutOfStep;
  bool hasStatus = false;
  uint8_t status = 0;
};
// The record's result word of an operation whose success was withdrawn: OutcomeWord's
// "refused by programmer" for a refusal, else "out of step after success".
const char* WithdrawnOutcomeWord(const SuccessWithdrawal& withdrawal);
using WithdrawalListener = std::function<void(const SuccessWithdrawal&)>;
int SubscribeWithdrawals(WithdrawalListener listener);
void UnsubscribeWithdrawals(int handle);
void PublishWithdrawal(const SuccessWithdrawal& withdrawal);

// Subscribes for the lifetime of the object.
class OperationEventSubscription {
 public:
  explicit OperationEventSubscription(OperationEventListener listener)
      : handle_(SubscribeOperationEvents(std::move(listener))) {}
  ~OperationEventSubscription() { UnsubscribeOperationEvents(handle_); }
  OperationEventSubscription(const OperationEventSubscription&) = delete;
  OperationEventSubscription& operator=(const OperationEventSubscription&) = delete;

 private:
  int handle_;
};

class WithdrawalSubscription {
 public:
  explicit WithdrawalSubscription(WithdrawalListener listener)
      : handle_(SubscribeWithdrawals(std::move(listener))) {}
  ~WithdrawalSubscription() { UnsubscribeWithdrawals(handle_); }
  WithdrawalSubscription(const WithdrawalSubscription&) = delete;
  WithdrawalSubscription& operator=(const WithdrawalSubscription&) = delete;

 private:
  int handle_;
};
