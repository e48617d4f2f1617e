#include "core/operation_events.h"

#include <mutex>
#include <utility>
#include <vector>

namespace {

template <typename Listener>
struct Registry {
  std::mutex mutex;
  int next = 1;
  std::vector<std::pair<int, Listener>> listeners;
};

Registry<OperationEventListener>& TheRegistry() {
  static Registry<OperationEventListener> registry;
  return registry;
}

Registry<WithdrawalListener>& Withdrawals() {
  static Registry<WithdrawalListener> registry;
  return registry;
}

template <typename Listener>
int Subscribe(Registry<Listener>& r, Listener listener) {
  std::lock_guard<std::mutex> lock(r.mutex);
  const int handle = r.next++;
  r.listeners.emplace_back(handle, std::move(listener));
  return handle;
}

template <typename Listener>
void Unsubscribe(Registry<Listener>& r, int handle) {
  std::lock_guard<std::mutex> lock(r.mutex);
  std::erase_if(r.listeners, [handle](const auto& l) { return l.first == handle; });
}

template <typename Listener, typename Event>
void Publish(Registry<Listener>& r, const Event& event) {
  // Held while the listeners run: an unsubscribed listener is never called afterwards,
  // and events reach each listener in the order they were published.
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const auto& [handle, listener] : r.listeners) listener(event);
}

}  // namespace

std::string ShownDigits(uint32_t value, int bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // For value 0x9DD6 and bytes 2, i is 1 and then 0, which gives "9D D6 ". bytes may be 4 at most,
  // since a shift by 32 is undefined.
  for (int i = bytes; i-- > 0;) {
    const uint32_t b = (value >> (8 * i)) & 0xFF;
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
    text += ' ';
  }
  return text;
}

int SubscribeOperationEvents(OperationEventListener listener) {
  return Subscribe(TheRegistry(), std::move(listener));
}

void UnsubscribeOperationEvents(int handle) {
  Unsubscribe(TheRegistry(), handle);
}

void PublishOperationEvent(const OperationEvent& event) {
  Publish(TheRegistry(), event);
}

const char* WithdrawnOutcomeWord(const SuccessWithdrawal& withdrawal) {
  return withdrawal.outcome == OperationOutcome::kRefused ? OutcomeWord(OperationOutcome::kRefused)
                                                          : "out of step after success";
}

int SubscribeWithdrawals(WithdrawalListener listener) {
  return Subscribe(Withdrawals(), std::move(listener));
}

void UnsubscribeWithdrawals(int handle) {
  Unsubscribe(Withdrawals(), handle);
}

void PublishWithdrawal(const SuccessWithdrawal& withdrawal) {
  Publish(Withdrawals(), withdrawal);
}
