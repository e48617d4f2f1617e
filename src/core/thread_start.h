// The program's threads (device monitor, worker, receive thread) are created through one
// replaceable function, so that a thread the system refuses to create is reported to the
// operator instead of ending the process, and so that tests can make creation fail.
#pragma once

#include <functional>
#include <thread>

enum class ThreadRole { kMonitor, kWorker, kReceiver };

// Starts body on a new thread stored in thread; false when the thread could not be
// created (thread is then left as it was).
using ThreadStarter =
    std::function<bool(ThreadRole role, std::thread& thread, std::function<void()> body)>;

// The default: std::thread, with a refusal (std::system_error) answered by false.
bool StartSystemThread(ThreadRole role, std::thread& thread, std::function<void()> body);
