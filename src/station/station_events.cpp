/*
 * Numbers events, keeps the newest in a bounded queue and hands them to listeners in a separate
 * step. Add only queues; Deliver copies the fresh events and the listeners under mutex_, then
 * calls out with just delivering_ held. Unsubscribe takes delivering_ in turn to wait for a
 * running round.
 */
#include "station/station_events.h"

#include <algorithm>

void EventRing::Add(const std::string& type, const std::string& serial, const std::string& json) {
  std::lock_guard<std::mutex> lock(mutex_);
  kept_.push_back(StationEvent{++lastSeq_, type, serial, json});
  if (kept_.size() > kKept) kept_.pop_front();
}

std::vector<StationEvent> EventRing::After(uint64_t after) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Sequence numbers rise along the queue, so the first match starts the answer; when after is the
  // last number or higher, the result is empty.
  const auto first = std::find_if(kept_.begin(), kept_.end(),
                                  [&](const StationEvent& e) { return e.seq > after; });
  return std::vector<StationEvent>(first, kept_.end());
}

uint64_t EventRing::Subscribe(std::function<void(const StationEvent&)> listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t id = nextListener_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void EventRing::Unsubscribe(uint64_t id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.erase(id);
  }
  // A delivery that took the listener before it was removed ends before this returns.
  if (deliverer_.load() != std::this_thread::get_id()) {
    // A listener unsubscribing inside Deliver is on the thread that already holds delivering_;
    // locking it again there would deadlock, hence the thread check.
    std::lock_guard<std::mutex> wait(delivering_);
  }
}

void EventRing::Deliver() {
  std::lock_guard<std::mutex> delivering(delivering_);
  deliverer_.store(std::this_thread::get_id());
  std::vector<StationEvent> fresh;
  std::vector<std::pair<uint64_t, std::function<void(const StationEvent&)>>> listeners;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const StationEvent& e : kept_)
      if (e.seq > delivered_) fresh.push_back(e);
    // Moved on before the calls, so an event a listener adds waits for the next Deliver: with 5
    // here, event 6 goes out next round.
    delivered_ = lastSeq_;
    listeners.assign(listeners_.begin(), listeners_.end());
  }
  for (const StationEvent& e : fresh)
    for (const auto& [id, listener] : listeners) {
      {
        // One unsubscribed by an earlier listener of this round is not called again.
        std::lock_guard<std::mutex> lock(mutex_);
        if (listeners_.count(id) == 0) continue;
      }
      listener(e);
    }
  deliverer_.store(std::thread::id());
}
