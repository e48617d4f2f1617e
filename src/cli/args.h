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
  kRecords,  // the ledger's operation records
  kReport,   // the ledger's yield per day, station, chip and result
  kJobNew,   // "job new": write a job file
  kRun,      // run a job file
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
  std::string since;        // records --since: a date or a UTC time, ISO 8601
  std::string jobPath;      // job new, run: the job file
  bool offlineJob = false;  // job new --offline: a job of offline updates
  bool repeat = false;      // run --repeat: chip after chip
  bool lenientHex = false;  // --lenient-hex: HEX files with findings load as in the dialog

  // Internal: set by the parallel runner for each child it starts. The child appends to
  // the trace instead of truncating it and writes its result record to this descriptor.
  int childResultFd = -1;
  // Internal: the ledger range the parent took for this child (0: none); the child uses its
  // --rolling-start and takes nothing itself.
  int64_t ledgerRangeId = 0;

  // The device list the command runs on: the given ones, or "auto".
  std::vector<std::string> EffectiveDevices() const;
  // More than one programmer: one child process per device.
  bool IsMultiDevice() const { return allDevices || devices.size() > 1; }

  bool operator==(const CliOptions&) const = default;
};

struct ParsedArgs {
  CliOptions options;
  std::string error;  // empty when the command line is valid
  bool ok() const { return error.empty(); }
};

// Every option qarvel takes, once: its name, its one-letter form, whether it takes a value,
// and the commands it belongs to (global options belong to every command that uses a
// programmer, or as their checks say). The parser judges names, values and commands by
// it; the help's option lists, the man page and the completions are checked against it.
struct OptionEntry {
  const char* name;       // "--count"
  const char* shortName;  // "-y", or nullptr
  bool takesValue;
  bool repeatable;  // may be given more than once (--device)
  bool global;      // before or after the command, for any command
  // For command options: whether command takes it.
  bool (*accepts)(Command command);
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

// A command line that ParseArgs turns back into options (used to start the children of
// a parallel run, each with a single --device).
std::vector<std::string> BuildArgs(const CliOptions& options);
