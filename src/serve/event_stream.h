// One client's Server-Sent Events stream: the station's events after the one the client
// saw last, then each new one as it happens, and a keep-alive comment when nothing happens.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "station/station_control.h"

// An event as its SSE lines: "id:", "event:", "data:" and the blank line that ends it.
std::string SseEventText(const StationEvent& event);
inline constexpr char kSseKeepAlive[] = ": keep-alive\n\n";

class EventStream {
 public:
  // Subscribes at once, then reads what the station kept: after lastSeen when given, else
  // only what happens from now on. Events are never sent twice or out of order.
  EventStream(StationControl& station, std::optional<uint64_t> lastSeen);
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // The next text to send: the events waiting, or the keep-alive comment after quiet
  // long; empty once Close was called.
  std::string Next(std::chrono::milliseconds keepAlive);
  // Ends the stream (the server stops): Next returns at once.
  void Close();

 private:
  void Push(const StationEvent& event);

  StationControl& station_;
  uint64_t subscription_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<StationEvent> waiting_;
  uint64_t lastQueued_ = 0;
  bool closed_ = false;
};
