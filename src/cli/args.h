// The command line of qarvel: commands, global options and per-command options.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class Command {
  kNone,
  kHelp,
  kVersion,
  kList,
  kProgram,
  kOffline,
  kChecksum,
  kRollingCode,
  kErase,
  kBlankCheck,
  kUpgrade,
  kImageInfo,
  kUdevRules,
  kRecords,    // the ledger's operation records
  kReport,     // the ledger's yield: chips, first-pass and final, refusals, ranges
  kRanges,     // every range of the ledger with its state
  kAudit,      // rolling codes read back from chips, against the ranges issued
  kJobNew,     // "job new": write a job file
  kJobKeygen,  // "job keygen": make the station's job-signing key pair
  kRun,        // run a job file
  kServe,      // the station server: its programmers and jobs over HTTP
};

// The command's name as typed ("rolling-code").
const char* CommandName(Command command);
// Commands that run an operation of the programmer.
bool IsProgrammerOperation(Command command);
// Commands that need --chip.
bool NeedsChip(Command command);
// Commands that read the ledger only.
bool ReadsLedger(Command command);

struct CliOptions {
  Command command = Command::kNone;

  // Global options.
  std::vector<std::string> devices;  // --device values in order; empty means "auto"
  bool allDevices = false;           // --all
  bool usbTiming = false;            // --simulate-usb-timing
  bool json = false;
  bool quiet = false;
  bool verbose = false;  // -v: device, image, phase times
  int waitSeconds = 0;   // --wait: how long to wait for a programmer to arrive; 0 = not
  std::string tracePath;
  std::string csvPath;
  std::string language;  // --lang: "zh" or "en"; empty: the locale decides

  // The production ledger.
  std::string ledger;        // --ledger PATH|sqlite:PATH|postgresql://...; empty: the default file
  bool noLedger = false;     // --no-ledger
  std::string station;       // --station; empty: the host name (records: every station)
  std::string operatorName;  // --operator
  std::string lot;           // --lot

  // Command options.
  std::string file;  // program, offline, upgrade, image-info
  std::string bootFile;
  std::string appFile;
  int chip = -1;  // list position 0..5; -1 when not given
  bool iap = false;
  bool countGiven = false;
  std::string count;  // passed to the dialog's edit as typed; the handler validates it
  bool rollingGiven = false;
  std::string rollingStart;
  std::string rollingStep;
  bool autoOffline = false;
  bool rollingAuto = false;   // --rolling-auto: the next free range of --count and the step
  bool allowOverlap = false;  // --allow-overlap: take the range even when it is taken or faulty
  bool yes = false;
  // program: compare the chip's checksum afterwards; on by default in normal download,
  // off with --no-verify (and in IAP download, where the chip's checksum is not the
  // image's).
  bool verify = false;
  bool noVerify = false;

  // help: the command asked about (kNone for the overview).
  Command helpTopic = Command::kNone;
  std::string format;       // --format: "hex" or "bin" for every file; empty: by the name
                            // (records: "csv" or "json")
  std::string since;        // records, report, ranges --since: a date or a UTC time, ISO 8601
  std::string reportBy;     // report --by: keys separated by commas; empty: "station"
  std::string jobPath;      // job new, run: the job file
  bool offlineJob = false;  // job new --offline: a job of offline updates
  bool repeat = false;      // run --repeat: chip after chip
  int stopAfter = 0;        // run --repeat --stop-after K: stop after K failed chips in a row
  bool lenientHex = false;  // --lenient-hex: HEX files with findings load as in the dialog
  // serve: where it listens (ADDR:PORT; empty: the default), the jobs folder, whether the
  // page and the API's reading are open to every address without the token, the token's file.
  std::string listen;
  std::string jobsFolder;
  bool publicDashboard = false;
  std::string tokenFile;

  // Internal: set by the parallel runner for each child it starts. The child appends to
  // the trace instead of truncating it and writes its result record to this descriptor.
  int childResultFd = -1;
  // Internal: the ledger range the parent took for this child (0: none); the child uses its
  // --rolling-start and takes nothing itself.
  int64_t ledgerRangeId = 0;
  // Internal: the job a run comes from (its file's name and digest), for the records of
  // this run and of its children; empty outside `run JOB`.
  std::string jobName;
  std::string jobDigest;

  // The device list the command runs on: the given ones, or "auto".
  std::vector<std::string> EffectiveDevices() const;
  // More than one programmer: one child process per device.
  bool IsMultiDevice() const { return allDevices || devices.size() > 1; }

  bool operator==(const CliOptions&) const = default;
};

// A --since value: YYYY-MM-DD, or YYYY-MM-DDTHH:MM:SS with an optional "+00:00" or "Z"
// (records keep UTC).
bool IsSinceValue(const std::string& value);

struct ParsedArgs {
  // On a refusal, command is the command named (kNone when none was), so that the
  // refusal can point to that command's help.
  CliOptions options;
  std::string error;  // empty when the command line is valid
  bool ok() const { return error.empty(); }
};

struct ArgParse;  // a command line being parsed (args.cpp)
struct OptionEntry;

// How an option keeps its value in CliOptions.
struct OptionStorage {
  // Stores the value (a flag's is empty): empty, or why the value is refused. A command
  // option is stored once its command is known and takes it. nullptr: the option is read
  // as given (ArgParse::Given) or before the rest (--help).
  std::string (*store)(ArgParse& parse, const OptionEntry& self,
                       const std::string& value) = nullptr;
  // Appends the option, as it was given, to a child's command line; nullptr: never handed on.
  void (*emit)(const OptionEntry& self, const CliOptions& options,
               std::vector<std::string>& args) = nullptr;
};

// Every option qarvel takes is one row: its name, its one-letter form, its value, whether
// it may be repeated, the commands it belongs to, and how it stores its value. The parser
// judges names, values and commands by the rows, and the children of a parallel run get
// their command line from them; the help's option lists, the man page and the completions
// are checked against them.
struct OptionEntry {
  const char* name = nullptr;       // "--count"
  const char* shortName = nullptr;  // "-y", or nullptr
  // nullptr for a flag; else the refusal when the value is missing ("--chip needs a model").
  const char* needs = nullptr;
  bool repeatable = false;  // may be given more than once (--device)
  // Internal: from a parallel run's parent to its children; named in no help, man page
  // or completion.
  bool internal = false;
  // Command options: whether command takes it. nullptr for a global option, which goes with
  // every command, before or after it, and does nothing where it does not apply.
  bool (*accepts)(Command command) = nullptr;
  // Global options: the refusal where the option would change what command does (--no-ledger
  // with records), or empty. nullptr: refused nowhere.
  std::string (*refusal)(Command command) = nullptr;
  // How the value is stored and handed on.
  OptionStorage storage;

  bool takesValue() const { return needs != nullptr; }
  bool global() const { return accepts == nullptr; }
};
const std::vector<OptionEntry>& OptionTable();
// The entry of an option by its name or one-letter form, or nullptr.
const OptionEntry* FindOption(std::string_view nameOrShort);

// "A, B, C or 1 to N": the chip models a --chip value may name.
std::string ChipChoices(const char* const* names, int count);

// args excludes the program name. chipNames are the models in list order; --chip takes
// one of them (case-insensitive) or the chip number 1..chipCount.
ParsedArgs ParseArgs(const std::vector<std::string>& args, const char* const* chipNames,
                     int chipCount);

// "day,station" as {"day", "station"} (report --by); an empty key stays, to be refused.
std::vector<std::string> SplitKeys(const std::string& keys);

// A command line that ParseArgs turns back into options (used to start the children of
// a parallel run, each with a single --device).
std::vector<std::string> BuildArgs(const CliOptions& options);
