// A program started in the background with its output collected, for cases that act on
// the emulated programmer while the program runs (unplug it, open it a second time).
#pragma once

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_process.h"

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
        _exit(126);
      execve(exe.c_str(), argv.data(), environ);
      _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    if (pid_ < 0) throw std::runtime_error("cannot start " + exe);
    out_ = std::async(std::launch::async, [fd = outPipe[0]] { return Drain(fd); });
    err_ = std::async(std::launch::async, [fd = errPipe[0]] { return Drain(fd); });
  }
  ~ChildProcess() {
    if (pid_ > 0) Wait(std::chrono::seconds(0));
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Signal(int sig) const {
    if (pid_ > 0) kill(pid_, sig);
  }

  // Waits for the end; kills the program once limit has passed.
  ProcessResult Wait(std::chrono::milliseconds limit) {
    ProcessResult result;
    if (pid_ <= 0) return result;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = out_.get();
    result.err = err_.get();
    return result;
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
  std::future<std::string> out_, err_;
};
