// Closures posted to a window's thread (PostMessage), for a thread that must not wait for
// the window thread. Each is held here until it runs; those that have not run when the
// window goes are freed then, and a post after that is dropped. The window and the threads
// that post share this (std::shared_ptr), so a late post finds it whatever is left of the
// window.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

class PostedCalls {
 public:
  // message: the window's message that carries a call (its wParam names it).
  explicit PostedCalls(UINT message) : message_(message) {}
  PostedCalls(const PostedCalls&) = delete;
  PostedCalls& operator=(const PostedCalls&) = delete;

  // Window thread: the window takes posts from now on; it is gone (the calls left are
  // freed, not run).
  void Open(HWND window);
  void Close();
  // Any thread. False when there is no window to run it: it is freed at once.
  bool Post(std::function<void()> call);
  // Window thread, on the message: runs the call wParam names (none when it was freed).
  void Run(WPARAM id);
  // Calls posted and not yet run or freed.
  size_t pending() const;

 private:
  const UINT message_;
  mutable std::mutex mutex_;
  HWND window_ = nullptr;
  uint64_t lastId_ = 0;
  std::map<uint64_t, std::function<void()>> calls_;
};
