/*
 * The count and the manual-reset event are changed together under one mutex, so Raise and Take
 * cannot leave the event signalled with nothing counted, or the reverse.
 */
#include <windows.h>

#include <mutex>
#include <system_error>

#include "link/pending_events.h"

struct PendingEvents::Impl {
  HANDLE event = nullptr;  // manual reset: signalled exactly while count > 0
  std::mutex mutex;
  int count = 0;
};

PendingEvents::PendingEvents() : impl_(std::make_unique<Impl>()) {
  impl_->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (impl_->event == nullptr)
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "CreateEvent");
}

PendingEvents::~PendingEvents() {
  CloseHandle(impl_->event);
}

void PendingEvents::Raise() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  ++impl_->count;
  SetEvent(impl_->event);
}

int PendingEvents::Take() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  const int count = impl_->count;
  impl_->count = 0;
  // Reset under the same lock as the count, so that a Raise arriving just after cannot have its
  // signal wiped.
  ResetEvent(impl_->event);
  return count;
}

int PendingEvents::Fd() const {
  return -1;
}

void* PendingEvents::WaitHandle() const {
  return impl_->event;
}
