#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "cli/child_process.h"
#include "station/worker_processes.h"

namespace {

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

struct WorkerProcesses::State {
  std::mutex mutex;
  std::map<uint64_t, ChildPipes> children;
  uint64_t lastId = 0;
  int wake[2] = {-1, -1};
};

WorkerProcesses::WorkerProcesses() : state_(std::make_unique<State>()) {
  // A worker that died leaves its pipe without a reader: a write to it must fail, not end
  // the station.
  ::signal(SIGPIPE, SIG_IGN);
  if (::pipe2(state_->wake, O_CLOEXEC | O_NONBLOCK) != 0) state_->wake[0] = state_->wake[1] = -1;
}

WorkerProcesses::~WorkerProcesses() {
  for (auto& [id, child] : state_->children)
    for (int* fd : {&child.input, &child.output, &child.errors}) CloseFd(*fd);
  CloseFd(state_->wake[0]);
  CloseFd(state_->wake[1]);
}

uint64_t WorkerProcesses::Start(const std::string& exe, const std::vector<std::string>& args,
                                std::string& failure) {
  ChildPipes child = StartChild(exe, args, true);
  if (child.pid < 0) {
    failure = child.failure;
    return 0;
  }
  // Writes to it never wait: a line is far less than a pipe holds, and a stuck worker
  // must not stop the station.
  ::fcntl(child.input, F_SETFL, ::fcntl(child.input, F_GETFL) | O_NONBLOCK);
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->children.emplace(++state_->lastId, child);
  return state_->lastId;
}

bool WorkerProcesses::WriteLine(uint64_t worker, const char* line) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto it = state_->children.find(worker);
  if (it == state_->children.end() || it->second.input < 0) return false;
  const size_t size = std::char_traits<char>::length(line);
  return ::write(it->second.input, line, size) == static_cast<ssize_t>(size);
}

void WorkerProcesses::CloseInput(uint64_t worker) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto it = state_->children.find(worker);
  if (it != state_->children.end()) CloseFd(it->second.input);
}

void WorkerProcesses::Interrupt(uint64_t worker) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto it = state_->children.find(worker);
  if (it != state_->children.end()) ::kill(it->second.pid, SIGINT);
}

void WorkerProcesses::Kill(uint64_t worker) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto it = state_->children.find(worker);
  if (it != state_->children.end()) ::kill(it->second.pid, SIGKILL);
}

void WorkerProcesses::Wake() {
  const char byte = 0;
  if (state_->wake[1] >= 0) (void)!::write(state_->wake[1], &byte, 1);  // a full pipe wakes too
}

std::vector<WorkerOutput> WorkerProcesses::Wait(int timeoutMs) {
  // Only this thread reads and closes the output ends: they are looked up once, then read
  // without the lock.
  struct Watched {
    uint64_t worker;
    bool errors;
  };
  std::vector<pollfd> fds = {{state_->wake[0], POLLIN, 0}};
  std::vector<Watched> watched = {{0, false}};
  bool unreaped = false;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (const auto& [id, child] : state_->children) {
      if (child.output >= 0) {
        fds.push_back({child.output, POLLIN, 0});
        watched.push_back({id, false});
      }
      if (child.errors >= 0) {
        fds.push_back({child.errors, POLLIN, 0});
        watched.push_back({id, true});
      }
      unreaped = unreaped || (child.output < 0 && child.errors < 0);
    }
  }
  // One whose pipes are closed has ended, or is about to: it is looked at again soon.
  if (::poll(fds.data(), fds.size(), unreaped ? std::min(timeoutMs, 20) : timeoutMs) < 0) return {};
  if (fds[0].revents) {
    char drain[64];
    while (::read(state_->wake[0], drain, sizeof drain) > 0) {
    }
  }
  std::vector<WorkerOutput> outputs;
  for (size_t k = 1; k < fds.size(); ++k) {
    if (fds[k].revents == 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fds[k].fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    WorkerOutput output;
    output.worker = watched[k].worker;
    output.errors = watched[k].errors;
    if (n > 0) output.bytes.assign(buf, static_cast<size_t>(n));
    output.atEnd = n <= 0;
    if (output.atEnd) {
      std::lock_guard<std::mutex> lock(state_->mutex);
      ChildPipes& child = state_->children.at(output.worker);
      CloseFd(output.errors ? child.errors : child.output);
    }
    outputs.push_back(std::move(output));
  }
  return outputs;
}

std::optional<std::string> WorkerProcesses::Reap(uint64_t worker) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto it = state_->children.find(worker);
  if (it == state_->children.end()) return "gone";
  ChildPipes& child = it->second;
  int status = 0;
  if (child.output >= 0 || child.errors >= 0 || ::waitpid(child.pid, &status, WNOHANG) <= 0)
    return std::nullopt;
  CloseFd(child.input);
  state_->children.erase(it);
  return HowChildEnded(status);
}

void WatchStopRequest() {
  // The stop request is SIGINT itself: the interrupt handlers take it.
}
