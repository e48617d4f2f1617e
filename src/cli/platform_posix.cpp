#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/platform.h"

namespace {

void (*g_onInterrupt)() = nullptr;

void OnSignal(int) {
  if (g_onInterrupt != nullptr) g_onInterrupt();
}

std::string Reason(const std::string& path) {
  return path + ": " + std::strerror(errno);
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

bool StdinIsTerminal() {
  return ::isatty(STDIN_FILENO) != 0;
}

bool StderrIsTerminal() {
  return ::isatty(STDERR_FILENO) != 0;
}

void InstallInterruptHandlers(void (*onInterrupt)()) {
  g_onInterrupt = onInterrupt;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // A closed output pipe must not kill the process in the middle of programming a chip.
  signal(SIGPIPE, SIG_IGN);
}

InterruptsBlockedForNewThreads::InterruptsBlockedForNewThreads() : saved_(sizeof(sigset_t)) {
  sigset_t interruptSignals;
  sigemptyset(&interruptSignals);
  sigaddset(&interruptSignals, SIGINT);
  sigaddset(&interruptSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &interruptSignals, reinterpret_cast<sigset_t*>(saved_.data()));
}

InterruptsBlockedForNewThreads::~InterruptsBlockedForNewThreads() {
  pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_.data()), nullptr);
}

std::string SelfExecutable() {
  return "/proc/self/exe";
}

OutputFile::~OutputFile() {
  Close();
}

std::string OutputFile::Open(const std::string& path, bool truncate) {
  Close();
  const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (truncate ? O_TRUNC : 0);
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return Reason(path);
  handle_ = fd;
  return {};
}

bool OutputFile::IsOpen() const {
  return handle_ >= 0;
}

bool OutputFile::Append(const std::string& data, std::string* error) {
  const int fd = static_cast<int>(handle_);
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (error) *error = std::strerror(errno);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void OutputFile::Lock() {
  while (::flock(static_cast<int>(handle_), LOCK_EX) != 0 && errno == EINTR) {
  }
}

void OutputFile::Unlock() {
  ::flock(static_cast<int>(handle_), LOCK_UN);
}

int64_t OutputFile::Size() {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return -1;
  return st.st_size;
}

bool OutputFile::Sync(std::string* error) {
  if (::fsync(static_cast<int>(handle_)) == 0) return true;
  if (error) *error = std::strerror(errno);
  return false;
}

bool OutputFile::Close(std::string* error) {
  if (handle_ < 0) return true;
  const int fd = static_cast<int>(handle_);
  handle_ = -1;
  if (::close(fd) == 0) return true;
  if (error) *error = std::strerror(errno);
  return false;
}

void WriteChildResult(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}
