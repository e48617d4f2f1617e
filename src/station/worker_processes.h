// The station's worker processes as it drives them: started with their standard streams
// as pipes, a line written to one's input without waiting, what they write read as it
// comes, a stop request taken as an operator's Ctrl-C, their end. One file per platform:
// worker_processes_posix.cpp (poll on the pipes, SIGINT, waitpid),
// worker_processes_win32.cpp (inherited pipes, a reader thread per pipe, a stop event).
// Thread-safe: the station's loop waits while its requests start and stop workers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What one worker wrote: a piece of its stdout or stderr, or the end of it.
struct WorkerOutput {
  uint64_t worker = 0;
  bool errors = false;  // stderr
  std::string bytes;
  bool atEnd = false;
};

class WorkerProcesses {
 public:
  WorkerProcesses();
  ~WorkerProcesses();
  WorkerProcesses(const WorkerProcesses&) = delete;
  WorkerProcesses& operator=(const WorkerProcesses&) = delete;

  // Starts exe with args (without the program name); the worker's id (> 0), or 0 and why not.
  uint64_t Start(const std::string& exe, const std::vector<std::string>& args,
                 std::string& failure);
  // Writes line to the worker's input without waiting; false when it cannot be written.
  bool WriteLine(uint64_t worker, const char* line);
  // Ends the worker's input.
  void CloseInput(uint64_t worker);
  // Asks the worker to stop as an operator's Ctrl-C stops a run: it records its chip as
  // interrupted and ends.
  void Interrupt(uint64_t worker);
  // Ends it now.
  void Kill(uint64_t worker);
  // Waits up to timeoutMs for what the workers write (less when one is about to be reaped,
  // or Wake is called), and hands over what came.
  std::vector<WorkerOutput> Wait(int timeoutMs);
  // Makes the current or next Wait return at once; from any thread.
  void Wake();
  // Once the worker's output has ended and its process is gone: how it ended ("exit status
  // 0", "interrupted by signal 2", ...), and it is forgotten. nullopt while it lives.
  std::optional<std::string> Reap(uint64_t worker);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// In the worker: takes the station's stop request (Interrupt) as the Ctrl-C handler takes
// an interrupt. Call after InstallInterruptHandlers().
void WatchStopRequest();
