// The station behind `qarvel serve`: the programmers it may drive, one worker process per
// programmer while a job is armed on it (the server program with --worker, running the job
// as `qarvel run JOB --repeat --json` does), and the events of what they report.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/args.h"
#include "station/station_control.h"
#include "station/station_events.h"
#include "station/worker_processes.h"

struct StationConfig {
  std::string serverProgram;  // started with --worker for each programmer's worker
  std::string jobsFolder;     // the jobs the station may run (*.qjob, *.json)
  // The global options every worker gets before `run` (--ledger, --station, --operator,
  // --lot, --simulate-usb-timing, --lang): a command line, as BuildArgs writes one.
  std::vector<std::string> globalArgs;
  // The --device values whose programmers it may drive; empty: every one attached.
  std::vector<std::string> devices;
  bool usbTiming = false;  // --simulate-usb-timing, for listing the programmers
  int lookMs = 1000;       // how often the attached programmers are looked at
  int stopMs = 10000;      // how long Stop waits for the workers before it kills them
};

// The station of `qarvel serve`'s options: its --device values (none: every programmer
// attached), its --jobs folder (default the station folder's jobs), and the global options
// its workers get (--ledger, --station, --operator, --lot, --simulate-usb-timing, --lang).
StationConfig StationConfigOf(const CliOptions& serve, const std::string& serverProgram);

class Station final : public StationControl {
 public:
  explicit Station(StationConfig config);
  ~Station() override;
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  std::vector<ProgrammerState> Programmers() override;
  std::vector<JobEntry> Jobs() override;
  ControlOutcome Start(const std::string& job, const std::vector<std::string>& serials) override;
  ControlOutcome Abort(const std::string& serial) override;
  std::vector<StationEvent> EventsAfter(uint64_t seq) override;
  uint64_t Subscribe(std::function<void(const StationEvent&)> listener) override;
  void Unsubscribe(uint64_t id) override;

  // Ends every worker ("q" to those waiting, a stop request to those running; killed once stopMs
  // passed), reaps them and stops the station's thread. Called by the destructor too.
  void Stop();

 private:
  struct Worker;
  struct Programmer {
    ProgrammerState state;
    bool attached = true;
    std::shared_ptr<Worker> worker;  // the job armed on it, if any
    // A job started while the last job's worker was still ending: its worker starts
    // once that one is gone.
    std::string pendingJobPath;
  };

  void Loop();
  void LookAtProgrammers();
  // Reads what the workers wrote and reaps those that ended; under the lock.
  void ServeWorkers(const std::vector<WorkerOutput>& outputs);
  void OnWorkerLine(Programmer& p, Worker& w, const std::string& line);
  void OnWorkerEnd(Worker& w, const std::string& howEnded);
  void LaunchPending(Programmer& p);
  void Retire(Worker& w);
  void Publish(const std::string& type, const std::string& serial, const std::string& json);
  void PublishState(const Programmer& p);
  std::shared_ptr<Worker> StartWorker(const std::string& jobPath, const std::string& device,
                                      std::string& failure);
  // A job of the jobs folder by its name: its path, or empty when the name is none.
  std::string JobPath(const std::string& name) const;

  const StationConfig config_;
  std::mutex mutex_;
  std::map<std::string, Programmer> programmers_;  // by serial
  std::vector<std::shared_ptr<Worker>> workers_;   // every one not yet reaped
  EventRing events_;
  bool stopping_ = false;
  WorkerProcesses processes_;
  std::thread thread_;
};
