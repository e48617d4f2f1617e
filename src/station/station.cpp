#include "station/station.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>

#include "cli/device_list.h"
#include "cli/job_file.h"
#include "cli/json_reader.h"
#include "cli/json_writer.h"
#include "cli/runner.h"
#include "ledger/ledger.h"
#include "operations/chip_list.h"

// One worker process: the job armed on one programmer.
struct Station::Worker {
  uint64_t process = 0;  // its id in processes_
  std::string serial;
  std::string job;  // its name in the jobs folder
  std::string outBuf, errBuf;
  bool askedToEnd = false;  // "q" sent, or a stop request: its end is no surprise
  std::string refusal;      // the run's refusal before any chip, if it made one
  int attempts = 0;         // its results so far: the number of its last chip
};

namespace {

using Clock = std::chrono::steady_clock;

// A JSON value written back in one line: the reader keeps numbers as their digits.
std::string JsonText(const JsonNode& node) {
  switch (node.kind) {
    case JsonNode::Kind::kNull:
      return "null";
    case JsonNode::Kind::kBool:
      return node.boolean ? "true" : "false";
    case JsonNode::Kind::kNumber:
      return node.text;
    case JsonNode::Kind::kString:
      return JsonQuote(node.text);
    case JsonNode::Kind::kArray: {
      std::string text = "[";
      for (const JsonNode& item : node.items) text += (text.size() > 1 ? "," : "") + JsonText(item);
      return text + "]";
    }
    case JsonNode::Kind::kObject:
      break;
  }
  std::string text = "{";
  for (const auto& [key, value] : node.members)
    text += (text.size() > 1 ? "," : "") + JsonQuote(key) + ":" + JsonText(value);
  return text + "}";
}

// event's members but "event" and "serial", behind {"serial":serial.
std::string WithSerial(const std::string& serial, const JsonNode& event) {
  std::string text = "{\"serial\":" + JsonQuote(serial);
  for (const auto& [key, value] : event.members)
    if (key != "event" && key != "serial") text += "," + JsonQuote(key) + ":" + JsonText(value);
  return text + "}";
}

std::string Text(const JsonNode& event, const char* key) {
  const JsonNode* member = event.Find(key);
  return member && member->kind == JsonNode::Kind::kString ? member->text : std::string();
}

}  // namespace

StationConfig StationConfigOf(const CliOptions& serve, const std::string& serverProgram) {
  StationConfig config;
  config.serverProgram = serverProgram;
  config.jobsFolder = serve.jobsFolder.empty()
                          ? (std::filesystem::path(StationDirectory()) / "jobs").string()
                          : serve.jobsFolder;
  // Only what a run of a job takes from the station's command line: its records' who and
  // where, its ledger, its language and timing.
  CliOptions handed;
  handed.ledger = serve.ledger;
  handed.station = serve.station;
  handed.operatorName = serve.operatorName;
  handed.lot = serve.lot;
  handed.usbTiming = serve.usbTiming;
  handed.language = serve.language;
  config.globalArgs = BuildArgs(handed);
  config.globalArgs.pop_back();  // the command's name: the worker's is run
  config.devices = serve.allDevices ? std::vector<std::string>{} : serve.devices;
  config.usbTiming = serve.usbTiming;
  return config;
}

Station::Station(StationConfig config) : config_(std::move(config)) {
  LookAtProgrammers();
  thread_ = std::thread([this] { Loop(); });
}

Station::~Station() {
  Stop();
}

void Station::Publish(const std::string& type, const std::string& serial, const std::string& json) {
  events_.Add(type, serial, json);
}

void Station::PublishState(const Programmer& p) {
  Publish("state", p.state.serial, ProgrammerStateJson(p.state));
}

std::vector<ProgrammerState> Station::Programmers() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<const Programmer*> all;
  for (const auto& [serial, p] : programmers_) all.push_back(&p);
  std::stable_sort(all.begin(), all.end(), [](const Programmer* a, const Programmer* b) {
    return a->attached > b->attached;
  });
  std::vector<ProgrammerState> states;
  for (const Programmer* p : all) states.push_back(p->state);
  return states;
}

namespace {

// The global options of the station as CliOptions of a run of jobPath.
ParsedArgs RunOptions(const std::vector<std::string>& globalArgs, const std::string& jobPath) {
  std::vector<std::string> args = globalArgs;
  args.insert(args.end(), {"run", jobPath});
  return ParseArgs(args, g_chipNames, CHIP_MODEL_COUNT);
}

JobSummary Describe(const std::vector<std::string>& globalArgs, const std::string& jobPath) {
  const ParsedArgs parsed = RunOptions(globalArgs, jobPath);
  if (!parsed.ok()) {
    JobSummary refused;
    refused.problem = parsed.error;
    return refused;
  }
  return DescribeJob(jobPath, parsed.options);
}

}  // namespace

std::string Station::JobPath(const std::string& name) const {
  if (!IsJobName(name)) return {};
  const std::filesystem::path path =
      std::filesystem::path(config_.jobsFolder) / std::filesystem::path(name);
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {};
  return path.string();
}

std::vector<JobEntry> Station::Jobs() {
  std::vector<std::string> names;
  std::error_code error;
  for (std::filesystem::directory_iterator it(config_.jobsFolder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (IsJobName(name) && it->is_regular_file(error)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  const ParsedArgs globals = RunOptions(config_.globalArgs, "job");
  std::vector<JobEntry> jobs;
  for (const std::string& name : names) {
    const JobSummary summary = Describe(config_.globalArgs, JobPath(name));
    JobEntry entry;
    entry.name = name;
    entry.operation = summary.operation;
    entry.model = summary.chip;
    entry.lot = globals.options.lot;
    entry.digest = summary.digest;
    entry.rollingCodes = summary.rollingCodes;
    entry.problem = summary.problem;
    jobs.push_back(std::move(entry));
  }
  return jobs;
}

std::shared_ptr<Station::Worker> Station::StartWorker(const std::string& jobPath,
                                                      const std::string& device,
                                                      std::string& failure) {
  std::vector<std::string> args = {"--worker"};
  args.insert(args.end(), config_.globalArgs.begin(), config_.globalArgs.end());
  args.insert(args.end(), {"run", jobPath, "--repeat", "--json", "--device=" + device});
  auto worker = std::make_shared<Worker>();
  worker->process = processes_.Start(config_.serverProgram, args, failure);
  if (worker->process == 0) return nullptr;
  workers_.push_back(worker);
  return worker;
}

// Asks a waiting worker to end: "q", then the end of its input.
void Station::Retire(Worker& w) {
  (void)processes_.WriteLine(w.process, "q\n");
  processes_.CloseInput(w.process);
}

ControlOutcome Station::Start(const std::string& job, const std::vector<std::string>& serials) {
  // The job is judged before the lock: reading it and its images takes time.
  const std::string jobPath = JobPath(job);
  const JobSummary summary = jobPath.empty() ? JobSummary{} : Describe(config_.globalArgs, jobPath);

  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_) return {ControlRefusal::kBusy, "", "the station is stopping"};
  std::vector<std::string> targets;
  if (serials.empty()) {
    for (const auto& [serial, p] : programmers_)
      if (p.attached) targets.push_back(serial);
    if (targets.empty()) return {ControlRefusal::kUnknownProgrammer, "", "no programmer attached"};
  }
  for (const std::string& serial : serials)
    if (std::find(targets.begin(), targets.end(), serial) == targets.end())
      targets.push_back(serial);
  // All or nothing: every programmer is judged before anything is sent.
  for (const std::string& serial : targets) {
    const auto it = programmers_.find(serial);
    if (it == programmers_.end() || !it->second.attached)
      return {ControlRefusal::kUnknownProgrammer, serial, "no such programmer attached"};
    const std::string& state = it->second.state.state;
    if (state == "running" || state == "stopping")
      return {ControlRefusal::kBusy, serial, "a chip is " + state + " on it"};
  }
  if (jobPath.empty()) return {ControlRefusal::kUnknownJob, "", "no such job"};
  if (!summary.problem.empty()) return {ControlRefusal::kJobCannotRun, "", summary.problem};

  for (const std::string& serial : targets) {
    Programmer& p = programmers_.at(serial);
    std::shared_ptr<Worker>& w = p.worker;
    // The next chip of the job armed: Enter for the worker waiting.
    const bool next =
        w && w->job == job && p.state.state == "armed" && processes_.WriteLine(w->process, "\n");
    if (!next) {
      if (w) {
        w->askedToEnd = true;
        Retire(*w);
        w.reset();
      }
      p.pendingJobPath = jobPath;
    }
    p.state.state = "running";
    p.state.job = job;
    p.state.percent = 0;
    PublishState(p);
    LaunchPending(p);
  }
  lock.unlock();
  processes_.Wake();
  return {};
}

ControlOutcome Station::Abort(const std::string& serial) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto it = programmers_.find(serial);
  if (it == programmers_.end())
    return {ControlRefusal::kUnknownProgrammer, serial, "no such programmer"};
  Programmer& p = it->second;
  if (p.state.state != "running")
    return {ControlRefusal::kNotRunning, serial, "no chip is running on it"};
  if (!p.worker) {
    // Its worker was to start once the last job's worker had let go of the programmer.
    p.pendingJobPath.clear();
    p.state.state = "idle";
    p.state.job.clear();
    PublishState(p);
    return {};
  }
  // As an operator's Ctrl-C: the worker records the chip as interrupted and ends.
  p.worker->askedToEnd = true;
  processes_.Interrupt(p.worker->process);
  p.state.state = "stopping";
  PublishState(p);
  lock.unlock();
  processes_.Wake();
  return {};
}

std::vector<StationEvent> Station::EventsAfter(uint64_t seq) {
  return events_.After(seq);
}

uint64_t Station::Subscribe(std::function<void(const StationEvent&)> listener) {
  return events_.Subscribe(std::move(listener));
}

void Station::Unsubscribe(uint64_t id) {
  events_.Unsubscribe(id);
}

void Station::LookAtProgrammers() {
  // Listed as `qarvel list` lists them, without the lock: a look may take a while.
  const std::vector<std::string> values =
      config_.devices.empty() ? std::vector<std::string>{"auto"} : config_.devices;
  std::vector<HidDeviceInfo> listed;
  for (const std::string& value : values) {
    ProgrammerListing listing = ListProgrammers(value, config_.usbTiming);
    for (HidDeviceInfo& info : listing.infos) listed.push_back(std::move(info));
  }

  std::lock_guard<std::mutex> lock(mutex_);
  std::set<std::string> seen;
  for (const HidDeviceInfo& info : listed) {
    // One in use answers no serial number: it is the one last seen at its path.
    std::string serial = info.serial;
    if (serial.empty())
      for (const auto& [known, p] : programmers_)
        if (p.state.path == info.path) serial = known;
    if (serial.empty()) continue;
    seen.insert(serial);
    auto [it, added] = programmers_.try_emplace(serial);
    Programmer& p = it->second;
    if (added) {
      p.state.serial = serial;
      p.state.path = info.path;
      p.state.state = "idle";
      PublishState(p);
    } else if (!p.attached) {
      p.attached = true;
      p.state.path = info.path;
      if (!p.worker) p.state.state = "idle";
      PublishState(p);
    }
  }
  for (auto& [serial, p] : programmers_) {
    if (!p.attached || seen.count(serial)) continue;
    p.attached = false;
    // A worker waiting for the next chip has no chip to wait for; one running ends on
    // its own, and its end finds the programmer gone.
    if (p.worker && p.state.state == "armed") {
      p.worker->askedToEnd = true;
      Retire(*p.worker);
      p.worker.reset();
    }
    if (!p.worker) {
      p.state.state = "gone";
      p.state.job.clear();
      p.state.percent = 0;
    }
    PublishState(p);
  }
}

void Station::OnWorkerLine(Programmer& p, Worker& w, const std::string& line) {
  std::string error;
  const std::optional<JsonNode> event = ParseJson(line, &error);
  if (!event || event->kind != JsonNode::Kind::kObject) return;  // not the reporter's
  const std::string type = Text(*event, "event");
  const bool current = p.worker.get() == &w;
  ProgrammerState& s = p.state;
  if (type == "progress") {
    const JsonNode* percent = event->Find("percent");
    if (!current || !percent || percent->kind != JsonNode::Kind::kNumber) return;
    s.percent = std::clamp(std::atoi(percent->text.c_str()), 0, 100);
    Publish("progress", s.serial,
            JsonObject().Add("serial", s.serial).Add("percent", s.percent).str());
  } else if (type == "result") {
    const JsonNode* ok = event->Find("ok");
    const bool succeeded = ok && ok->kind == JsonNode::Kind::kBool && ok->boolean;
    if (event->Find("result") == nullptr) {
      // Refused before any chip (the job, the ledger): the run ends with it.
      w.refusal = Text(*event, "error");
      if (current) s.lastError = w.refusal;
      Publish(
          "log", s.serial,
          JsonObject().Add("serial", s.serial).Add("kind", "note").Add("text", w.refusal).str());
      return;
    }
    ++w.attempts;
    ++s.chips;
    if (succeeded) ++s.succeeded;
    s.lastResult = Text(*event, "result");
    s.lastError = Text(*event, "error");
    Publish("record", s.serial, WithSerial(s.serial, *event));
    if (current && s.state == "running") s.state = "armed";
    PublishState(p);
  } else if (type == "amended") {
    // A success withdrawn by a late answer of the programmer.
    s.succeeded = std::max(0, s.succeeded - 1);
    // The last chip's outcome is the one the programmer shows.
    const JsonNode* chip = event->Find("chip");
    if (current && chip && chip->text == std::to_string(w.attempts)) {
      s.lastResult = Text(*event, "result");
      s.lastError = Text(*event, "error");
    }
    Publish("amended", s.serial, WithSerial(s.serial, *event));
    PublishState(p);
  } else if (type == "log" || type == "message" || type == "note") {
    JsonObject log;
    log.Add("serial", s.serial).Add("kind", type).Add("text", Text(*event, "text"));
    if (const std::string id = Text(*event, "message_id"); !id.empty()) log.Add("message_id", id);
    Publish("log", s.serial, log.str());
  }
}

void Station::LaunchPending(Programmer& p) {
  if (p.pendingJobPath.empty() || stopping_) return;
  // The worker of the last job still holds the programmer's session until it ends.
  for (const auto& w : workers_)
    if (w->serial == p.state.serial) return;
  std::string failure;
  p.worker = StartWorker(p.pendingJobPath, p.state.path, failure);
  p.pendingJobPath.clear();
  if (p.worker) {
    p.worker->serial = p.state.serial;
    p.worker->job = p.state.job;
    return;
  }
  p.state.state = "idle";
  p.state.job.clear();
  p.state.lastError = "the worker could not be started: " + failure;
  PublishState(p);
}

void Station::OnWorkerEnd(Worker& w, const std::string& howEnded) {
  const auto it = programmers_.find(w.serial);
  if (it == programmers_.end() || it->second.worker.get() != &w) return;  // retired earlier
  Programmer& p = it->second;
  if (!w.askedToEnd && w.refusal.empty())
    p.state.lastError = "the worker ended unexpectedly (" + howEnded + ")";
  p.worker.reset();
  p.state.state = p.attached ? "idle" : "gone";
  p.state.job.clear();
  p.state.percent = 0;
  PublishState(p);
}

void Station::ServeWorkers(const std::vector<WorkerOutput>& outputs) {
  for (const WorkerOutput& output : outputs) {
    const auto w = std::find_if(workers_.begin(), workers_.end(), [&](const auto& worker) {
      return worker->process == output.worker;
    });
    if (w == workers_.end()) continue;
    std::string& buffer = output.errors ? (*w)->errBuf : (*w)->outBuf;
    buffer += output.bytes;
    const std::vector<std::string> lines = TakeLines(buffer, output.atEnd);
    if (!output.errors) {
      const auto p = programmers_.find((*w)->serial);
      if (p != programmers_.end())
        for (const std::string& line : lines) OnWorkerLine(p->second, **w, line);
    } else if ((*w)->errBuf.size() > 64 * 1024) {
      (*w)->errBuf.clear();  // the prompt has no line end: what it kept is no line
    }
  }
  // Reaped once it closed its output: then it has ended, or is about to.
  for (auto it = workers_.begin(); it != workers_.end();) {
    const std::optional<std::string> howEnded = processes_.Reap((*it)->process);
    if (!howEnded) {
      ++it;
      continue;
    }
    const std::shared_ptr<Worker> ended = *it;
    it = workers_.erase(it);
    OnWorkerEnd(*ended, *howEnded);
  }
  for (auto& [serial, p] : programmers_) LaunchPending(p);
}

void Station::Loop() {
  auto nextLook = Clock::now() + std::chrono::milliseconds(config_.lookMs);
  std::optional<Clock::time_point> killAt;
  while (true) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) {
        if (workers_.empty()) break;
        if (!killAt) killAt = Clock::now() + std::chrono::milliseconds(config_.stopMs);
        if (Clock::now() >= *killAt)
          for (const auto& w : workers_) processes_.Kill(w->process);
      }
    }
    const auto untilLook =
        std::chrono::duration_cast<std::chrono::milliseconds>(nextLook - Clock::now()).count();
    const std::vector<WorkerOutput> outputs =
        processes_.Wait(static_cast<int>(std::clamp<long long>(untilLook, 0, 1000)));
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ServeWorkers(outputs);
    }
    if (Clock::now() >= nextLook) {
      bool stopping;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping = stopping_;
      }
      if (!stopping) LookAtProgrammers();
      nextLook = Clock::now() + std::chrono::milliseconds(config_.lookMs);
    }
    events_.Deliver();
  }
  events_.Deliver();
}

void Station::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) return;
    if (!stopping_) {
      stopping_ = true;
      for (auto& [serial, p] : programmers_) {
        if (!p.pendingJobPath.empty()) {
          p.pendingJobPath.clear();
          p.state.state = "idle";
          p.state.job.clear();
          PublishState(p);
        }
        if (!p.worker) continue;
        p.worker->askedToEnd = true;
        if (p.state.state == "running" || p.state.state == "stopping")
          processes_.Interrupt(p.worker->process);
        else
          Retire(*p.worker);
      }
    }
  }
  processes_.Wake();
  thread_.join();
}
