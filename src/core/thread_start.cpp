/*
 * Starts a thread, turning a system refusal into false.
 */
#include "core/thread_start.h"

#include <system_error>

bool StartSystemThread(ThreadRole /*role*/, std::thread& thread, std::function<void()> body) {
  try {
    // thread must not be joinable here, or the assignment calls std::terminate.
    thread = std::thread(std::move(body));
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}
