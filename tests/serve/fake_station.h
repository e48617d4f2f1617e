// A station without workers for the HTTP front's tests: programmers and jobs as the test
// sets them, Start and Abort judged as the station judges them (all or nothing; busy while
// a chip runs), and events the test emits.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "station/station_control.h"

// Keeps programmers, jobs and events in vectors and answers the StationControl calls from them on
// the caller's thread, so nothing runs in the background. Start moves a programmer to "running"
// and Abort moves it on to "stopping"; no method moves it back, so a second start of the same
// programmer stays busy for the rest of a test. mutex_ guards the station's data and
// listenersMutex_ the listeners, and no method holds both at once.
class FakeStation : public StationControl {
 public:
  void AddProgrammer(const std::string& serial, const std::string& state = "idle") {
    std::lock_guard lock(mutex_);
    ProgrammerState p;
    p.serial = serial;
    p.path = "socket:/tmp/" + serial;
    p.state = state;
    programmers_.push_back(p);
  }
  void AddJob(JobEntry job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }

  std::vector<ProgrammerState> Programmers() override {
    std::lock_guard lock(mutex_);
    return programmers_;
  }
  std::vector<JobEntry> Jobs() override {
    std::lock_guard lock(mutex_);
    return jobs_;
  }

  ControlOutcome Start(const std::string& job, const std::vector<std::string>& serials) override {
    std::lock_guard lock(mutex_);
    // Points into jobs_, so it is good only while the lock is held. The loop runs to the end: of
    // two jobs with the same name, the later one counts.
    const JobEntry* entry = nullptr;
    for (const JobEntry& j : jobs_)
      if (j.name == job) entry = &j;
    if (!entry) return {ControlRefusal::kUnknownJob, {}, "no job " + job};
    if (!entry->problem.empty()) return {ControlRefusal::kJobCannotRun, {}, entry->problem};
    std::vector<ProgrammerState*> chosen;
    // Without serials, every programmer that is not gone is chosen; one asked for by its serial is
    // chosen even when gone.
    for (ProgrammerState& p : programmers_)
      if (serials.empty() ? p.state != "gone" : Named(serials, p.serial)) chosen.push_back(&p);
    for (const std::string& s : serials)
      if (!Find(s)) return {ControlRefusal::kUnknownProgrammer, s, {}};
    // The whole choice is checked before the first change. With SN1 idle and SN3 running, the
    // answer is busy for SN3 and SN1 stays idle.
    for (ProgrammerState* p : chosen)
      if (p->state == "running" || p->state == "stopping")
        return {ControlRefusal::kBusy, p->serial, {}};
    for (ProgrammerState* p : chosen) {
      p->state = "running";
      p->job = job;
      ++p->chips;
      started_.push_back(p->serial);
    }
    return {};
  }

  ControlOutcome Abort(const std::string& serial) override {
    std::lock_guard lock(mutex_);
    ProgrammerState* p = Find(serial);
    if (!p) return {ControlRefusal::kUnknownProgrammer, serial, {}};
    // A programmer already "stopping" is refused too, so a second abort does not succeed.
    if (p->state != "running") return {ControlRefusal::kNotRunning, serial, {}};
    p->state = "stopping";
    return {};
  }

  std::vector<StationEvent> EventsAfter(uint64_t seq) override {
    std::lock_guard lock(mutex_);
    std::vector<StationEvent> out;
    for (const StationEvent& e : events_)
      if (e.seq > seq) out.push_back(e);
    return out;
  }
  uint64_t Subscribe(std::function<void(const StationEvent&)> listener) override {
    std::lock_guard lock(listenersMutex_);
    listeners_[++lastListener_] = std::move(listener);
    return lastListener_;
  }
  void Unsubscribe(uint64_t id) override {
    std::lock_guard lock(listenersMutex_);
    listeners_.erase(id);
  }

  // A new event, kept and handed to every listener, as the station's thread does.
  void Emit(const std::string& type, const std::string& serial, const std::string& json) {
    StationEvent e;
    {
      std::lock_guard lock(mutex_);
      // Numbers start at 1 and follow the order in events_, so EventsAfter(0) returns every event.
      e = {events_.size() + 1, type, serial, json};
      events_.push_back(e);
    }
    std::lock_guard lock(listenersMutex_);
    // Listeners get a copy with mutex_ released, so they may ask the station for its state. They
    // must not subscribe or unsubscribe from here, as listenersMutex_ is held and is not
    // recursive.
    for (auto& [id, listener] : listeners_) listener(e);
  }
  size_t Listeners() {
    std::lock_guard lock(listenersMutex_);
    return listeners_.size();
  }
  std::vector<std::string> Started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  static bool Named(const std::vector<std::string>& serials, const std::string& s) {
    for (const std::string& n : serials)
      if (n == s) return true;
    return false;
  }
  // The caller holds mutex_ for as long as it uses the pointer, since AddProgrammer can move the
  // vector's elements.
  ProgrammerState* Find(const std::string& serial) {
    for (ProgrammerState& p : programmers_)
      if (p.serial == serial) return &p;
    return nullptr;
  }

  std::mutex mutex_;
  std::vector<ProgrammerState> programmers_;
  std::vector<JobEntry> jobs_;
  std::vector<StationEvent> events_;
  std::vector<std::string> started_;
  std::mutex listenersMutex_;
  std::map<uint64_t, std::function<void(const StationEvent&)>> listeners_;
  uint64_t lastListener_ = 0;
};
