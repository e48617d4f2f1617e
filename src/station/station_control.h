// What the station server's HTTP front asks of the station: its programmers, the jobs it
// may run, starting and aborting them, and the stream of what happens. The HTTP layer
// (routes, JSON, tokens) sees only this; the station (workers, one per programmer) is
// behind it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One programmer the station can drive.
struct ProgrammerState {
  std::string serial;  // the programmer's serial number (its key in the API)
  std::string path;    // the --device value that reaches it
  // "idle": no job armed; "armed": its job's worker waits for the next chip;
  // "running": a chip is in progress; "stopping": an abort was asked and not yet done;
  // "gone": the programmer is no longer attached (its last state is kept for the page).
  std::string state;
  std::string job;      // the job armed on it (its name), empty when none
  int percent = 0;      // progress of the running chip, 0..100
  int chips = 0;        // chips started on it since the server started
  int succeeded = 0;    // of them, ending in success (less any withdrawn later)
  std::string lastResult;  // the last chip's result word ("ok", "failed", ...), empty if none
  std::string lastError;   // the last chip's short English error, empty if none
};

// Its JSON object as the API and the event stream send it (keys serial, path, state, job,
// percent, chips, succeeded, last_result, last_error).
std::string ProgrammerStateJson(const ProgrammerState& state);

// Whether name can name a job: a file name of the jobs folder alone (never a path, never a
// hidden file) ending .qjob or .json. A request's name never reaches the file system
// otherwise.
bool IsJobName(const std::string& name);

// A job the station may run: a sealed job file in the station's jobs folder.
struct JobEntry {
  std::string name;       // its file name, the only way the API names it
  std::string operation;  // "program", "offline", ...
  std::string model;      // the chip model
  std::string lot;
  std::string digest;     // its seal
  bool rollingCodes = false;
  std::string problem;    // why the job cannot run (unreadable, seal broken, ...); empty: it can
};

// Something that happened, in the order it happened; seq rises by one per event.
struct StationEvent {
  uint64_t seq = 0;
  std::string type;    // "state", "progress", "record", "amended", "log"
  std::string serial;  // the programmer it concerns
  std::string json;    // the event's JSON object (compact, one line), as sent to clients
};

enum class ControlRefusal {
  kNone,
  kUnknownProgrammer,  // 404
  kUnknownJob,         // 404
  kJobCannotRun,       // 422: the job's problem
  kBusy,               // 409: a chip is running (or stopping) on that programmer
  kNotRunning,         // 409: abort of a programmer with no chip running
};

struct ControlOutcome {
  ControlRefusal refusal = ControlRefusal::kNone;
  std::string serial;  // the programmer refused (or first refused)
  std::string detail;  // short English detail for the client
};

class StationControl {
 public:
  virtual ~StationControl() = default;
  // Every programmer known, attached ones first, in serial order.
  virtual std::vector<ProgrammerState> Programmers() = 0;
  virtual std::vector<JobEntry> Jobs() = 0;
  // Starts the next chip of job on each programmer of serials (all attached ones when
  // serials is empty). All or nothing: when any is refused, none starts.
  virtual ControlOutcome Start(const std::string& job, const std::vector<std::string>& serials) = 0;
  // Aborts the chip running on serial; it is recorded as interrupted.
  virtual ControlOutcome Abort(const std::string& serial) = 0;
  // Events after seq (0: all still kept), at most the last few thousand.
  virtual std::vector<StationEvent> EventsAfter(uint64_t seq) = 0;
  // Calls listener on each new event, on the station's thread, until the returned id is
  // passed to Unsubscribe. The listener must not block.
  virtual uint64_t Subscribe(std::function<void(const StationEvent&)> listener) = 0;
  virtual void Unsubscribe(uint64_t id) = 0;
};
