// A request run to its end: started (operation_start.h), waited for, and its result built
// from the operation's events (core/operation_events.h): how it ended, the programmer's
// status of a refusal, the value it read and the checksum of the image it sent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/operation_events.h"
#include "core/state.h"
#include "operations/operation_request.h"

class InfoDisplay;

struct OperationResult {
  std::optional<StartRefusal> refusal;  // set when nothing was started
  // kNone when the wait was stopped before the operation ended.
  OperationOutcome outcome = OperationOutcome::kNone;
  std::optional<uint8_t> programmerStatus;  // the status byte of a refusal
  std::optional<uint16_t> checksum;         // read: the chip's checksum
  std::optional<uint32_t> rollingCode;      // read: the rolling code
  std::optional<bool> blank;                // read: the blank check's answer
  std::optional<uint16_t> imageChecksum;    // DataCrc16 of the image sent
  uint32_t operation = 0;                   // its number (CurrentOperation); 0: not started
  bool started() const { return !refusal.has_value(); }
};

// Called between waits, a few times a second, while the operation runs: false stops the
// wait (the operation goes on; the result's outcome is kNone).
using KeepWaiting = std::function<bool()>;

OperationResult RunOperation(const OperationRequest& request, InfoDisplay& display,
                             const KeepWaiting& keepWaiting = {});

// The successes withdrawn by late evidence (core/operation_events.h) while it lives, by
// operation: a front-end keeps one for as long as it may amend what it recorded.
class WithdrawalLog {
 public:
  WithdrawalLog();
  ~WithdrawalLog();
  WithdrawalLog(const WithdrawalLog&) = delete;
  WithdrawalLog& operator=(const WithdrawalLog&) = delete;

  // The withdrawal of that operation's success, if one came.
  std::optional<SuccessWithdrawal> Of(uint32_t operation) const;
  // Waits until the success of `operation` is withdrawn or timeoutMicros passed; the
  // withdrawal, if one came.
  std::optional<SuccessWithdrawal> WaitFor(uint32_t operation, int64_t timeoutMicros) const;

 private:
  struct Seen;
  std::unique_ptr<Seen> seen_;
};

// The bytes of the running transfer not sent yet, for a front-end's progress meter.
int64_t BytesLeftToSend();

// Waits until the running operation has ended (worker idle, outcome recorded) and tells
// how; kNone when timeoutMicros passed first.
OperationOutcome WaitForOperationEnd(int64_t timeoutMicros);
