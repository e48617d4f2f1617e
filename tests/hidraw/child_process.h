// A program started in the background with its output collected, for cases that act on
// the emulated programmer while the program runs (unplug it, open it a second time).
#pragma once

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_process.h"
#include "support/exec_failure.h"

class ChildProcess {
 public:
  // With runAs set, the program runs as that user and group (the caller must be root).
  struct User {
    uid_t uid;
    gid_t gid;
  };
  ChildProcess(const std::string& exe, const std::vector<std::string>& args,
               std::optional<User> runAs = std::nullopt) {
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    std::vector<std::string> all = args;
    all.insert(all.begin(), exe);
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Only async-signal-safe calls between fork and exec: other threads are running.
    pid_ = fork();
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDONLY);
      if (null < 0 || dup2(null, 0) < 0 || dup2(outPipe[1], 1) < 0 || dup2(errPipe[1], 2) < 0)
        _exit(127);
      if (runAs &&
          (setgroups(0, nullptr) != 0 || setgid(runAs->gid) != 0 || setuid(runAs->uid) != 0))
        FailInChild("cannot change user", "", 126);
      execve(exe.c_str(), argv.data(), environ);
      FailInChild("cannot run ", exe.c_str(), 127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid_ < 0) throw std::runtime_error("cannot start " + exe);
    reaper_ = std::thread([this] {
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      std::lock_guard<std::mutex> lock(mutex_);
      status_ = status;
      endedAt_ = std::chrono::steady_clock::now();
      ended_ = true;
      cv_.notify_all();
    });
    out_ = std::async(std::launch::async, [fd = outPipe[0]] { return Drain(fd); });
    err_ = std::async(std::launch::async, [fd = errPipe[0]] { return Drain(fd); });
  }
  ~ChildProcess() { Wait(std::chrono::seconds(0)); }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Signal(int sig) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!ended_) kill(pid_, sig);
  }

  // Waits for the end; kills the program once limit has passed.
  ProcessResult Wait(std::chrono::milliseconds limit) {
    ProcessResult result;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!ended_ && !cv_.wait_for(lock, limit, [this] { return ended_; })) kill(pid_, SIGKILL);
    }
    if (reaper_.joinable()) reaper_.join();
    result.status = WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
    if (out_.valid()) result.out = out_.get();
    if (err_.valid()) result.err = err_.get();
    return result;
  }

  // When the program ended, as seen by a thread that waited for nothing else.
  std::chrono::steady_clock::time_point endedAt() {
    std::lock_guard<std::mutex> lock(mutex_);
    return endedAt_;
  }

 private:
  static std::string Drain(int fd) {
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
      if (n > 0) text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
  }

  pid_t pid_ = -1;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ended_ = false;
  int status_ = 0;
  std::chrono::steady_clock::time_point endedAt_{};
  std::thread reaper_;
  std::future<std::string> out_, err_;
};
