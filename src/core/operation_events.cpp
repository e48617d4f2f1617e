/*
 * Keeps one process-wide list of listeners and calls them in the order they subscribed, on the
 * publishing thread. One mutex guards the list, the handle counter and the delivery itself, so a
 * listener that subscribes, unsubscribes or publishes from inside its call would wait for a lock
 * its own thread holds.
 */
#include "core/operation_events.h"

#include <mutex>
#include <utility>
#include <vector>

namespace {

struct Registry {
  std::mutex mutex;
  int next = 1;
  std::vector<std::pair<int, OperationEventListener>> listeners;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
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
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  const int handle = r.next++;
  r.listeners.emplace_back(handle, std::move(listener));
  return handle;
}

void UnsubscribeOperationEvents(int handle) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::erase_if(r.listeners, [handle](const auto& l) { return l.first == handle; });
}

void PublishOperationEvent(const OperationEvent& event) {
  Registry& r = TheRegistry();
  // Held while the listeners run: an unsubscribed listener is never called afterwards,
  // and events reach each listener in the order they were published.
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const auto& [handle, listener] : r.listeners) listener(event);
}
