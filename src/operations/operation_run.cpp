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
    const uint64_t seen = EndChangeCount();
    const auto outcome = static_cast<OperationOutcome>(g_lastOutcome.load());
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
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t operation = 0;
    for (const OperationEvent& e : events_)
      if (e.kind == OperationEventKind::kStarted) operation = e.operation;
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
  const EventLog events;
  result.refusal = StartOperation(request, display);
  if (result.refusal) return result;
  constexpr int64_t kLookMicros = 100000;
  while ((result.outcome = WaitForOperationEnd(kLookMicros)) == OperationOutcome::kNone) {
    if (keepWaiting && !keepWaiting()) break;
  }
  events.FillResult(result);
  return result;
}

int64_t BytesLeftToSend() {
  return std::max<int64_t>(0, g_bytesLeft.load());
}
