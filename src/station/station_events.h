// The station's events: the last few thousand kept for clients that come late or
// reconnect, and the listeners told of each new one.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "station/station_control.h"

class EventRing {
 public:
  static constexpr size_t kKept = 4096;

  // Keeps the event, numbered one after the last; listeners hear of it at the next Deliver.
  void Add(const std::string& type, const std::string& serial, const std::string& json);
  // The events kept with seq above after, oldest first.
  std::vector<StationEvent> After(uint64_t after) const;
  uint64_t Subscribe(std::function<void(const StationEvent&)> listener);
  // Once it returns, the listener is not called again (unless it is called from a listener,
  // which may be in the middle of its own call).
  void Unsubscribe(uint64_t id);
  // Calls the listeners on each event added since the last Deliver, in order, with no lock
  // held that Add or Subscribe take: a listener may call back into the station.
  void Deliver();

 private:
  mutable std::mutex mutex_;
  std::deque<StationEvent> kept_;
  uint64_t lastSeq_ = 0;
  uint64_t delivered_ = 0;  // the last seq the listeners heard of
  uint64_t nextListener_ = 1;
  std::map<uint64_t, std::function<void(const StationEvent&)>> listeners_;
  std::mutex delivering_;  // held while listeners are called
  std::atomic<std::thread::id> deliverer_{};
};
