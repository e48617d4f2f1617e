#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/child_process.h"

extern char** environ;

namespace {

void CloseBoth(int pipe[2]) {
  for (int k = 0; k < 2; ++k)
    if (pipe[k] >= 0) ::close(pipe[k]);
}

}  // namespace

ChildPipes StartChild(const std::string& exe, const std::vector<std::string>& args, bool pipedInput,
                      int resultFd) {
  ChildPipes child;
  // Everything the child needs is built before fork: after it, only plain system calls.
  std::vector<std::string> all = args;
  all.insert(all.begin(), exe);
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);

  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, resultPipe[2] = {-1, -1};
  if ((pipedInput && ::pipe2(inPipe, O_CLOEXEC) != 0) || ::pipe2(outPipe, O_CLOEXEC) != 0 ||
      ::pipe2(errPipe, O_CLOEXEC) != 0 || (resultFd >= 0 && ::pipe2(resultPipe, O_CLOEXEC) != 0)) {
    child.failure = std::string("cannot create pipes: ") + std::strerror(errno);
    for (int* p : {inPipe, outPipe, errPipe, resultPipe}) CloseBoth(p);
    return child;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outPipe[1], STDOUT_FILENO);
    ::dup2(errPipe[1], STDERR_FILENO);
    if (resultFd >= 0) ::dup2(resultPipe[1], resultFd);  // dup2 leaves close-on-exec off
    if (pipedInput) {
      ::dup2(inPipe[0], STDIN_FILENO);
    } else {
      const int devNull = ::open("/dev/null", O_RDONLY);
      if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
    }
    // A thread that blocks the interrupts (as a session's threads do) must not hand that
    // mask on: the child is stopped with SIGINT.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(exe.c_str(), argv.data(), environ);
    // Only write(2) after fork; glibc's untranslated errno text is a static table.
    const char* reason = ::strerrordesc_np(errno);
    for (const char* part : {"qarvel: cannot start the child process ", exe.c_str(), ": ",
                             reason != nullptr ? reason : "unknown error", "\n"})
      (void)!::write(STDERR_FILENO, part, std::strlen(part));
    ::_exit(127);
  }
  for (int* p : {outPipe, errPipe, resultPipe})
    if (p[1] >= 0) ::close(p[1]);
  if (inPipe[0] >= 0) ::close(inPipe[0]);
  if (pid < 0) {
    child.failure = std::string("cannot start a process: ") + std::strerror(errno);
    for (int fd : {inPipe[1], outPipe[0], errPipe[0], resultPipe[0]})
      if (fd >= 0) ::close(fd);
    return child;
  }
  child.pid = pid;
  child.input = inPipe[1];
  child.output = outPipe[0];
  child.errors = errPipe[0];
  child.result = resultPipe[0];
  return child;
}

bool StoppedAsAsked(int waitStatus) {
  if (!WIFSIGNALED(waitStatus)) return false;
  const int signal = WTERMSIG(waitStatus);
  return signal == SIGINT || signal == SIGTERM || signal == SIGHUP;
}

std::string HowChildEnded(int waitStatus) {
  if (WIFEXITED(waitStatus)) return "exit status " + std::to_string(WEXITSTATUS(waitStatus));
  if (WIFSIGNALED(waitStatus))
    return std::string(StoppedAsAsked(waitStatus) ? "interrupted by signal "
                                                  : "killed by signal ") +
           std::to_string(WTERMSIG(waitStatus));
  return "ended (wait status " + std::to_string(waitStatus) + ")";
}
