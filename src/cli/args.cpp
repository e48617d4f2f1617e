/*
 * Turns command-line arguments into a CliOptions or one error message, and turns options back into
 * arguments. ParseArgs looks for a help request first, then walks the arguments once, storing
 * values and setting aside the command's own options and the positionals. Only when the command is
 * known does it judge which options fit it and which combinations contradict each other. The
 * option table drives both passes: whether an option takes a value, may repeat, is global, or
 * belongs to a given command. The first failure ends the parse, and nothing here opens a file or a
 * device.
 */
#include "cli/args.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

namespace {

struct CommandEntry {
  Command command;
  const char* name;
};

// Searched in both directions, by CommandByName and CommandName. The version command has no row
// because it is reached through --version, so typing it as a word is an unknown command.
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
    {Command::kJobNew, "job"},
    {Command::kRun, "run"},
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
  // The prefix "socket:" is 7 characters long, so a size of 7 means that no path follows. Other
  // text passes, because a serial number can't be told from a typing mistake here.
  if (device.rfind("socket:", 0) == 0 && device.size() == 7) return "--device socket: needs a path";
  return {};
}

// This and the predicates after it are the building blocks of the option table: a command option's
// row names one of them to say which commands take it. Widening one changes every row and check
// that uses it.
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
// Used for --boot, --app and --no-verify. An offline update takes a single FILE, so it is left
// out.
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
bool IsRecords(Command c) {
  return c == Command::kRecords;
}
bool IsRun(Command c) {
  return c == Command::kRun;
}
bool IsJobNew(Command c) {
  return c == Command::kJobNew;
}
bool ReadsImageFiles(Command c) {
  return ImageOrJob(c) || c == Command::kUpgrade || c == Command::kImageInfo;
}
// hex|bin for images, csv|json for records.
bool TakesFormat(Command c) {
  // One option name serves two sets of values. This lets it through for either kind of command,
  // and ParseArgs later checks the value against the right set.
  return ReadsImageFiles(c) || c == Command::kRecords;
}

// Which command accepts which command option.
bool Accepts(Command c, std::string_view option) {
  const OptionEntry* entry = FindOption(option);
  // The global test must come before the call: global rows hold a null function pointer in
  // accepts.
  return entry != nullptr && !entry->global && entry->accepts(c);
}

// Options that take a value, so that a value is never taken for a command name.
bool TakesValue(std::string_view arg) {
  // Expects the bare option name. "--lang=en" finds no row and gives false, which suits
  // HelpRequest: the value is already inside that argument, so the next one must not be skipped.
  const OptionEntry* entry = FindOption(arg);
  return entry != nullptr && entry->takesValue;
}

// -h or --help anywhere before "--": help on the command named, or the overview.
std::optional<Command> HelpRequest(const std::vector<std::string>& args) {
  // The result has three states: nothing when help was not asked for, kNone when it was asked for
  // without a command, otherwise the command to explain.
  bool asked = false;
  std::optional<Command> topic;
  for (size_t i = 0; i < args.size() && args[i] != "--"; ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") {
      asked = true;
    } else if (TakesValue(arg)) {
      // Steps over the option's value. In "--lot erase -h" the word erase is a lot name, not the
      // topic, and in "--trace -h" the -h is a file name, not a request.
      ++i;
    } else if (!topic && !arg.empty() && arg[0] != '-') {
      // A word that is no command, or is "help" itself, leaves the topic open for a later one:
      // "help erase -h" explains erase.
      if (auto c = CommandByName(arg); c && *c != Command::kHelp) topic = c;
    }
  }
  if (!asked) return std::nullopt;
  return topic.value_or(Command::kNone);
}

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

}  // namespace

// The three flags of a row are takesValue, repeatable and global, in that order. A global row has
// no accepts function, a command option must have one. A new option needs a row here and a branch
// in ParseArgs; with a row alone it still ends as an unknown option.
const std::vector<OptionEntry>& OptionTable() {
  // Built on first use and kept until the program ends, so the pointers FindOption hands out stay
  // valid.
  static const std::vector<OptionEntry> kOptions = {
      // Global options.
      {"--device", nullptr, true, true, true, nullptr},
      {"--all", nullptr, false, false, true, nullptr},
      {"--simulate", nullptr, false, false, true, nullptr},
      {"--simulate-usb-timing", nullptr, false, false, true, nullptr},
      {"--wait", nullptr, true, false, true, nullptr},
      {"--json", nullptr, false, false, true, nullptr},
      {"--quiet", "-q", false, false, true, nullptr},
      {"--verbose", "-v", false, false, true, nullptr},
      {"--trace", nullptr, true, false, true, nullptr},
      {"--log-csv", nullptr, true, false, true, nullptr},
      {"--lang", nullptr, true, false, true, nullptr},
      {"--ledger", nullptr, true, false, true, nullptr},
      {"--no-ledger", nullptr, false, false, true, nullptr},
      {"--station", nullptr, true, false, true, nullptr},
      {"--operator", nullptr, true, false, true, nullptr},
      {"--lot", nullptr, true, false, true, nullptr},
      {"--help", "-h", false, false, true, nullptr},
      {"--version", nullptr, false, false, true, nullptr},
      // Internal, from a parallel run's parent to its children: not in the help.
      {"--child-result-fd", nullptr, true, false, true, nullptr},
      {"--ledger-range", nullptr, true, false, true, nullptr},
      // Command options.
      {"--chip", nullptr, true, false, false, TakesChip},
      {"--iap", nullptr, false, false, false, TakesIap},
      {"--boot", nullptr, true, false, false, ProgramOrJob},
      {"--app", nullptr, true, false, false, ProgramOrJob},
      {"--count", nullptr, true, false, false, OfflineOrJob},
      {"--rolling-start", nullptr, true, false, false, OfflineOrJob},
      {"--rolling-step", nullptr, true, false, false, OfflineOrJob},
      {"--rolling-auto", nullptr, false, false, false, OfflineOrJob},
      {"--allow-overlap", nullptr, false, false, false, OfflineOrJob},
      {"--auto", nullptr, false, false, false, OfflineOrJob},
      {"--yes", "-y", false, false, false, IsUpgrade},
      {"--verify", nullptr, false, false, false, ImageOrJob},
      {"--no-verify", nullptr, false, false, false, ProgramOrJob},
      {"--format", nullptr, true, false, false, TakesFormat},
      {"--lenient-hex", nullptr, false, false, false, ReadsImageFiles},
      {"--since", nullptr, true, false, false, IsRecords},
      {"--repeat", nullptr, false, false, false, IsRun},
      {"--offline", nullptr, false, false, false, IsJobNew},
  };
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

// Returns an empty string, never null, for a command without a row, so the result can go straight
// into a std::string.
const char* CommandName(Command command) {
  for (const auto& e : kCommands)
    if (e.command == command) return e.name;
  return command == Command::kVersion ? "version" : "";
}

// Listing programmers is not counted here although it takes --device. ParseArgs adds it for the
// device check alone, so --trace, --log-csv and --wait stay refused for it.
bool IsProgrammerOperation(Command c) {
  return NeedsChip(c) || c == Command::kUpgrade || c == Command::kRun;
}

bool ReadsLedger(Command c) {
  return c == Command::kRecords || c == Command::kReport;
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

// On failure error holds the message, and options hold whatever was read up to that point, so test
// error before using them. The chip in the options is an index into chipNames.
ParsedArgs ParseArgs(const std::vector<std::string>& args, const char* const* chipNames,
                     int chipCount) {
  ParsedArgs result;
  CliOptions& o = result.options;
  // Help wins over any mistake elsewhere on the line: "--bogus -h" shows help instead of an error.
  if (auto topic = HelpRequest(args)) {
    o.command = Command::kHelp;
    o.helpTopic = *topic;
    return result;
  }
  std::vector<std::string> positionals;
  std::vector<std::string> commandOptions;  // in order, to judge once the command is known
  bool simulate = false;
  bool optionsEnded = false;
  std::string chipText;
  // These record that an option was given, whatever its value. "--boot=" sets boot with an empty
  // name, which is reported later as a missing file name rather than taken as absent.
  bool boot = false, app = false, rollingStart = false, rollingStep = false;
  std::vector<std::string> valued;  // the options of one value met so far

  auto fail = [&](std::string message) {
    result.error = std::move(message);
    return result;
  };

  for (size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    // A lone "-" and an empty argument count as positionals. The empty test must come before
    // arg[0] is looked at.
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      positionals.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::optional<std::string> inlineValue;
    // Only long options are split, and at the first "=": "--lot=a=b" gives the value "a=b", while
    // "-q=1" stays whole and is unknown.
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    // Takes the inline value, or else the next argument, even one that begins with a dash.
    // Advancing i keeps the main loop from reading that argument again as an option or a command.
    auto value = [&](std::string& out) -> bool {
      if (inlineValue) {
        out = *inlineValue;
        return true;
      }
      if (i + 1 >= args.size()) return false;
      out = args[++i];
      return true;
    };
    auto flag = [&]() { return !inlineValue.has_value(); };
    const OptionEntry* entry = FindOption(arg);
    if (entry == nullptr) return fail("unknown option " + arg);
    if (!entry->takesValue && !flag()) return fail(std::string(entry->name) + " takes no value");
    // An option of one value given twice would silently take the last: refused instead.
    if (!entry->repeatable && entry->takesValue) {
      if (std::find(valued.begin(), valued.end(), entry->name) != valued.end())
        return fail(std::string(entry->name) + " given twice; give it once");
      valued.push_back(entry->name);
    }

    // Ends the parse at once, so later arguments are not judged: "--version --bogus" succeeds,
    // while "--bogus --version" has already failed.
    if (arg == "--version") {
      o.command = Command::kVersion;
      return result;
    }

    // Global options.
    if (arg == "--device") {
      std::string v;
      if (!value(v)) return fail("--device needs a value");
      if (auto e = CheckDeviceArg(v); !e.empty()) return fail(e);
      o.devices.push_back(v);
    } else if (arg == "--all") {
      if (!flag()) return fail("--all takes no value");
      o.allDevices = true;
    } else if (arg == "--simulate") {
      if (!flag()) return fail("--simulate takes no value");
      simulate = true;
    } else if (arg == "--simulate-usb-timing") {
      if (!flag()) return fail("--simulate-usb-timing takes no value");
      o.usbTiming = true;
    } else if (arg == "--json") {
      if (!flag()) return fail("--json takes no value");
      o.json = true;
    } else if (arg == "--quiet" || arg == "-q") {
      if (!flag()) return fail("--quiet takes no value");
      o.quiet = true;
    } else if (arg == "--verbose" || arg == "-v") {
      if (!flag()) return fail("--verbose takes no value");
      o.verbose = true;
    } else if (arg == "--wait") {
      std::string v;
      if (!value(v)) return fail("--wait needs seconds, 1 to 86400");
      char* end = nullptr;
      // The whole text must be a number: in "30s" parsing stops at the "s" and the value is
      // refused. A number too large for long comes back as the largest long, which the upper bound
      // rejects, so the cast to int can't overflow.
      const long seconds = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || seconds < 1 || seconds > 86400)
        return fail("--wait needs seconds, 1 to 86400 (got '" + v + "')");
      o.waitSeconds = static_cast<int>(seconds);
    } else if (arg == "--trace") {
      if (!value(o.tracePath) || o.tracePath.empty()) return fail("--trace needs a file");
    } else if (arg == "--log-csv") {
      if (!value(o.csvPath) || o.csvPath.empty()) return fail("--log-csv needs a file");
    } else if (arg == "--lang") {
      if (!value(o.language) || (o.language != "zh" && o.language != "en"))
        return fail("--lang takes zh or en");
    } else if (arg == "--ledger") {
      if (!value(o.ledger) || o.ledger.empty())
        return fail("--ledger needs PATH, sqlite:PATH or postgresql://...");
    } else if (arg == "--no-ledger") {
      if (!flag()) return fail("--no-ledger takes no value");
      o.noLedger = true;
    } else if (arg == "--station" || arg == "--operator" || arg == "--lot") {
      // The three names share one check, and target is a reference, so the value lands directly in
      // the chosen field. The bytes are compared as unsigned, because as signed chars the bytes of
      // UTF-8 text would be negative and look like control characters.
      std::string& target =
          arg == "--station" ? o.station : arg == "--operator" ? o.operatorName : o.lot;
      if (!value(target) || target.empty()) return fail(arg + " needs a name");
      // One line of text: a record of the ledger or the log is one line a field.
      for (const char ch : target)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F)
          return fail(arg + " may not hold control characters");
    } else if (arg == "--ledger-range") {
      std::string v;
      if (!value(v)) return fail("--ledger-range needs a value");
      char* end = nullptr;
      const long long id = std::strtoll(v.c_str(), &end, 10);
      // Ids start at 1; BuildArgs takes anything above 0 as a range that was given.
      if (v.empty() || *end != '\0' || id < 1) return fail("--ledger-range: not a range: " + v);
      o.ledgerRangeId = id;
    } else if (arg == "--child-result-fd") {
      std::string v;
      if (!value(v)) return fail("--child-result-fd needs a value");
      char* end = nullptr;
      const long fd = std::strtol(v.c_str(), &end, 10);
      // Descriptors 0 to 2 are the standard streams, so a result channel can't be one of them.
      if (v.empty() || *end != '\0' || fd < 3 || fd > 1000000)
        return fail("--child-result-fd: not a descriptor: " + v);
      o.childResultFd = static_cast<int>(fd);
    }
    // Command options.
    else if (arg == "--chip") {
      // Kept as text for now and resolved against the chip names after the loop, once the option
      // is known to fit the command.
      if (!value(chipText)) return fail("--chip needs a model");
      commandOptions.push_back(arg);
    } else if (arg == "--iap" || arg == "--auto" || arg == "--yes" || arg == "-y" ||
               arg == "--verify" || arg == "--no-verify" || arg == "--rolling-auto" ||
               arg == "--allow-overlap" || arg == "--offline" || arg == "--repeat") {
      if (!flag()) return fail(arg + " takes no value");
      if (arg == "--offline") o.offlineJob = true;
      if (arg == "--repeat") o.repeat = true;
      if (arg == "--iap") o.iap = true;
      if (arg == "--rolling-auto") o.rollingAuto = true;
      if (arg == "--allow-overlap") o.allowOverlap = true;
      if (arg == "--auto") o.autoOffline = true;
      if (arg == "--yes" || arg == "-y") o.yes = true;
      if (arg == "--verify") o.verify = true;
      if (arg == "--no-verify") o.noVerify = true;
      // Records the long name, so a refusal for the wrong command names --yes even when -y was
      // typed.
      commandOptions.push_back(arg == "-y" ? "--yes" : arg);
    } else if (arg == "--boot") {
      if (!value(o.bootFile)) return fail("--boot needs a file");
      boot = true;
      commandOptions.push_back(arg);
    } else if (arg == "--app") {
      if (!value(o.appFile)) return fail("--app needs a file");
      app = true;
      commandOptions.push_back(arg);
    } else if (arg == "--count") {
      // The text is stored as typed, with no range check in this function. countGiven tells an
      // empty "--count=" from no count at all.
      if (!value(o.count)) return fail("--count needs a number");
      o.countGiven = true;
      commandOptions.push_back(arg);
    } else if (arg == "--rolling-start") {
      if (!value(o.rollingStart)) return fail("--rolling-start needs 8 hex digits");
      rollingStart = true;
      commandOptions.push_back(arg);
    } else if (arg == "--format") {
      // hex|bin for images, csv|json for records: judged once the command is known.
      if (!value(o.format)) return fail("--format needs a value");
      commandOptions.push_back(arg);
    } else if (arg == "--since") {
      if (!value(o.since)) return fail("--since needs a date (YYYY-MM-DD) or a UTC time");
      commandOptions.push_back(arg);
    } else if (arg == "--lenient-hex") {
      if (!flag()) return fail("--lenient-hex takes no value");
      o.lenientHex = true;
      commandOptions.push_back(arg);
    } else if (arg == "--rolling-step") {
      if (!value(o.rollingStep)) return fail("--rolling-step needs 8 hex digits");
      rollingStep = true;
      commandOptions.push_back(arg);
    } else {
      return fail("unknown option " + arg);
    }
  }

  if (positionals.empty()) return fail("no command given");
  // The command is the first positional, wherever it stands among the options: "--json erase
  // --chip 1" works.
  auto command = CommandByName(positionals[0]);
  if (!command) return fail("unknown command '" + positionals[0] + "'");
  o.command = *command;
  positionals.erase(positionals.begin());
  if (o.command == Command::kHelp) {
    if (positionals.size() > 1) return fail("'help' takes one command");
    if (!positionals.empty()) {
      auto topic = CommandByName(positionals[0]);
      if (!topic) return fail("unknown command '" + positionals[0] + "'");
      // "help help" gives the overview, the same as "help" alone.
      o.helpTopic = *topic == Command::kHelp ? Command::kNone : *topic;
    }
    return result;
  }
  const std::string name = CommandName(o.command);

  // Checked in the order typed, so the message names the first option that does not fit. Global
  // options are not in this list; those that don't apply are refused further down.
  for (const auto& opt : commandOptions)
    if (!Accepts(o.command, opt)) return fail(opt + " is not an option of '" + name + "'");

  // Job files: "job new JOB [FILE]", "run JOB".
  if (o.command == Command::kJobNew) {
    if (positionals.empty() || positionals[0] != "new")
      return fail("'job' takes 'new': qarvel job new JOB.qjob (FILE | --boot B --app A) --chip MODEL");
    // Each recognised word is removed from the front. After "new" and the job path are gone, a
    // job's FILE stands first, just where the file checks below expect it for the other commands.
    positionals.erase(positionals.begin());
  }
  if (o.command == Command::kJobNew || o.command == Command::kRun) {
    if (positionals.empty() || positionals[0].empty())
      return fail("'" + name + "' needs a job file (JOB.qjob)");
    o.jobPath = positionals[0];
    positionals.erase(positionals.begin());
    if (o.command == Command::kRun && !positionals.empty())
      return fail("'run' takes one job file");
  }

  // Files.
  const bool takesFile = o.command == Command::kProgram || o.command == Command::kOffline ||
                         o.command == Command::kUpgrade || o.command == Command::kImageInfo ||
                         o.command == Command::kJobNew;
  if (!takesFile && !positionals.empty())
    return fail("'" + name + "' takes no argument (got '" + positionals[0] + "')");
  if (positionals.size() > 1) return fail("'" + name + "' takes one file");
  if (!positionals.empty()) o.file = positionals[0];
  // There are two ways to name the image, FILE or the BOOT and APP pair. Once the first test has
  // shown that both or neither were given, boot alone stands for the pair in the tests after it.
  if (o.command == Command::kProgram || o.command == Command::kJobNew) {
    if (boot != app) return fail(name + ": --boot and --app go together");
    if (boot && !o.file.empty()) return fail(name + ": give FILE or --boot/--app, not both");
    if (!boot && o.file.empty()) return fail(name + ": give FILE or --boot BOOT --app APP");
    if ((boot && (o.bootFile.empty() || o.appFile.empty())))
      return fail(name + ": --boot and --app need file names");
  } else if (takesFile && o.file.empty()) {
    return fail("'" + name + "' needs a file");
  }
  if (!o.format.empty()) {
    const bool records = o.command == Command::kRecords;
    // An empty "--format=" never gets here; it counts as not given.
    if (records ? (o.format != "csv" && o.format != "json")
                : (o.format != "hex" && o.format != "bin"))
      return fail(records ? "--format takes csv or json" : "--format takes hex or bin");
  }
  if (!o.since.empty() && !IsSinceValue(o.since))
    return fail("--since takes a date (YYYY-MM-DD) or a UTC time (YYYY-MM-DDTHH:MM:SS), got '" +
                o.since + "'");
  // --rolling-auto finds the start; a start given is the lowest it may take.
  if (o.rollingAuto) {
    if (!rollingStep) return fail("offline: --rolling-auto needs --rolling-step");
    if (!o.countGiven)
      return fail("offline: --rolling-auto needs --count: the range's length is the count");
    if (!rollingStart) o.rollingStart = "00000000";
    // Marks the start as given, so the pairing test below passes and rollingGiven becomes true.
    // "--rolling-auto --rolling-step 00000001 --count 500" thus goes on with the start 00000000.
    rollingStart = true;
    if (o.allowOverlap)
      return fail("--rolling-auto takes a free range; --allow-overlap does not apply");
    if (o.noLedger) return fail("--rolling-auto takes its range from the ledger; not with --no-ledger");
  }
  if (rollingStart != rollingStep)
    return fail("offline: --rolling-start and --rolling-step go together");
  o.rollingGiven = rollingStart;
  if (o.allowOverlap && !o.rollingGiven)
    return fail("offline: --allow-overlap applies to rolling codes (--rolling-start, --rolling-step)");

  // The ledger.
  if (!o.ledger.empty() && o.noLedger) return fail("--ledger and --no-ledger exclude each other");
  const bool usesLedger = IsProgrammerOperation(o.command) || ReadsLedger(o.command);
  // Options that would have no effect are refused, so nobody believes a lot or station was
  // recorded when it was not. Creating a job falls under this too.
  if (!usesLedger && (!o.ledger.empty() || o.noLedger || !o.station.empty() ||
                      !o.operatorName.empty() || !o.lot.empty()))
    return fail("'" + name + "' uses no ledger; --ledger, --no-ledger, --station, --operator "
                "and --lot do not apply");
  if (ReadsLedger(o.command) && o.noLedger)
    return fail("'" + name + "' reads the ledger; --no-ledger does not apply");
  // Reading records still accepts --station; the next check takes it away from the report.
  if (ReadsLedger(o.command) && (!o.operatorName.empty() || !o.lot.empty()))
    return fail("'" + name + "': --operator and --lot do not apply");
  if (o.command == Command::kReport && !o.station.empty())
    return fail("'report' covers every station; --station does not apply");

  // Chip: a production tool never guesses the chip.
  if (!chipText.empty() || std::count(commandOptions.begin(), commandOptions.end(), "--chip")) {
    // The count in the condition brings an empty "--chip=" here as well, where it fails as an
    // unknown model instead of passing as not given.
    o.chip = ParseChip(chipText, chipNames, chipCount);
    if (o.chip < 0)
      return fail("--chip: unknown model '" + chipText + "' (" + ChipChoices(chipNames, chipCount) +
                  ")");
  }
  // For image-info the chip stays optional: it accepts --chip but is not tested here.
  if ((NeedsChip(o.command) || o.command == Command::kJobNew) && o.chip < 0)
    return fail("'" + name + "' needs --chip MODEL (" + ChipChoices(chipNames, chipCount) + ")");
  // Must run after rollingGiven is settled and before the verify default at the end, which reads
  // offlineJob to leave offline jobs out.
  if (o.command == Command::kJobNew) {
    // Offline options make a job of offline updates; --offline says so without any.
    if (o.countGiven || o.rollingGiven || o.autoOffline) o.offlineJob = true;
    if (o.offlineJob && !o.bootFile.empty())
      return fail("job new: offline updates take FILE, not --boot/--app");
    if (o.offlineJob && (o.verify || o.noVerify))
      return fail("job new: --verify and --no-verify are for program jobs; the offline data "
                  "cannot be read back");
  }

  // Devices.
  if (simulate || (o.usbTiming && o.devices.empty() && !o.allDevices)) o.devices.push_back("sim");
  // The simulator has been added to the devices by now, so --simulate is refused wherever --device
  // is, and it also conflicts with --all below.
  const bool usesDevice = IsProgrammerOperation(o.command) || o.command == Command::kList;
  if (!usesDevice && (!o.devices.empty() || o.allDevices))
    return fail("'" + name + "' uses no programmer; --device, --simulate and --all do not apply");
  if (!IsProgrammerOperation(o.command) && (!o.tracePath.empty() || !o.csvPath.empty()))
    return fail("'" + name + "' uses no programmer; --trace and --log-csv do not apply");
  if (o.allDevices && !o.devices.empty())
    return fail("--all and --device (or --simulate) exclude each other");
  if (o.allDevices && o.command == Command::kList)
    return fail("'list' already shows every programmer; --all does not apply");
  if (o.command == Command::kList && o.devices.size() > 1)
    return fail("'list' takes at most one --device");
  if (o.childResultFd >= 0 && o.IsMultiDevice())
    return fail("--child-result-fd runs one device only");
  if (o.verbose && o.quiet) return fail("--verbose and --quiet exclude each other");
  if (o.waitSeconds > 0 && !IsProgrammerOperation(o.command))
    return fail("'" + name + "': --wait does not apply");
  if (o.waitSeconds > 0 && o.allDevices)
    return fail("--all runs on the programmers attached now; --wait does not apply");
  if (o.verify && o.command == Command::kOffline)
    return fail(
        "--verify does not apply to offline: the offline data the programmer keeps cannot be "
        "read back over its protocol (the chip's checksum tells what the chip holds, not what "
        "the programmer stored)");
  // This check and the next judge a --verify that was typed. The default is filled in after them;
  // set earlier, it would make a plain --no-verify or --iap fail as a contradiction.
  if (o.verify && o.noVerify) return fail("--verify and --no-verify exclude each other");
  // The chip keeps its boot area in IAP download: its checksum is not the image's.
  if (o.verify && o.iap)
    return fail(
        "--verify works with normal download only (without --iap): in IAP download "
        "the chip's checksum covers its boot area too");
  // A program run reads the chip's checksum back unless told not to: acknowledgements alone
  // cannot prove what the chip holds.
  if ((o.command == Command::kProgram || (o.command == Command::kJobNew && !o.offlineJob)) &&
      !o.noVerify && !o.iap)
    o.verify = true;
  return result;
}

// Writes the options in a form ParseArgs can read, without checking them. Options may stand before
// or after the command, so their order is free, except that the file must come last. The job path,
// --offline and --repeat are not written. A new option that must survive the trip needs a line
// here.
std::vector<std::string> BuildArgs(const CliOptions& o) {
  std::vector<std::string> a;
  // Uses the raw list, not EffectiveDevices, so no device given stays that way. The simulator
  // comes out as "--device sim"; with --simulate-usb-timing beside it, ParseArgs sees a device
  // already and adds no second one.
  for (const auto& d : o.devices) a.insert(a.end(), {"--device", d});
  if (o.allDevices) a.push_back("--all");
  if (o.usbTiming) a.push_back("--simulate-usb-timing");
  if (o.json) a.push_back("--json");
  if (o.quiet) a.push_back("--quiet");
  if (o.verbose) a.push_back("--verbose");
  if (o.waitSeconds > 0) a.push_back("--wait=" + std::to_string(o.waitSeconds));
  if (!o.tracePath.empty()) a.insert(a.end(), {"--trace", o.tracePath});
  if (!o.csvPath.empty()) a.insert(a.end(), {"--log-csv", o.csvPath});
  if (!o.language.empty()) a.insert(a.end(), {"--lang", o.language});
  if (o.childResultFd >= 0)
    a.insert(a.end(), {"--child-result-fd", std::to_string(o.childResultFd)});
  a.push_back(CommandName(o.command));
  // Back to the number counted from 1 that ParseChip reads: index 0 is written as "--chip 1". A
  // negative index means no chip was given.
  if (o.chip >= 0) a.insert(a.end(), {"--chip", std::to_string(o.chip + 1)});
  if (o.iap) a.push_back("--iap");
  // Testing the boot file is enough, because ParseArgs lets the two names through only as a pair.
  if (!o.bootFile.empty()) a.insert(a.end(), {"--boot", o.bootFile, "--app", o.appFile});
  // Depends on countGiven and not on the text, so even an empty count is passed on as given.
  if (o.countGiven) a.push_back("--count=" + o.count);
  if (o.rollingGiven) {
    a.push_back("--rolling-start=" + o.rollingStart);
    a.push_back("--rolling-step=" + o.rollingStep);
  }
  if (o.autoOffline) a.push_back("--auto");
  if (o.yes) a.push_back("--yes");
  // A verify that ParseArgs switched on by default is written out too. It passes when read again,
  // since the default is not set together with --iap, --no-verify or an offline command.
  if (o.verify) a.push_back("--verify");
  if (o.noVerify) a.push_back("--no-verify");
  if (!o.format.empty()) a.push_back("--format=" + o.format);
  if (o.lenientHex) a.push_back("--lenient-hex");
  if (!o.ledger.empty()) a.insert(a.end(), {"--ledger", o.ledger});
  if (o.noLedger) a.push_back("--no-ledger");
  if (!o.station.empty()) a.insert(a.end(), {"--station", o.station});
  if (!o.operatorName.empty()) a.insert(a.end(), {"--operator", o.operatorName});
  if (!o.lot.empty()) a.insert(a.end(), {"--lot", o.lot});
  if (o.ledgerRangeId > 0) a.insert(a.end(), {"--ledger-range", std::to_string(o.ledgerRangeId)});
  // Reading this back requires the count and the step, both written above. The start written with
  // them is again taken as the lowest allowed.
  if (o.rollingAuto) a.push_back("--rolling-auto");
  if (o.allowOverlap) a.push_back("--allow-overlap");
  if (!o.since.empty()) a.insert(a.end(), {"--since", o.since});
  // The "--" keeps a file name that begins with a dash from being read as an option. Everything
  // after it is positional, so no option may be added behind it.
  if (!o.file.empty()) a.insert(a.end(), {"--", o.file});
  return a;
}
