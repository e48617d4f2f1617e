// A worker's pipes are read by a thread each (an anonymous pipe cannot be waited on with
// the others), which hands the pieces to Wait. A worker cannot be sent SIGINT: its stop
// request is an event named by its process id, which the worker waits on and takes as the
// console's Ctrl-C (WatchStopRequest). An event, not a line on its stdin: during a chip
// the run reads no stdin, and its reader there is the one that waits for the next chip.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "cli/child_process_win32.h"
#include "cli/signals.h"
#include "station/worker_processes.h"

namespace {

std::wstring StopEventName(DWORD pid) {
  return L"Local\\qarvel-worker-stop-" + std::to_wstring(pid);
}

// Manual-reset: set once, it stays set, whichever side made it first.
HANDLE StopEvent(DWORD pid) {
  return CreateEventW(nullptr, TRUE, FALSE, StopEventName(pid).c_str());
}

void CloseIf(HANDLE& h) {
  if (h != nullptr) CloseHandle(h);
  h = nullptr;
}

}  // namespace

struct WorkerProcesses::State {
  struct Child {
    ChildHandles handles;
    HANDLE stop = nullptr;
    std::thread readers[2];
    int open = 2;  // its output pipes not yet at their end
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::map<uint64_t, Child> children;
  std::deque<WorkerOutput> outputs;
  bool woken = false;
  uint64_t lastId = 0;

  void Add(WorkerOutput output) {
    std::lock_guard<std::mutex> lock(mutex);
    if (output.atEnd) --children.at(output.worker).open;
    outputs.push_back(std::move(output));
    changed.notify_all();
  }
};

WorkerProcesses::WorkerProcesses() : state_(std::make_unique<State>()) {}

WorkerProcesses::~WorkerProcesses() {
  // The station reaps every worker before it goes; one still here is ended first, so that
  // its readers see the end of their pipes.
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (auto& [id, child] : state_->children) TerminateProcess(child.handles.process, 1);
  }
  for (auto& [id, child] : state_->children) {
    for (std::thread& reader : child.readers)
      if (reader.joinable()) reader.join();
    CloseChildPipes(child.handles);
    CloseIf(child.handles.process);
    CloseIf(child.stop);
  }
}

uint64_t WorkerProcesses::Start(const std::string& exe, const std::vector<std::string>& args,
                                std::string& failure) {
  ChildHandles handles = StartChild(exe, args, true);
  if (handles.process == nullptr) {
    failure = handles.failure;
    return 0;
  }
  // Writes to it never wait: a line is far less than a pipe holds, and a stuck worker
  // must not stop the station.
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  SetNamedPipeHandleState(handles.input, &mode, nullptr, nullptr);
  std::lock_guard<std::mutex> lock(state_->mutex);
  const uint64_t id = ++state_->lastId;
  State::Child& child = state_->children[id];
  child.handles = handles;
  child.stop = StopEvent(handles.pid);
  for (int k = 0; k < 2; ++k) {
    const HANDLE pipe = k == 0 ? handles.output : handles.errors;
    child.readers[k] = std::thread([this, id, pipe, errors = k == 1] {
      DrainPipe(pipe, [&](const std::string& bytes, bool atEnd) {
        state_->Add(WorkerOutput{id, errors, bytes, atEnd});
      });
    });
  }
  return id;
}

bool WorkerProcesses::WriteLine(uint64_t worker, const char* line) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto it = state_->children.find(worker);
  if (it == state_->children.end() || it->second.handles.input == nullptr) return false;
  const DWORD size = static_cast<DWORD>(std::char_traits<char>::length(line));
  DWORD written = 0;
  return WriteFile(it->second.handles.input, line, size, &written, nullptr) && written == size;
}

void WorkerProcesses::CloseInput(uint64_t worker) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto it = state_->children.find(worker);
  if (it != state_->children.end()) CloseIf(it->second.handles.input);
}

void WorkerProcesses::Interrupt(uint64_t worker) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto it = state_->children.find(worker);
  if (it == state_->children.end()) return;
  // Without its event the worker cannot be asked: it is ended, as a worker that does not
  // answer its stop request is in the end.
  if (it->second.stop == nullptr || !SetEvent(it->second.stop))
    TerminateProcess(it->second.handles.process, 1);
}

void WorkerProcesses::Kill(uint64_t worker) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  const auto it = state_->children.find(worker);
  if (it != state_->children.end()) TerminateProcess(it->second.handles.process, 1);
}

void WorkerProcesses::Wake() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->woken = true;
  state_->changed.notify_all();
}

std::vector<WorkerOutput> WorkerProcesses::Wait(int timeoutMs) {
  std::unique_lock<std::mutex> lock(state_->mutex);
  // One whose pipes have ended has ended, or is about to: it is looked at again soon.
  const bool unreaped = std::any_of(state_->children.begin(), state_->children.end(),
                                    [](const auto& entry) { return entry.second.open == 0; });
  state_->changed.wait_for(
      lock, std::chrono::milliseconds(unreaped ? std::min(timeoutMs, 20) : timeoutMs),
      [&] { return state_->woken || !state_->outputs.empty(); });
  state_->woken = false;
  std::vector<WorkerOutput> outputs(std::make_move_iterator(state_->outputs.begin()),
                                    std::make_move_iterator(state_->outputs.end()));
  state_->outputs.clear();
  return outputs;
}

std::optional<std::string> WorkerProcesses::Reap(uint64_t worker) {
  State::Child child;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const auto it = state_->children.find(worker);
    if (it == state_->children.end()) return "gone";
    // Its last pieces are handed over before its end is.
    const bool pending = std::any_of(state_->outputs.begin(), state_->outputs.end(),
                                     [&](const WorkerOutput& o) { return o.worker == worker; });
    if (it->second.open > 0 || pending ||
        WaitForSingleObject(it->second.handles.process, 0) != WAIT_OBJECT_0)
      return std::nullopt;
    child = std::move(it->second);
    state_->children.erase(it);
  }
  for (std::thread& reader : child.readers) reader.join();
  DWORD code = 1;
  GetExitCodeProcess(child.handles.process, &code);
  CloseChildPipes(child.handles);
  CloseIf(child.handles.process);
  CloseIf(child.stop);
  return HowChildEnded(code);
}

void WatchStopRequest() {
  const HANDLE stop = StopEvent(GetCurrentProcessId());
  if (stop == nullptr) return;
  std::thread([stop] {
    if (WaitForSingleObject(stop, INFINITE) == WAIT_OBJECT_0) TakeInterrupt(CTRL_C_EVENT);
  }).detach();
}
