/*
 * The count lives wholly in one kernel eventfd, so Raise and Take need no lock of their own: each
 * is a single system call on it.
 */
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "link/pending_events.h"

struct PendingEvents::Impl {
  int fd = -1;
};

PendingEvents::PendingEvents() : impl_(std::make_unique<Impl>()) {
  impl_->fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (impl_->fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

PendingEvents::~PendingEvents() {
  close(impl_->fd);
}

void PendingEvents::Raise() {
  const uint64_t one = 1;
  // A full counter (2^64 - 2 events) cannot happen; nothing to do on failure.
  [[maybe_unused]] const ssize_t n = write(impl_->fd, &one, sizeof one);
}

// The read returns the whole sum and zeroes it in one step; at zero the non-blocking read fails
// instead, which becomes 0.
int PendingEvents::Take() {
  uint64_t count = 0;
  if (read(impl_->fd, &count, sizeof count) != static_cast<ssize_t>(sizeof count)) return 0;
  return static_cast<int>(count);
}

int PendingEvents::Fd() const {
  return impl_->fd;
}

void* PendingEvents::WaitHandle() const {
  return nullptr;
}
