#include "ui/posted_calls_win32.h"

#include <utility>

void PostedCalls::Open(HWND window) {
  std::lock_guard<std::mutex> lock(mutex_);
  window_ = window;
}

void PostedCalls::Close() {
  std::map<uint64_t, std::function<void()>> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = nullptr;
    left.swap(calls_);
  }
  // Freed outside the lock: a closure's captures may post again as they go.
}

bool PostedCalls::Post(std::function<void()> call) {
  std::function<void()> dropped;  // freed after the lock is released, as in Close()
  std::lock_guard<std::mutex> lock(mutex_);
  if (window_ == nullptr) return false;
  const uint64_t id = ++lastId_;
  calls_.emplace(id, std::move(call));
  // Held before it is posted: the window thread may run it before PostMessageW returns.
  if (PostMessageW(window_, message_, static_cast<WPARAM>(id), 0)) return true;
  dropped = std::move(calls_[id]);
  calls_.erase(id);
  return false;
}

void PostedCalls::Run(WPARAM id) {
  std::function<void()> call;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = calls_.find(static_cast<uint64_t>(id));
    if (it == calls_.end()) return;
    call = std::move(it->second);
    calls_.erase(it);
  }
  call();
}

size_t PostedCalls::pending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_.size();
}
