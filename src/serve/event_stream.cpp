#include "serve/event_stream.h"

#include <algorithm>

std::string SseEventText(const StationEvent& event) {
  // data is one line by contract; a line end inside would end the field early.
  std::string data = event.json;
  std::replace(data.begin(), data.end(), '\n', ' ');
  std::replace(data.begin(), data.end(), '\r', ' ');
  return "id: " + std::to_string(event.seq) + "\nevent: " + event.type + "\ndata: " + data + "\n\n";
}

EventStream::EventStream(StationControl& station, std::optional<uint64_t> lastSeen)
    : station_(station) {
  // Subscribed before the kept events are read, so none falls between the two; Push
  // drops what the kept ones already hold.
  {
    std::lock_guard lock(mutex_);
    lastQueued_ = UINT64_MAX;  // hold pushes until the start is known
  }
  subscription_ = station_.Subscribe([this](const StationEvent& e) { Push(e); });
  std::vector<StationEvent> kept = station_.EventsAfter(lastSeen.value_or(0));
  std::lock_guard lock(mutex_);
  std::deque<StationEvent> early;
  early.swap(waiting_);
  uint64_t last = lastSeen.value_or(0);
  if (lastSeen) {
    for (auto& e : kept)
      if (e.seq > last) {
        last = e.seq;
        waiting_.push_back(std::move(e));
      }
  } else if (!kept.empty()) {
    last = kept.back().seq;
  }
  for (auto& e : early)
    if (e.seq > last) {
      last = e.seq;
      waiting_.push_back(std::move(e));
    }
  lastQueued_ = last;
}

EventStream::~EventStream() {
  station_.Unsubscribe(subscription_);
}

void EventStream::Push(const StationEvent& event) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (lastQueued_ == UINT64_MAX) {
      waiting_.push_back(event);  // before the start is known: sorted out by the constructor
      return;
    }
    if (event.seq <= lastQueued_) return;
    lastQueued_ = event.seq;
    waiting_.push_back(event);
  }
  wake_.notify_all();
}

std::string EventStream::Next(std::chrono::milliseconds keepAlive) {
  std::unique_lock lock(mutex_);
  const bool woken = wake_.wait_for(lock, keepAlive, [&] { return closed_ || !waiting_.empty(); });
  if (closed_) return {};
  if (!woken) return kSseKeepAlive;
  std::string text;
  for (const StationEvent& e : waiting_) text += SseEventText(e);
  waiting_.clear();
  return text;
}

void EventStream::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    waiting_.clear();
  }
  wake_.notify_all();
}
