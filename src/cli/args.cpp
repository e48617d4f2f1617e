#include "cli/args.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ledger/production_report.h"

namespace {

// How many virtual programmers (sim) `serve` takes: none where socket programmers stand in
// for attached ones, one on Windows, which has no socket backend.
#ifdef _WIN32
constexpr int kServeSimulated = 1;
#else
constexpr int kServeSimulated = 0;
#endif

struct CommandEntry {
  Command command;
  const char* name;
};

constexpr CommandEntry kCommands[] = {
    {Command::kList, "list"},
    {Command::kProgram, "program"},
    {Command::kOffline, "offline"},
    {Command::kChecksum, "checksum"},
    {Command::kRollingCode, "rolling-code"},
    {Command::kErase, "erase"},
    {Command::kBlankCheck, "blank-check"},
    {Command::kUpgrade, "upgrade"},
    {Command::kImageInfo, "image-info"},
    {Command::kRecords, "records"},
    {Command::kReport, "report"},
    {Command::kRanges, "ranges"},
    {Command::kAudit, "audit"},
    {Command::kJobNew, "job"},
    {Command::kRun, "run"},
    {Command::kServe, "serve"},
#ifndef _WIN32  // the rule file is for Linux's device manager
    {Command::kUdevRules, "udev-rules"},
#endif
    {Command::kHelp, "help"},
};

// The match is exact and case-sensitive, with no abbreviations: "erase" is found, "Erase" and
// "era" are not.
std::optional<Command> CommandByName(std::string_view name) {
  for (const auto& e : kCommands)
    if (name == e.name) return e.command;
  return std::nullopt;
}

// Folds only the ASCII letters, by hand, so the result does not depend on the locale. Bytes
// outside a to z must match exactly.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// Returns a zero-based index, or -1 when nothing matches. Names are tried first, then a single
// character counted from 1: with three names, "3" gives 2 and "4" gives -1. BuildArgs relies on
// the number form.
int ParseChip(const std::string& text, const char* const* names, int count) {
  for (int i = 0; i < count; ++i)
    if (EqualsIgnoreCase(text, names[i])) return i;
  if (text.size() == 1 && text[0] >= '1' && text[0] < '1' + count) return text[0] - '1';
  return -1;
}

// "auto", "sim", "socket:PATH", a /dev path, or a serial number.
std::string CheckDeviceArg(const std::string& device) {
  if (device.empty()) return "--device needs a value";
  if (device.rfind("socket:", 0) == 0 && device.size() == 7) return "--device socket: needs a path";
#ifdef _WIN32  // a Unix socket: a value this build cannot take, refused as misuse
  if (device.rfind("socket:", 0) == 0)
    return "the socket device is not available on Windows (use sim for the virtual programmer)";
#endif
  return {};
}

bool IsImageCommand(Command c) {
  return c == Command::kProgram || c == Command::kOffline;
}
// A job takes what the operations it pins take.
bool TakesChip(Command c) {
  return NeedsChip(c) || c == Command::kImageInfo || c == Command::kJobNew;
}
bool TakesIap(Command c) {
  return IsImageCommand(c) || c == Command::kImageInfo || c == Command::kJobNew;
}
bool ProgramOrJob(Command c) {
  return c == Command::kProgram || c == Command::kJobNew;
}
bool OfflineOrJob(Command c) {
  return c == Command::kOffline || c == Command::kJobNew;
}
bool ImageOrJob(Command c) {
  return IsImageCommand(c) || c == Command::kJobNew;
}
bool IsUpgrade(Command c) {
  return c == Command::kUpgrade;
}
bool IsReport(Command c) {
  return c == Command::kReport;
}
// Reads the ledger's records or ranges from a time on.
bool TakesSince(Command c) {
  return c == Command::kRecords || c == Command::kReport || c == Command::kRanges;
}
bool IsRun(Command c) {
  return c == Command::kRun;
}
bool IsServe(Command c) {
  return c == Command::kServe;
}
bool IsJobNew(Command c) {
  return c == Command::kJobNew;
}
bool ReadsImageFiles(Command c) {
  return ImageOrJob(c) || c == Command::kUpgrade || c == Command::kImageInfo;
}
// hex|bin for images, csv|json for records.
bool TakesFormat(Command c) {
  return ReadsImageFiles(c) || c == Command::kRecords;
}

}  // namespace

// YYYY-MM-DD, or YYYY-MM-DDTHH:MM:SS with an optional "+00:00" or "Z" (records keep UTC).
bool IsSinceValue(const std::string& v) {
  // True when n digits stand from position at. Running past the end gives false, so the caller
  // needs no length test for these positions.
  auto digits = [&](size_t at, size_t n) {
    for (size_t i = at; i < at + n; ++i)
      if (i >= v.size() || v[i] < '0' || v[i] > '9') return false;
    return true;
  };
  // The length test comes first because v[4] and v[7] are read directly.
  if (v.size() < 10 || !digits(0, 4) || v[4] != '-' || !digits(5, 2) || v[7] != '-' ||
      !digits(8, 2))
    return false;
  // Both pieces are known to be two digits by now, so atoi can't meet other text. A month of 00 or
  // 13 is refused.
  const int month = std::atoi(v.substr(5, 2).c_str()), day = std::atoi(v.substr(8, 2).c_str());
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  if (v.size() == 10) return true;
  if (v.size() < 19 || v[10] != 'T' || !digits(11, 2) || v[13] != ':' || !digits(14, 2) ||
      v[16] != ':' || !digits(17, 2))
    return false;
  // Date, "T" and time take 10 + 1 + 8 = 19 characters. At exactly that length substr gives an
  // empty zone instead of throwing. Another offset, such as "+02:00", is refused, not converted.
  const std::string zone = v.substr(19);
  return zone.empty() || zone == "Z" || zone == "+00:00";
}

std::vector<std::string> SplitKeys(const std::string& keys) {
  std::vector<std::string> out(1);
  for (const char c : keys) {
    if (c == ',')
      out.emplace_back();
    else
      out.back().push_back(c);
  }
  return out;
}

namespace {

// The words of a command line that are neither options nor their values, up to "--".
std::vector<std::string> Words(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    const std::string& arg = args[i];
    if (arg.empty() || arg[0] != '-' || arg == "-") {
      words.push_back(arg);
    } else if (const OptionEntry* entry = FindOption(arg); entry && entry->takesValue()) {
      ++i;  // a value is never taken for a command name
    }
  }
  return words;
}

// -h or --help anywhere before "--": help on the command named, or the overview.
std::optional<Command> HelpRequest(const std::vector<std::string>& args) {
  bool asked = false;
  for (size_t i = 0; i < args.size() && args[i] != "--"; ++i)
    asked = asked || args[i] == "-h" || args[i] == "--help";
  if (!asked) return std::nullopt;
  for (const std::string& word : Words(args))
    if (auto c = CommandByName(word); c && *c != Command::kHelp) return *c;
  return Command::kNone;
}

// The command a command line names, for a refusal to point to its help.
Command NamedCommand(const std::vector<std::string>& args) {
  const std::vector<std::string> words = Words(args);
  if (words.empty()) return Command::kNone;
  return CommandByName(words[0]).value_or(Command::kNone);
}

}  // namespace

// The parse in progress: the options so far, and which were given.
struct ArgParse {
  CliOptions& options;
  const char* const* chipNames;
  int chipCount;
  std::vector<const OptionEntry*> given;  // in order

  bool Given(std::string_view name) const {
    return std::any_of(given.begin(), given.end(),
                       [&](const OptionEntry* e) { return name == e->name; });
  }
};

namespace {

// How rows store and hand on their values.
using Args = std::vector<std::string>;

template <bool CliOptions::*kField>
std::string SetFlag(ArgParse& p, const OptionEntry&, const std::string&) {
  p.options.*kField = true;
  return {};
}
template <bool CliOptions::*kField>
void EmitFlag(const OptionEntry& self, const CliOptions& o, Args& a) {
  if (o.*kField) a.push_back(self.name);
}

// The value as typed; the command's checks judge it.
template <std::string CliOptions::*kField>
std::string SetText(ArgParse& p, const OptionEntry&, const std::string& value) {
  p.options.*kField = value;
  return {};
}
// A value that may not be empty.
template <std::string CliOptions::*kField>
std::string SetFilled(ArgParse& p, const OptionEntry& self, const std::string& value) {
  if (value.empty()) return self.needs;
  p.options.*kField = value;
  return {};
}
// A name in one line of text: a record of the ledger or the log is one line a field.
template <std::string CliOptions::*kField>
std::string SetName(ArgParse& p, const OptionEntry& self, const std::string& value) {
  if (value.empty()) return self.needs;
  for (const char ch : value)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
      return std::string(self.name) + " may not hold control characters";
  p.options.*kField = value;
  return {};
}
// "--name=value": a value that starts with a dash stays a value.
void EmitValue(const OptionEntry& self, const std::string& value, Args& a) {
  a.push_back(std::string(self.name) + "=" + value);
}
template <std::string CliOptions::*kField>
void EmitText(const OptionEntry& self, const CliOptions& o, Args& a) {
  if (!(o.*kField).empty()) EmitValue(self, o.*kField, a);
}
// A value whose presence has a field of its own, since it may be empty (--count "").
template <bool CliOptions::*kGiven, std::string CliOptions::*kField>
void EmitGiven(const OptionEntry& self, const CliOptions& o, Args& a) {
  if (o.*kGiven) EmitValue(self, o.*kField, a);
}

// Nothing to store: what the option means is that it was given (ArgParse::Given).
constexpr OptionStorage kAsGiven{};
template <bool CliOptions::*kField>
constexpr OptionStorage kFlag = {SetFlag<kField>, EmitFlag<kField>};
template <std::string CliOptions::*kField>
constexpr OptionStorage kText = {SetText<kField>, EmitText<kField>};
template <std::string CliOptions::*kField>
constexpr OptionStorage kFilled = {SetFilled<kField>, EmitText<kField>};
template <std::string CliOptions::*kField>
constexpr OptionStorage kName = {SetName<kField>, EmitText<kField>};

// A decimal number from low to high, or nullopt.
std::optional<long long> Number(const std::string& text, long long low, long long high) {
  char* end = nullptr;
  const long long n = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || n < low || n > high) return std::nullopt;
  return n;
}

std::string Quoted(Command c) {
  std::string quoted(1, '\'');
  quoted += CommandName(c);
  quoted += '\'';
  return quoted;
}

// Global options refused where they would change what the command does.
std::string ReadsTheLedger(Command c) {
  return ReadsLedger(c) ? Quoted(c) + " reads the ledger; --no-ledger does not apply" : "";
}
std::string NotWhoReads(Command c) {
  return ReadsLedger(c) ? Quoted(c) + ": --operator and --lot do not apply" : "";
}
std::string CoversEveryStation(Command c) {
  return c == Command::kAudit ? "'audit' judges the codes against the ranges of every station; "
                                "--station does not apply"
                              : "";
}

const std::vector<OptionEntry> kOptions = {
    // Global options.
    {.name = "--device",
     .needs = "--device needs a value",
     .repeatable = true,
     .storage = {.store =
                     [](ArgParse& p, const OptionEntry&, const std::string& v) {
                       if (auto e = CheckDeviceArg(v); !e.empty()) return e;
                       p.options.devices.push_back(v);
                       return std::string();
                     },
                 .emit =
                     [](const OptionEntry& self, const CliOptions& o, Args& a) {
                       for (const std::string& d : o.devices) EmitValue(self, d, a);
                     }}},
    {.name = "--all", .storage = kFlag<&CliOptions::allDevices>},
    // It names the virtual programmer after the --device values.
    {.name = "--simulate", .storage = kAsGiven},
    {.name = "--simulate-usb-timing", .storage = kFlag<&CliOptions::usbTiming>},
    {.name = "--wait",
     .needs = "--wait needs seconds, 1 to 86400",
     .storage = {.store =
                     [](ArgParse& p, const OptionEntry&, const std::string& v) {
                       const auto seconds = Number(v, 1, 86400);
                       if (!seconds) return "--wait needs seconds, 1 to 86400 (got '" + v + "')";
                       p.options.waitSeconds = static_cast<int>(*seconds);
                       return std::string();
                     },
                 .emit =
                     [](const OptionEntry& self, const CliOptions& o, Args& a) {
                       if (o.waitSeconds > 0) EmitValue(self, std::to_string(o.waitSeconds), a);
                     }}},
    {.name = "--json", .storage = kFlag<&CliOptions::json>},
    {.name = "--quiet", .shortName = "-q", .storage = kFlag<&CliOptions::quiet>},
    {.name = "--verbose", .shortName = "-v", .storage = kFlag<&CliOptions::verbose>},
    {.name = "--trace",
     .needs = "--trace needs a file",
     .storage = kFilled<&CliOptions::tracePath>},
    {.name = "--log-csv",
     .needs = "--log-csv needs a file",
     .storage = kFilled<&CliOptions::csvPath>},
    {.name = "--lang",
     .needs = "--lang takes zh or en",
     .storage = {.store =
                     [](ArgParse& p, const OptionEntry& self, const std::string& v) {
                       if (v != "zh" && v != "en") return std::string(self.needs);
                       p.options.language = v;
                       return std::string();
                     },
                 .emit = EmitText<&CliOptions::language>}},
    {.name = "--ledger",
     .needs = "--ledger needs PATH, sqlite:PATH or postgresql://...",
     .storage = kFilled<&CliOptions::ledger>},
    {.name = "--no-ledger", .refusal = ReadsTheLedger, .storage = kFlag<&CliOptions::noLedger>},
    {.name = "--station",
     .needs = "--station needs a name",
     .refusal = CoversEveryStation,
     .storage = kName<&CliOptions::station>},
    {.name = "--operator",
     .needs = "--operator needs a name",
     .refusal = NotWhoReads,
     .storage = kName<&CliOptions::operatorName>},
    {.name = "--lot",
     .needs = "--lot needs a name",
     .refusal = NotWhoReads,
     .storage = kName<&CliOptions::lot>},
    // Answered before anything else is judged.
    {.name = "--help", .shortName = "-h", .storage = kAsGiven},
    {.name = "--version",
     .storage = {.store =
                     [](ArgParse& p, const OptionEntry&, const std::string&) {
                       p.options.command = Command::kVersion;
                       return std::string();
                     }}},
    {.name = "--child-result-fd",
     .needs = "--child-result-fd needs a value",
     .internal = true,
     .storage = {.store =
                     [](ArgParse& p, const OptionEntry&, const std::string& v) {
                       const auto fd = Number(v, 3, 1000000);
                       if (!fd) return "--child-result-fd: not a descriptor: " + v;
                       p.options.childResultFd = static_cast<int>(*fd);
                       return std::string();
                     },
                 .emit =
                     [](const OptionEntry& self, const CliOptions& o, Args& a) {
                       if (o.childResultFd >= 0)
                         EmitValue(self, std::to_string(o.childResultFd), a);
                     }}},
    {.name = "--ledger-range",
     .needs = "--ledger-range needs a value",
     .internal = true,
     .storage = {.store =
                     [](ArgParse& p, const OptionEntry&, const std::string& v) {
                       const auto id = Number(v, 1, std::numeric_limits<long long>::max());
                       if (!id) return "--ledger-range: not a range: " + v;
                       p.options.ledgerRangeId = *id;
                       return std::string();
                     },
                 .emit =
                     [](const OptionEntry& self, const CliOptions& o, Args& a) {
                       if (o.ledgerRangeId > 0) EmitValue(self, std::to_string(o.ledgerRangeId), a);
                     }}},
    {.name = "--job-name",
     .needs = "--job-name needs a value",
     .internal = true,
     .storage = kText<&CliOptions::jobName>},
    {.name = "--job-digest",
     .needs = "--job-digest needs a value",
     .internal = true,
     .storage = kText<&CliOptions::jobDigest>},

    // Command options.
    {.name = "--chip",
     .needs = "--chip needs a model",
     .accepts = TakesChip,
     .storage = {.store =
                     [](ArgParse& p, const OptionEntry&, const std::string& v) {
                       // A production tool never guesses the chip.
                       p.options.chip = ParseChip(v, p.chipNames, p.chipCount);
                       if (p.options.chip >= 0) return std::string();
                       return "--chip: unknown model '" + v + "' (" +
                              ChipChoices(p.chipNames, p.chipCount) + ")";
                     },
                 .emit =
                     [](const OptionEntry& self, const CliOptions& o, Args& a) {
                       if (o.chip >= 0) EmitValue(self, std::to_string(o.chip + 1), a);
                     }}},
    {.name = "--iap", .accepts = TakesIap, .storage = kFlag<&CliOptions::iap>},
    {.name = "--boot",
     .needs = "--boot needs a file",
     .accepts = ProgramOrJob,
     .storage = kText<&CliOptions::bootFile>},
    {.name = "--app",
     .needs = "--app needs a file",
     .accepts = ProgramOrJob,
     .storage = kText<&CliOptions::appFile>},
    {.name = "--count",
     .needs = "--count needs a number",
     .accepts = OfflineOrJob,
     .storage = {.store =
                     [](ArgParse& p, const OptionEntry&, const std::string& v) {
                       p.options.count = v;
                       p.options.countGiven = true;
                       return std::string();
                     },
                 .emit = EmitGiven<&CliOptions::countGiven, &CliOptions::count>}},
    {.name = "--rolling-start",
     .needs = "--rolling-start needs 8 hex digits",
     .accepts = OfflineOrJob,
     .storage = {.store = SetText<&CliOptions::rollingStart>,
                 .emit = EmitGiven<&CliOptions::rollingGiven, &CliOptions::rollingStart>}},
    {.name = "--rolling-step",
     .needs = "--rolling-step needs 8 hex digits",
     .accepts = OfflineOrJob,
     .storage = {.store = SetText<&CliOptions::rollingStep>,
                 .emit = EmitGiven<&CliOptions::rollingGiven, &CliOptions::rollingStep>}},
    {.name = "--rolling-auto", .accepts = OfflineOrJob, .storage = kFlag<&CliOptions::rollingAuto>},
    {.name = "--allow-overlap",
     .accepts = OfflineOrJob,
     .storage = kFlag<&CliOptions::allowOverlap>},
    {.name = "--auto", .accepts = OfflineOrJob, .storage = kFlag<&CliOptions::autoOffline>},
    {.name = "--yes", .shortName = "-y", .accepts = IsUpgrade, .storage = kFlag<&CliOptions::yes>},
    {.name = "--verify", .accepts = ImageOrJob, .storage = kFlag<&CliOptions::verify>},
    {.name = "--no-verify", .accepts = ProgramOrJob, .storage = kFlag<&CliOptions::noVerify>},
    {.name = "--format",
     .needs = "--format needs a value",
     .accepts = TakesFormat,
     .storage = {.store =
                     [](ArgParse& p, const OptionEntry&, const std::string& v) {
                       // hex|bin for images, csv|json for records.
                       p.options.format = v;
                       const bool records = p.options.command == Command::kRecords;
                       if (v.empty() ||
                           (records ? v == "csv" || v == "json" : v == "hex" || v == "bin"))
                         return std::string();
                       return std::string(records ? "--format takes csv or json"
                                                  : "--format takes hex or bin");
                     },
                 .emit = EmitText<&CliOptions::format>}},
    {.name = "--lenient-hex",
     .accepts = ReadsImageFiles,
     .storage = kFlag<&CliOptions::lenientHex>},
    {.name = "--since",
     .needs = "--since needs a date (YYYY-MM-DD) or a UTC time",
     .accepts = TakesSince,
     .storage = {.store =
                     [](ArgParse& p, const OptionEntry&, const std::string& v) {
                       p.options.since = v;
                       if (v.empty() || IsSinceValue(v)) return std::string();
                       return "--since takes a date (YYYY-MM-DD) or a UTC time "
                              "(YYYY-MM-DDTHH:MM:SS), got '" +
                              v + "'";
                     },
                 .emit = EmitText<&CliOptions::since>}},
    {.name = "--by",
     .needs = "--by needs keys: day, station, serial, operator, lot, job or model",
     .accepts = IsReport,
     .storage = {.store =
                     [](ArgParse& p, const OptionEntry& self, const std::string& v) {
                       if (v.empty()) return std::string(self.needs);
                       for (const std::string& key : SplitKeys(v))
                         if (!ReportKeyByName(key))
                           return "--by: no key '" + key +
                                  "' (day, station, serial, operator, lot, job or model, "
                                  "separated by commas)";
                       p.options.reportBy = v;
                       return std::string();
                     },
                 .emit = EmitText<&CliOptions::reportBy>}},
    {.name = "--repeat", .accepts = IsRun, .storage = kFlag<&CliOptions::repeat>},
    {.name = "--stop-after",
     .needs = "--stop-after needs a number of failed chips, 1 to 1000000",
     .accepts = IsRun,
     .storage = {.store =
                     [](ArgParse& p, const OptionEntry&, const std::string& v) {
                       const auto chips = Number(v, 1, 1000000);
                       if (!chips)
                         return "--stop-after needs a number of failed chips, 1 to 1000000 "
                                "(got '" +
                                v + "')";
                       p.options.stopAfter = static_cast<int>(*chips);
                       return std::string();
                     },
                 .emit =
                     [](const OptionEntry& self, const CliOptions& o, Args& a) {
                       if (o.stopAfter > 0) EmitValue(self, std::to_string(o.stopAfter), a);
                     }}},
    {.name = "--offline", .accepts = IsJobNew, .storage = kFlag<&CliOptions::offlineJob>},
    {.name = "--listen",
     .needs = "--listen needs ADDR:PORT",
     .accepts = IsServe,
     .storage = kFilled<&CliOptions::listen>},
    {.name = "--jobs",
     .needs = "--jobs needs a folder",
     .accepts = IsServe,
     .storage = kFilled<&CliOptions::jobsFolder>},
    {.name = "--public-dashboard",
     .accepts = IsServe,
     .storage = kFlag<&CliOptions::publicDashboard>},
    {.name = "--token-file",
     .needs = "--token-file needs a file",
     .accepts = IsServe,
     .storage = kFilled<&CliOptions::tokenFile>},
};

}  // namespace

const std::vector<OptionEntry>& OptionTable() {
  return kOptions;
}

// The null test guards the second comparison, since comparing a string_view with a null pointer is
// undefined. Short options can't be bundled: "-qv" matches no row and gives null.
const OptionEntry* FindOption(std::string_view nameOrShort) {
  for (const OptionEntry& entry : OptionTable())
    if (nameOrShort == entry.name || (entry.shortName != nullptr && nameOrShort == entry.shortName))
      return &entry;
  return nullptr;
}

// For the names A and B this gives "A, B or 1 to 2", the two forms ParseChip takes.
std::string ChipChoices(const char* const* names, int count) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    if (i) s += ", ";
    s += names[i];
  }
  return s + " or 1 to " + std::to_string(count);
}

const char* CommandName(Command command) {
  for (const auto& e : kCommands)
    if (e.command == command) return e.name;
  if (command == Command::kJobKeygen) return "job";
  return command == Command::kVersion ? "version" : "";
}

// Listing programmers is not counted here although it takes --device. ParseArgs adds it for the
// device check alone, so --trace, --log-csv and --wait stay refused for it.
bool IsProgrammerOperation(Command c) {
  return NeedsChip(c) || c == Command::kUpgrade || c == Command::kRun;
}

bool ReadsLedger(Command c) {
  return c == Command::kRecords || c == Command::kReport || c == Command::kRanges ||
         c == Command::kAudit;
}

// Creating a job needs a chip too, but ParseArgs checks that apart: adding it here would make it a
// programmer operation through IsProgrammerOperation and let it take device options.
bool NeedsChip(Command c) {
  return c == Command::kProgram || c == Command::kOffline || c == Command::kChecksum ||
         c == Command::kRollingCode || c == Command::kErase || c == Command::kBlankCheck;
}

// The default is supplied here and not stored in devices. An empty list must keep meaning that no
// device was given, which the --all check and BuildArgs depend on.
std::vector<std::string> CliOptions::EffectiveDevices() const {
  if (devices.empty()) return {"auto"};
  return devices;
}

namespace {

// The words after the command: the job file, the image file. Empty, or why they are wrong.
std::string TakeWords(ArgParse& parse, std::vector<std::string> positionals) {
  CliOptions& o = parse.options;
  const std::string name = CommandName(o.command);
  // Job files: "job new JOB [FILE]", "run JOB".
  if (o.command == Command::kJobNew) {
    if (!positionals.empty() && positionals[0] == "keygen") {
      if (positionals.size() > 1) return "'job keygen' takes no argument";
      for (const OptionEntry* entry : parse.given)
        if (!entry->global()) return std::string(entry->name) + " is not an option of 'job keygen'";
      o.command = Command::kJobKeygen;
      return {};
    }
    if (positionals.empty() || positionals[0] != "new")
      return "'job' takes 'new' or 'keygen': qarvel job new JOB.qjob (FILE | --boot B --app A) "
             "--chip MODEL";
    positionals.erase(positionals.begin());
  }
  if (o.command == Command::kJobNew || o.command == Command::kRun) {
    if (positionals.empty() || positionals[0].empty())
      return "'" + name + "' needs a job file (JOB.qjob)";
    o.jobPath = positionals[0];
    positionals.erase(positionals.begin());
    if (o.command == Command::kRun && !positionals.empty()) return "'run' takes one job file";
  }

  // Files.
  const bool takesFile = o.command == Command::kProgram || o.command == Command::kOffline ||
                         o.command == Command::kUpgrade || o.command == Command::kImageInfo ||
                         o.command == Command::kJobNew || o.command == Command::kAudit;
  if (!takesFile && !positionals.empty())
    return "'" + name + "' takes no argument (got '" + positionals[0] + "')";
  if (positionals.size() > 1) return "'" + name + "' takes one file";
  if (!positionals.empty()) o.file = positionals[0];
  if (o.command == Command::kProgram || o.command == Command::kJobNew) {
    const bool boot = parse.Given("--boot"), app = parse.Given("--app");
    if (boot != app) return name + ": --boot and --app go together";
    if (boot && !o.file.empty()) return name + ": give FILE or --boot/--app, not both";
    if (!boot && o.file.empty()) return name + ": give FILE or --boot BOOT --app APP";
    if ((boot && (o.bootFile.empty() || o.appFile.empty())))
      return name + ": --boot and --app need file names";
  } else if (o.command == Command::kAudit && o.file.empty()) {
    return "'audit' needs a file of rolling codes read back (the output of 'qarvel --json "
           "rolling-code', or a CSV); - reads standard input";
  } else if (takesFile && o.file.empty()) {
    return "'" + name + "' needs a file";
  }
  return {};
}

// How the options combine, once each is known to go with the command. Empty, or why they
// do not.
std::string CheckCombinations(ArgParse& parse) {
  CliOptions& o = parse.options;
  const std::string name = CommandName(o.command);
  // Rolling codes: --rolling-auto finds the start; a start given is the lowest it may take.
  bool rollingStart = parse.Given("--rolling-start");
  const bool rollingStep = parse.Given("--rolling-step");
  if (o.rollingAuto) {
    if (!rollingStep) return "offline: --rolling-auto needs --rolling-step";
    if (!o.countGiven)
      return "offline: --rolling-auto needs --count: the range's length is the count";
    if (!rollingStart) o.rollingStart = "00000000";
    rollingStart = true;
    if (o.allowOverlap) return "--rolling-auto takes a free range; --allow-overlap does not apply";
    if (o.noLedger) return "--rolling-auto takes its range from the ledger; not with --no-ledger";
  }
  if (rollingStart != rollingStep) return "offline: --rolling-start and --rolling-step go together";
  o.rollingGiven = rollingStart;
  if (o.allowOverlap && !o.rollingGiven)
    return "offline: --allow-overlap applies to rolling codes (--rolling-start, --rolling-step)";

  if (o.stopAfter > 0 && !o.repeat)
    return "--stop-after counts the failed chips of run --repeat; give --repeat too";
  if (!o.ledger.empty() && o.noLedger) return "--ledger and --no-ledger exclude each other";
  // Only the ledger keeps a rolling code from going out twice, and a job's chips are
  // recorded there.
  if (o.noLedger) {
    if (o.command == Command::kRun || o.command == Command::kJobNew || o.command == Command::kServe)
      return "--no-ledger does not apply to jobs: a job takes its rolling codes from its "
             "ledger and records every chip there";
    if (o.command == Command::kOffline && o.rollingGiven)
      return "--no-ledger does not apply to rolling codes: only the ledger keeps a code from "
             "going out twice";
  }

  if ((NeedsChip(o.command) || o.command == Command::kJobNew) && o.chip < 0)
    return "'" + name + "' needs --chip MODEL (" + ChipChoices(parse.chipNames, parse.chipCount) +
           ")";
  if (o.command == Command::kJobNew) {
    // Offline options make a job of offline updates; --offline says so without any.
    if (o.countGiven || o.rollingGiven || o.autoOffline) o.offlineJob = true;
    if (o.offlineJob && !o.bootFile.empty())
      return "job new: offline updates take FILE, not --boot/--app";
    if (o.offlineJob && (o.verify || o.noVerify))
      return "job new: --verify and --no-verify are for program jobs; the offline data "
             "cannot be read back";
  }

  // Devices.
  if (parse.Given("--simulate") || (o.usbTiming && o.devices.empty() && !o.allDevices))
    o.devices.push_back("sim");
  if (o.allDevices && !o.devices.empty())
    return "--all and --device (or --simulate) exclude each other";
  // Each programmer's worker is a process of its own: an in-process programmer would be
  // a new one in each. Windows has no socket programmers: there sim is the station's one
  // virtual programmer (SIM0001), owned by the worker of the job armed on it.
  const int sims = static_cast<int>(std::count(o.devices.begin(), o.devices.end(), "sim"));
  if (o.command == Command::kServe && sims > kServeSimulated)
    return kServeSimulated == 0
               ? "'serve' drives attached programmers; the virtual programmer of --simulate (sim) "
                 "does not apply (give --device socket:PATH)"
               : "'serve' drives one virtual programmer (sim) at most";
  if (o.command == Command::kList && o.devices.size() > 1)
    return "'list' takes at most one --device";
  if (o.childResultFd >= 0 && o.IsMultiDevice()) return "--child-result-fd runs one device only";
  if (o.verbose && o.quiet) return "--verbose and --quiet exclude each other";
  if (o.waitSeconds > 0 && o.allDevices)
    return "--all runs on the programmers attached now; --wait does not apply";
  if (o.verify && o.command == Command::kOffline)
    return "--verify does not apply to offline: the offline data the programmer keeps cannot be "
           "read back over its protocol (the chip's checksum tells what the chip holds, not what "
           "the programmer stored)";
  if (o.verify && o.noVerify) return "--verify and --no-verify exclude each other";
  // The chip keeps its boot area in IAP download: its checksum is not the image's.
  if (o.verify && o.iap)
    return "--verify works with normal download only (without --iap): in IAP download "
           "the chip's checksum covers its boot area too";
  // A program run reads the chip's checksum back unless told not to: acknowledgements alone
  // cannot prove what the chip holds.
  if ((o.command == Command::kProgram || (o.command == Command::kJobNew && !o.offlineJob)) &&
      !o.noVerify && !o.iap)
    o.verify = true;
  return {};
}

}  // namespace

ParsedArgs ParseArgs(const std::vector<std::string>& args, const char* const* chipNames,
                     int chipCount) {
  ParsedArgs result;
  CliOptions& o = result.options;
  if (auto topic = HelpRequest(args)) {
    o.command = Command::kHelp;
    o.helpTopic = *topic;
    return result;
  }
  ArgParse parse{o, chipNames, chipCount, {}};
  const Command named = NamedCommand(args);
  auto fail = [&](std::string message) {
    if (o.command == Command::kNone) o.command = named;
    result.error = std::move(message);
    return result;
  };

  // Names and values, in order. A command option is judged once the command is known.
  std::vector<std::string> positionals;
  std::vector<std::pair<const OptionEntry*, std::string>> commandOptions;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      positionals.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::optional<std::string> inlineValue;
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    const OptionEntry* entry = FindOption(arg);
    if (entry == nullptr) return fail("unknown option " + arg);
    if (!entry->takesValue() && inlineValue)
      return fail(std::string(entry->name) + " takes no value");
    // An option of one value given twice would silently take the last: refused instead.
    if (entry->takesValue() && !entry->repeatable && parse.Given(entry->name))
      return fail(std::string(entry->name) + " given twice; give it once");
    std::string value;
    if (inlineValue) {
      value = *inlineValue;
    } else if (entry->takesValue()) {
      if (i + 1 >= args.size()) return fail(entry->needs);
      value = args[++i];
    }
    parse.given.push_back(entry);
    if (!entry->global()) {
      commandOptions.emplace_back(entry, value);
      continue;
    }
    if (entry->storage.store != nullptr)
      if (std::string refused = entry->storage.store(parse, *entry, value); !refused.empty())
        return fail(refused);
    if (o.command == Command::kVersion) return result;
  }

  if (positionals.empty()) return fail("no command given");
  auto command = CommandByName(positionals[0]);
  if (!command) return fail("unknown command '" + positionals[0] + "'");
  o.command = *command;
  positionals.erase(positionals.begin());
  if (o.command == Command::kHelp) {
    if (positionals.size() > 1) return fail("'help' takes one command");
    if (!positionals.empty()) {
      auto topic = CommandByName(positionals[0]);
      if (!topic) return fail("unknown command '" + positionals[0] + "'");
      o.helpTopic = *topic == Command::kHelp ? Command::kNone : *topic;
    }
    return result;
  }
  const std::string name = CommandName(o.command);

  // Each option with this command: a command option the command takes, a global option
  // wherever it does not change what the command does.
  for (const auto& [entry, value] : commandOptions)
    if (!entry->accepts(o.command))
      return fail(std::string(entry->name) + " is not an option of '" + name + "'");
  for (const OptionEntry* entry : parse.given)
    if (entry->global() && entry->refusal != nullptr)
      if (std::string refused = entry->refusal(o.command); !refused.empty()) return fail(refused);
  for (const auto& [entry, value] : commandOptions)
    if (std::string refused = entry->storage.store(parse, *entry, value); !refused.empty())
      return fail(refused);

  if (std::string wrong = TakeWords(parse, positionals); !wrong.empty()) return fail(wrong);
  if (std::string wrong = CheckCombinations(parse); !wrong.empty()) return fail(wrong);
  return result;
}

std::vector<std::string> BuildArgs(const CliOptions& o) {
  std::vector<std::string> a;
  for (const OptionEntry& entry : OptionTable())
    if (entry.global() && entry.storage.emit != nullptr) entry.storage.emit(entry, o, a);
  a.push_back(CommandName(o.command));
  for (const OptionEntry& entry : OptionTable())
    if (!entry.global() && entry.storage.emit != nullptr) entry.storage.emit(entry, o, a);
  if (!o.file.empty()) a.insert(a.end(), {"--", o.file});
  return a;
}
