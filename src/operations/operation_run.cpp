/*
 * Runs a request from start to result by collecting the published events while the calling thread
 * waits. RunOperation subscribes first, starts the request, waits in short slices and then builds
 * the result from the events of the operation that started last. WithdrawalLog listens in the same
 * way, but for as long as its owner keeps it, because a success can be withdrawn after its result
 * was returned. Handlers and readers share their lists under a mutex.
 */
#include "operations/operation_run.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "core/operation_events.h"
#include "link/protocol.h"
#include "operations/operation_start.h"

OperationOutcome WaitForOperationEnd(int64_t timeoutMicros) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeoutMicros);
  while (true) {
    // The count is taken before the state is looked at, so an end that falls between the look and
    // the wait is measured against the older count and not missed.
    const uint64_t seen = EndChangeCount();
    const auto outcome = static_cast<OperationOutcome>(g_lastOutcome.load());
    // Idle alone is not enough: PublishOperation clears the outcome before it sets the busy flag,
    // so idle with kNone is no recorded end. The look precedes the deadline test, so a timeout of
    // 0 still looks once.
    if (IsIdle() && outcome != OperationOutcome::kNone) return outcome;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return OperationOutcome::kNone;
    WaitForEndChange(seen,
                     std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count());
  }
}

namespace {

// The events published while the request runs, kept for the result once it has ended.
class EventLog {
 public:
  EventLog() : subscription_([this](const OperationEvent& e) { Take(e); }) {}

  // The operation's own values: the events numbered as the one that started last.
  void FillResult(OperationResult& result) const {
    // Two passes: the last kStarted event gives the number, then later values overwrite earlier
    // ones of that operation. Without a start the number stays 0.
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t operation = 0;
    for (const OperationEvent& e : events_)
      if (e.kind == OperationEventKind::kStarted) operation = e.operation;
    result.operation = operation;
    for (const OperationEvent& e : events_) {
      if (e.operation != operation) continue;
      switch (e.kind) {
        case OperationEventKind::kChecksumRead:
          result.checksum = e.checksum;
          break;
        case OperationEventKind::kRollingCodeRead:
          result.rollingCode = e.rollingCode;
          break;
        case OperationEventKind::kBlankRead:
          result.blank = e.blank;
          break;
        case OperationEventKind::kEnded:
          if (e.hasStatus) result.programmerStatus = e.status;
          break;
        default:
          break;
      }
    }
  }

 private:
  // Progress and image checksum events are dropped because FillResult uses neither and the list
  // would grow with the transfer.
  void Take(const OperationEvent& e) {
    if (e.kind == OperationEventKind::kProgress || e.kind == OperationEventKind::kImageChecksum)
      return;
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(e);
  }

  mutable std::mutex mutex_;
  std::vector<OperationEvent> events_;
  // Last: unsubscribed before the events go away.
  OperationEventSubscription subscription_;
};

}  // namespace

OperationResult RunOperation(const OperationRequest& request, InfoDisplay& display,
                             const KeepWaiting& keepWaiting) {
  OperationResult result;
  if (!request.image.empty())
    result.imageChecksum =
        DataCrc16(request.image.data(), static_cast<int32_t>(request.image.size()));
  // Subscribed before the start, or the kStarted event that FillResult looks for could be missed.
  const EventLog events;
  result.refusal = StartOperation(request, display);
  if (result.refusal) return result;
  constexpr int64_t kLookMicros = 100000;
  // Each slice lasts at most 100 ms, so keepWaiting is asked about ten times a second. Without a
  // callback the loop has no time limit. After a stop the result still takes the values that
  // arrived so far.
  while ((result.outcome = WaitForOperationEnd(kLookMicros)) == OperationOutcome::kNone) {
    if (keepWaiting && !keepWaiting()) break;
  }
  events.FillResult(result);
  return result;
}

struct WithdrawalLog::Seen {
  mutable std::mutex mutex;
  std::vector<SuccessWithdrawal> withdrawals;
  // Last: unsubscribed before the list goes away.
  std::unique_ptr<WithdrawalSubscription> subscription;
};

WithdrawalLog::WithdrawalLog() : seen_(std::make_unique<Seen>()) {
  // The handler holds the address of the heap object, which stays the same for the life of the
  // log.
  Seen* seen = seen_.get();
  seen_->subscription =
      std::make_unique<WithdrawalSubscription>([seen](const SuccessWithdrawal& w) {
        std::lock_guard<std::mutex> lock(seen->mutex);
        seen->withdrawals.push_back(w);
      });
}

// Defined here because the unique_ptr can delete Seen only where the type is complete.
WithdrawalLog::~WithdrawalLog() {
  seen_->subscription.reset();
}

std::optional<SuccessWithdrawal> WithdrawalLog::Of(uint32_t operation) const {
  // 0 is the number of a result whose operation never started, so it matches nothing.
  if (operation == 0) return std::nullopt;
  std::lock_guard<std::mutex> lock(seen_->mutex);
  for (const SuccessWithdrawal& w : seen_->withdrawals)
    if (w.operation == operation) return w;
  return std::nullopt;
}

std::optional<SuccessWithdrawal> WithdrawalLog::WaitFor(uint32_t operation,
                                                        int64_t timeoutMicros) const {
  // A withdrawal is published before the end-change count moves: counted first, then looked.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeoutMicros);
  while (true) {
    const uint64_t seen = EndChangeCount();
    if (std::optional<SuccessWithdrawal> w = Of(operation)) return w;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return std::nullopt;
    WaitForEndChange(seen,
                     std::chrono::duration_cast<std::chrono::microseconds>(deadline - now).count());
  }
}

int64_t BytesLeftToSend() {
  // A counter below zero is shown as 0: -24 gives 0, 24 stays 24.
  return std::max<int64_t>(0, g_bytesLeft.load());
}
