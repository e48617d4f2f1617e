// A count of pending events that an event loop can watch without a thread of its own: a
// descriptor that is readable (Linux, an eventfd) or an event handle that is signalled
// (Windows) while the count is above zero. Arrival monitors use it to hand their events
// to the window thread.
#pragma once

#include <memory>

class PendingEvents {
 public:
  // Throws std::system_error when the platform object cannot be made.
  PendingEvents();
  ~PendingEvents();
  PendingEvents(const PendingEvents&) = delete;
  PendingEvents& operator=(const PendingEvents&) = delete;

  // Adds one event. Any thread.
  void Raise();
  // The events raised since the last Take (0 when none); never blocks.
  int Take();

  // What to wait on: a descriptor (-1 where there is none) or an event handle (nullptr
  // where there is none).
  int Fd() const;
  void* WaitHandle() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
