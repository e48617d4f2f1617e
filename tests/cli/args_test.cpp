// The command line: what each command accepts and requires, and the options the parallel
// runner hands to its children.
#include <gtest/gtest.h>

#include <map>
#include <span>

#include "cli/args.h"
#include "cli/help_text.h"

namespace {

const char* const kModels[] = {"TQ3K500X",  "TQ3K50017", "TQ3K7001",
                               "TQ3K7001B", "TQ3K3302",  "TQ3K60811"};

// A device value besides sim that this system takes: the socket device where there is one
// (Windows refuses it), else a serial number.
#ifdef _WIN32
const std::string kOtherDevice = "QP-7A21";
#else
const std::string kOtherDevice = "socket:/tmp/p";
#endif

// The 6 is the length of kModels and must change with it. The arguments begin after the program
// name, and an empty list is a valid input that gives "no command given".
ParsedArgs Parse(std::vector<std::string> args) {
  return ParseArgs(args, kModels, 6);
}

TEST(Args, AcceptedCommandLines) {
  {
    auto p = Parse({"--simulate", "checksum", "--chip", "TQ3K500X"});
    ASSERT_TRUE(p.ok()) << p.error;
    EXPECT_EQ(p.options.command, Command::kChecksum);
    EXPECT_EQ(p.options.chip, 0);
    EXPECT_EQ(p.options.devices, std::vector<std::string>{"sim"});
  }
  {
    // Chip by number (the chip number the programmer receives) or any letter case;
    // options before or after the command, --opt=value form.
    auto p = Parse({"program", "fw.hex", "--chip=3", "--iap", "--device", kOtherDevice, "--json",
                    "--trace=t.txt", "--log-csv", "log.csv"});
    ASSERT_TRUE(p.ok()) << p.error;
    EXPECT_EQ(p.options.chip, 2);
    EXPECT_TRUE(p.options.iap);
    EXPECT_EQ(p.options.file, "fw.hex");
    EXPECT_EQ(p.options.devices, std::vector<std::string>{kOtherDevice});
    EXPECT_TRUE(p.options.json);
    EXPECT_EQ(p.options.tracePath, "t.txt");
    EXPECT_EQ(p.options.csvPath, "log.csv");
    EXPECT_FALSE(p.options.IsMultiDevice());
  }
  {
    auto p = Parse({"program", "--boot", "b.bin", "--app", "a.hex", "--chip", "tq3k3302"});
    ASSERT_TRUE(p.ok()) << p.error;
    EXPECT_EQ(p.options.chip, 4);
    EXPECT_EQ(p.options.bootFile, "b.bin");
    EXPECT_EQ(p.options.appFile, "a.hex");
    EXPECT_EQ(p.options.EffectiveDevices(), std::vector<std::string>{"auto"});
  }
  {
    // The option texts reach the dialog's edits as typed: the handlers validate them.
    auto p = Parse({"offline", "fw.bin", "--chip", "6", "--count", "12 34", "--rolling-start",
                    "1234 5678", "--rolling-step", "zz", "--auto", "--device", "a", "--device",
                    "/dev/hidraw2"});
    ASSERT_TRUE(p.ok()) << p.error;
    EXPECT_EQ(p.options.count, "12 34");
    EXPECT_TRUE(p.options.countGiven);
    EXPECT_TRUE(p.options.rollingGiven);
    EXPECT_EQ(p.options.rollingStart, "1234 5678");
    EXPECT_EQ(p.options.rollingStep, "zz");
    EXPECT_TRUE(p.options.autoOffline);
    EXPECT_TRUE(p.options.IsMultiDevice());
  }
  {
    auto p = Parse({"records", "--ledger", "sqlite:l.db", "--since", "2024-01-02T03:04:05Z",
                    "--station", "line 2", "--format", "json"});
    ASSERT_TRUE(p.ok()) << p.error;
    EXPECT_EQ(p.options.command, Command::kRecords);
    EXPECT_EQ(p.options.ledger, "sqlite:l.db");
    EXPECT_EQ(p.options.since, "2024-01-02T03:04:05Z");
    EXPECT_EQ(p.options.station, "line 2");
    EXPECT_EQ(p.options.format, "json");
    // --rolling-auto without a start searches from the bottom of the code space.
    auto a = Parse({"offline", "f.bin", "--chip", "3", "--count", "10", "--rolling-auto",
                    "--rolling-step", "00000001"});
    ASSERT_TRUE(a.ok()) << a.error;
    EXPECT_TRUE(a.options.rollingGiven);
    EXPECT_EQ(a.options.rollingStart, "00000000");
  }
  {
    // A file name that starts with a dash, after "--".
    auto p = Parse({"upgrade", "--yes", "--", "-fw.bin"});
    ASSERT_TRUE(p.ok()) << p.error;
    EXPECT_EQ(p.options.file, "-fw.bin");
    EXPECT_TRUE(p.options.yes);
  }
  EXPECT_TRUE(Parse({"--all", "erase", "--chip", "1"}).options.IsMultiDevice());
  EXPECT_EQ(Parse({"image-info", "x.hex"}).options.chip, -1);
  EXPECT_EQ(Parse({"--simulate-usb-timing", "erase", "--chip", "1"}).options.devices,
            std::vector<std::string>{"sim"});
  EXPECT_EQ(Parse({"list", "--json"}).options.command, Command::kList);
  EXPECT_EQ(Parse({"--help"}).options.command, Command::kHelp);
  {
    auto p =
        Parse({"--simulate", "-v", "--wait", "30", "program", "f.bin", "--chip", "3", "--verify"});
    ASSERT_TRUE(p.ok()) << p.error;
    EXPECT_TRUE(p.options.verbose);
    EXPECT_TRUE(p.options.verify);
    EXPECT_EQ(p.options.waitSeconds, 30);
  }
#ifdef _WIN32  // the rule file is Linux's
  EXPECT_FALSE(Parse({"udev-rules"}).error.empty());
#else
  EXPECT_EQ(Parse({"udev-rules"}).options.command, Command::kUdevRules);
#endif
}

TEST(Args, RefusedCommandLinesSayWhy) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{}, "no command given"},
      {{"flash"}, "unknown command 'flash'"},
      {{"checksum"}, "'checksum' needs --chip MODEL"},  // a production tool never guesses
      {{"erase", "--chip", "TQ3K9999"}, "--chip: unknown model 'TQ3K9999'"},
      {{"erase", "--chip", "0"}, "--chip: unknown model '0'"},
      {{"erase", "--chip", "7"}, "--chip: unknown model '7'"},
      {{"erase", "--chip"}, "--chip needs a model"},
      {{"erase", "--chip", "1", "--iap"}, "--iap is not an option of 'erase'"},
      {{"program", "--chip", "1"}, "program: give FILE or --boot BOOT --app APP"},
      {{"program", "f.hex", "--boot", "b", "--app", "a", "--chip", "3"}, "not both"},
      {{"program", "--boot", "b", "--chip", "3"}, "--boot and --app go together"},
      {{"program", "a.hex", "b.hex", "--chip", "3"}, "takes one file"},
      {{"offline", "f.hex", "--chip", "3", "--rolling-start", "00000000"}, "go together"},
      {{"program", "f.hex", "--chip", "3", "--count", "5"}, "--count is not an option"},
      {{"upgrade"}, "'upgrade' needs a file"},
      {{"upgrade", "f.bin", "--chip", "1"}, "--chip is not an option of 'upgrade'"},
      {{"checksum", "x", "--chip", "1"}, "takes no argument"},
      {{"--all", "--device", "sim", "erase", "--chip", "1"}, "exclude each other"},
      {{"--device", "socket:", "erase", "--chip", "1"}, "needs a path"},
#ifdef _WIN32
      {{"--device", "socket:/tmp/a", "erase", "--chip", "1"}, "not available on Windows"},
#endif
      {{"--device", "", "erase", "--chip", "1"}, "--device needs a value"},
      {{"erase", "--chip", "1", "--bogus"}, "unknown option --bogus"},
      {{"--json=1", "list"}, "--json takes no value"},
      {{"erase", "--chip", "1", "--verify"}, "--verify is not an option of 'erase'"},
      {{"program", "f.bin", "--chip", "3", "--iap", "--verify"}, "normal download only"},
      {{"-v", "-q", "erase", "--chip", "1"}, "exclude each other"},
      {{"--wait", "0", "erase", "--chip", "1"}, "--wait needs seconds, 1 to 86400"},
      {{"--wait", "86401", "erase", "--chip", "1"}, "--wait needs seconds"},
      {{"--wait", "5s", "erase", "--chip", "1"}, "--wait needs seconds"},
      {{"--wait"}, "--wait needs seconds"},
      {{"--all", "--wait", "5", "erase", "--chip", "1"}, "--wait does not apply"},
      {{"help", "flash"}, "unknown command 'flash'"},
      {{"help", "erase", "list"}, "'help' takes one command"},
      // An option of one value never silently takes the last of two.
      {{"image-info", "f.hex", "--chip", "3", "--chip", "4"}, "--chip given twice"},
      {{"image-info", "f.hex", "--chip=3", "--chip=3"}, "--chip given twice"},
      {{"program", "--boot", "b", "--app", "a", "--app", "c", "--chip", "3"}, "--app given twice"},
      {{"--wait", "5", "--wait", "6", "erase", "--chip", "1"}, "--wait given twice"},
      {{"--log-csv", "a", "--log-csv", "b", "erase", "--chip", "1"}, "--log-csv given twice"},
      {{"upgrade", "f", "--format", "bin", "--format=hex"}, "--format given twice"},
      // The ledger and its ranges.
      {{"--ledger", "a.db", "--no-ledger", "erase", "--chip", "1"}, "exclude each other"},
      {{"--ledger", "", "erase", "--chip", "1"}, "--ledger needs PATH"},
      {{"--station", "line\n2", "erase", "--chip", "1"}, "control characters"},
      {{"--no-ledger", "records"}, "reads the ledger"},
      {{"--operator", "ann", "report"}, "--operator and --lot do not apply"},
      {{"--station", "s", "audit", "c.txt"}, "--station does not apply"},
      {{"--no-ledger", "ranges"}, "reads the ledger"},
      {{"--lot", "L", "audit", "c.txt"}, "--operator and --lot do not apply"},
      {{"audit"}, "'audit' needs a file of rolling codes"},
      {{"audit", "a.txt", "b.txt"}, "'audit' takes one file"},
      {{"report", "--by", "week"}, "--by: no key 'week'"},
      {{"report", "--by", "day,,lot"}, "--by: no key ''"},
      {{"report", "--by", ""}, "--by needs keys"},
      {{"ranges", "--by", "day"}, "--by is not an option of 'ranges'"},
      {{"records", "--format", "hex"}, "--format takes csv or json"},
      {{"program", "f.hex", "--chip", "3", "--format", "csv"}, "--format takes hex or bin"},
      {{"records", "--since", "yesterday"}, "--since takes a date"},
      {{"records", "--since", "2024-13-01"}, "--since takes a date"},
      {{"records", "--since", "2024-01-02T03:04"}, "--since takes a date"},
      {{"audit", "c.txt", "--since", "2024-01-02"}, "--since is not an option of 'audit'"},
      {{"erase", "--chip", "1", "--rolling-auto"}, "--rolling-auto is not an option"},
      {{"offline", "f.hex", "--chip", "3", "--rolling-auto", "--count", "5"},
       "--rolling-auto needs --rolling-step"},
      {{"offline", "f.hex", "--chip", "3", "--rolling-auto", "--rolling-step", "00000001"},
       "--rolling-auto needs --count"},
      {{"--no-ledger", "offline", "f.hex", "--chip", "3", "--rolling-auto", "--count", "5",
        "--rolling-step", "00000001"},
       "not with --no-ledger"},
      {{"offline", "f.hex", "--chip", "3", "--rolling-auto", "--allow-overlap", "--count", "5",
        "--rolling-step", "00000001"},
       "--allow-overlap does not apply"},
      {{"offline", "f.hex", "--chip", "3", "--allow-overlap"}, "applies to rolling codes"},
  };
  for (const auto& c : cases) {
    auto p = Parse(c.args);
    EXPECT_FALSE(p.ok()) << c.error;
    EXPECT_NE(p.error.find(c.error), std::string::npos) << p.error << " / " << c.error;
  }
}

// A help request counts as a successful parse even where the line would otherwise be refused:
// "checksum --help" passes without the --chip that checksum needs. The command field becomes
// kHelp, and the command that was named moves to helpTopic.
TEST(Args, HelpNamesItsCommandWhereverHelpStands) {
  const struct {
    std::vector<std::string> args;
    // kNone stands for help with no particular command, as for a bare "--help" or "help --help".
    Command topic;
  } cases[] = {
      {{"--help"}, Command::kNone},
      {{"-h"}, Command::kNone},
      {{"help"}, Command::kNone},
      {{"help", "offline"}, Command::kOffline},
      {{"offline", "--help"}, Command::kOffline},
      {{"--help", "erase"}, Command::kErase},
      // Help wins over what is wrong or missing on the rest of the line.
      {{"program", "--bogus", "-h"}, Command::kProgram},
      {{"checksum", "--help"}, Command::kChecksum},
      // A value is never taken for the command: "erase" here is the trace file.
      {{"--trace", "erase", "program", "--help"}, Command::kProgram},
      {{"help", "--help"}, Command::kNone},
  };
  for (const auto& c : cases) {
    auto p = Parse(c.args);
    ASSERT_TRUE(p.ok()) << p.error;
    EXPECT_EQ(p.options.command, Command::kHelp);
    EXPECT_EQ(p.options.helpTopic, c.topic) << c.args.back();
  }
  // After "--" it is a file name.
  EXPECT_EQ(Parse({"upgrade", "--yes", "--", "--help"}).options.file, "--help");
}

TEST(Args, ChildCommandLineRebuildsTheSameOptions) {
  const std::vector<std::vector<std::string>> lines = {
      {"--device",       kOtherDevice, "--device",  "sim",   "--json",          "--quiet",
       "--trace",        "t",          "--log-csv", "l.csv", "offline",         "--chip",
       "TQ3K7001B",      "--iap",      "--count",   " 12 ",  "--rolling-start", "1",
       "--rolling-step", "2",          "--auto",    "--",    "-weird.hex"},
      {"--all", "program", "--boot", "b.bin", "--app", "a b.hex", "--chip", "5", "--verify", "-v"},
      {"--wait", "7", "erase", "--chip", "2"},
      {"--simulate-usb-timing", "upgrade", "fw.bin", "--yes"},
      {"--ledger", "postgresql://line@db/ledger", "--station", "line 2", "--operator", "ann",
       "--lot", "L-7", "offline", "f.hex", "--chip", "3", "--count", "10", "--rolling-auto",
       "--rolling-step", "00000002"},
      {"--ledger", "l.db", "offline", "f.hex", "--chip", "3", "--count", "10", "--rolling-start",
       "FFFFFFFF", "--rolling-step", "00000000", "--allow-overlap"},
      {"--no-ledger", "erase", "--chip", "1"},
  };
  for (const auto& line : lines) {
    auto p = Parse(line);
    ASSERT_TRUE(p.ok()) << p.error;
    CliOptions child = p.options;
    child.devices = {kOtherDevice};
    child.allDevices = false;
    child.childResultFd = 3;
    child.ledgerRangeId = 42;
    // The job a run comes from reaches its children's records.
    child.jobName = "line 2.qjob";
    child.jobDigest = std::string(64, 'a');
    auto back = Parse(BuildArgs(child));
    ASSERT_TRUE(back.ok()) << back.error;
    EXPECT_EQ(back.options, child);
  }
}

}  // namespace

namespace {

// The option names a help entry names ("-q, --quiet", "--boot BOOT --app APP").
std::vector<std::string> NamesIn(const char* helpName) {
  std::vector<std::string> names;
  const std::string text = helpName;
  // Each round takes one word that holds a dash and goes on from its end, so the inner dash of
  // "--log-csv" does not start a second name. "-q, --quiet" gives "-q" from 0 to 2, then "--quiet"
  // from 4 to the end of the text.
  for (size_t at = 0; (at = text.find('-', at)) != std::string::npos;) {
    size_t end = at;
    while (end < text.size() && text[end] != ' ' && text[end] != ',') ++end;
    // A name must begin the text or follow a space. A dash inside a placeholder word is skipped
    // along with the rest of that word.
    if (at == 0 || text[at - 1] == ' ') names.push_back(text.substr(at, end - at));
    at = end;
  }
  return names;
}

// Looks for an exact match among the names of the entries first, then inside the running text of
// an "[options]" entry. A list with neither gives false.
bool HelpNames(std::span<const OptionHelp> helps, const std::string& option) {
  for (const OptionHelp& h : helps) {
    for (const std::string& name : NamesIn(h.name))
      if (name == option) return true;
    // "[options]": the options a command shares with others, named in its text.
    if (std::string(h.name) == "[options]") {
      const std::string text = h.meaning;
      for (size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
        const size_t end = at + option.size();
        // The character after the match must end the name, so "--ledger" is not found in
        // "--ledger-range", where a dash follows, and the search moves on. A name in such a help
        // text has to be followed by a comma, a period, a space or the end of the text to count.
        if (end == text.size() || text[end] == ',' || text[end] == '.' || text[end] == ' ')
          return true;
      }
    }
  }
  return false;
}

// A command line of `command` that the parser takes, and the same with `option` added
// (its sample value, and its partner where it has one).
std::vector<std::string> WithOption(Command command, const std::string& option) {
  std::vector<std::string> args = {CommandName(command)};
  if (command == Command::kJobNew) args.insert(args.end(), {"new", "j.qjob"});
  if (command == Command::kRun) args.push_back("j.qjob");
  const bool file = command == Command::kProgram || command == Command::kOffline ||
                    command == Command::kUpgrade || command == Command::kImageInfo ||
                    command == Command::kJobNew || command == Command::kAudit;
  if (option == "--boot" || option == "--app") {
    args.insert(args.end(), {"--boot", "b.bin", "--app", "a.bin"});
  } else if (file) {
    args.push_back("f.bin");
  }
  if ((NeedsChip(command) || command == Command::kJobNew) && option != "--chip")
    args.insert(args.end(), {"--chip", "3"});
  // The options that need partners to be taken.
  if (option == "--format" && command == Command::kRecords) {
    args.insert(args.end(), {"--format", "csv"});
    return args;
  }
  if (option == "--rolling-auto")
    args.insert(args.end(), {"--count", "1", "--rolling-step", "00000001"});
  if (option == "--allow-overlap")
    args.insert(args.end(), {"--rolling-start", "00000001", "--rolling-step", "00000001"});
  if (option == "--stop-after") args.push_back("--repeat");
  if (option == "--rolling-start" || option == "--rolling-step") {
    args.insert(args.end(), {"--rolling-start", "00000001", "--rolling-step", "00000001"});
  } else if (option != "--boot" && option != "--app") {
    const OptionEntry* entry = FindOption(option);
    args.push_back(option);
    if (entry->takesValue()) {
      static const std::map<std::string, std::string> kSamples = {
          {"--chip", "3"},      {"--count", "1"},       {"--format", "hex"},
          {"--wait", "5"},      {"--lang", "en"},       {"--device", "sim"},
          {"--trace", "t.txt"}, {"--log-csv", "l.csv"}, {"--since", "2026-01-02"},
          {"--by", "lot"},      {"--stop-after", "3"}};
      args.push_back(kSamples.count(option) ? kSamples.at(option) : "x");
    }
  }
  return args;
}

}  // namespace

// One table of options: every option the help names is one the parser knows and gives
// to that command, and every option a command takes is named in that command's help (or
// among the global options), so that the man page and completions, checked against the
// help, name them too.
TEST(Args, TheOptionTableTheParserAndTheHelpAgree) {
  const Command commands[] = {
      Command::kList,        Command::kProgram, Command::kOffline,    Command::kChecksum,
      Command::kRollingCode, Command::kErase,   Command::kBlankCheck, Command::kUpgrade,
      Command::kImageInfo,   Command::kRecords, Command::kReport,     Command::kJobNew,
      Command::kRun,         Command::kRanges,  Command::kAudit,      Command::kServe};
  for (const OptionHelp& h : GlobalOptionHelps()) {
    for (const std::string& name : NamesIn(h.name)) {
      const OptionEntry* entry = FindOption(name);
      ASSERT_NE(entry, nullptr) << name << " is in the help but not in the table";
      EXPECT_TRUE(entry->global()) << name;
    }
  }
  for (const Command c : commands) {
    SCOPED_TRACE(CommandName(c));
    const CommandHelp* help = FindCommandHelp(c);
    ASSERT_NE(help, nullptr);
    for (const OptionHelp& h : help->options) {
      for (const std::string& name : NamesIn(h.name)) {
        const OptionEntry* entry = FindOption(name);
        ASSERT_NE(entry, nullptr) << name << " is in the help but not in the table";
        // A command's help may repeat a global option that matters to it (records: --ledger).
        EXPECT_TRUE(entry->global() || entry->accepts(c)) << name << " is not taken by the command";
        EXPECT_TRUE(Parse(WithOption(c, name)).ok())
            << name << ": " << Parse(WithOption(c, name)).error;
      }
    }
    for (const OptionEntry& entry : OptionTable()) {
      if (entry.global() || !entry.accepts(c)) continue;
      // Taken by the parser only to be refused with a reason (--verify on offline).
      if (!Parse(WithOption(c, entry.name)).ok()) continue;
      EXPECT_TRUE(HelpNames(help->options, entry.name)) << entry.name << " missing from the help";
    }
  }
  for (const OptionEntry& entry : OptionTable()) {
    // The internal ones a parallel run's parent hands its children are not for users.
    if (!entry.global()) continue;
    if (entry.internal) {
      EXPECT_FALSE(HelpNames(GlobalOptionHelps(), entry.name)) << entry.name << " is internal";
      for (const CommandHelp& help : CommandHelps())
        EXPECT_FALSE(HelpNames(help.options, entry.name)) << entry.name << " is internal";
      continue;
    }
    EXPECT_TRUE(HelpNames(GlobalOptionHelps(), entry.name))
        << entry.name << " missing from the help";
    if (entry.shortName != nullptr) {
      EXPECT_TRUE(HelpNames(GlobalOptionHelps(), entry.shortName)) << entry.shortName;
    }
  }
}

namespace {

// The shortest command line of each command that the parser takes.
struct CommandLine {
  Command command;
  std::vector<std::string> args;
};
const CommandLine kShortestLines[] = {
    {Command::kList, {"list"}},
    {Command::kProgram, {"program", "f.bin", "--chip", "3"}},
    {Command::kOffline, {"offline", "f.bin", "--chip", "3"}},
    {Command::kChecksum, {"checksum", "--chip", "3"}},
    {Command::kRollingCode, {"rolling-code", "--chip", "3"}},
    {Command::kErase, {"erase", "--chip", "3"}},
    {Command::kBlankCheck, {"blank-check", "--chip", "3"}},
    {Command::kUpgrade, {"upgrade", "f.bin"}},
    {Command::kImageInfo, {"image-info", "f.bin"}},
    {Command::kRecords, {"records"}},
    {Command::kReport, {"report"}},
    {Command::kRanges, {"ranges"}},
    {Command::kAudit, {"audit", "c.txt"}},
    {Command::kServe, {"serve"}},
    {Command::kJobNew, {"job", "new", "j.qjob", "f.bin", "--chip", "3"}},
    {Command::kRun, {"run", "j.qjob"}},
#ifndef _WIN32
    {Command::kUdevRules, {"udev-rules"}},
#endif
    {Command::kHelp, {"help"}},
};

// Every global option a user may give, with a value where it takes one.
const std::vector<std::vector<std::string>> kGlobalOptions = {
    {"--device", "sim"},
    {"--all"},
    {"--simulate"},
    {"--simulate-usb-timing"},
    {"--wait", "5"},
    {"--json"},
    {"-q"},
    {"--quiet"},
    {"-v"},
    {"--verbose"},
    {"--trace", "t.txt"},
    {"--log-csv", "l.csv"},
    {"--lang", "en"},
    {"--ledger", "l.db"},
    {"--no-ledger"},
    {"--station", "line-2"},
    {"--operator", "ann"},
    {"--lot", "L-7"},
};

// Where a global option would change what the command does, it is refused, and why.
std::string RefusalOf(const std::string& option, Command command) {
  const bool readsLedger = command == Command::kRecords || command == Command::kReport ||
                           command == Command::kRanges || command == Command::kAudit;
  if (option == "--no-ledger" && readsLedger)
    return std::string("'") + CommandName(command) +
           "' reads the ledger; --no-ledger does not apply";
  if (option == "--no-ledger" &&
      (command == Command::kRun || command == Command::kJobNew || command == Command::kServe))
    return "--no-ledger does not apply to jobs: a job takes its rolling codes from its ledger "
           "and records every chip there";
  if ((option == "--operator" || option == "--lot") && readsLedger)
    return std::string("'") + CommandName(command) + "': --operator and --lot do not apply";
    // The station's workers are processes of their own: an in-process programmer is none
    // they could share. Windows, without socket programmers, takes one, owned by its worker.
#ifndef _WIN32
  if ((option == "--device" || option == "--simulate" || option == "--simulate-usb-timing") &&
      command == Command::kServe)
    return "'serve' drives attached programmers; the virtual programmer of --simulate (sim) does "
           "not apply (give --device socket:PATH)";
#endif
  if (option == "--station" && command == Command::kAudit)
    return "'audit' judges the codes against the ranges of every station; --station does not "
           "apply";
  return {};
}

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

// Only the ledger keeps a rolling code from going out twice, and records a job's chips:
// --no-ledger goes with neither.
TEST(Args, NoLedgerIsRefusedForRollingCodesAndJobs) {
  const std::vector<std::string> refused[] = {
      {"--no-ledger", "offline", "f.hex", "--chip", "3", "--count", "10", "--rolling-start",
       "00000001", "--rolling-step", "00000001"},
      {"--no-ledger", "offline", "f.hex", "--chip", "3", "--count", "10", "--rolling-start",
       "00000001", "--rolling-step", "00000001", "--allow-overlap"},
      {"run", "j.qjob", "--no-ledger"},
      {"--no-ledger", "job", "new", "j.qjob", "f.bin", "--chip", "3"},
  };
  for (const auto& args : refused) {
    const ParsedArgs p = Parse(args);
    EXPECT_NE(p.error.find("--no-ledger does not apply to"), std::string::npos)
        << args[1] << ": " << p.error;
  }
  // Without rolling codes an offline update or any other command may still go without.
  EXPECT_TRUE(Parse({"--no-ledger", "offline", "f.hex", "--chip", "3", "--count", "10"}).ok());
  EXPECT_TRUE(Parse({"--no-ledger", "program", "f.hex", "--chip", "3"}).ok());
}

// A wrapper that always passes the same global options works with every command: where
// one does not apply it does nothing; it is refused only where it would change what the
// command does.
TEST(Args, GlobalOptionsGoWithEveryCommandBeforeOrAfterIt) {
  for (const CommandLine& line : kShortestLines) {
    for (const auto& option : kGlobalOptions) {
      SCOPED_TRACE(line.args[0] + " " + option[0]);
      const std::string refusal = RefusalOf(option[0], line.command);
      for (const auto& args : {Joined(option, line.args), Joined(line.args, option)}) {
        const ParsedArgs p = Parse(args);
        // A refusal points to the command's help: the command is known.
        EXPECT_EQ(p.options.command, line.command);
        if (refusal.empty() || line.command == Command::kHelp) {
          EXPECT_TRUE(p.ok()) << p.error;
        } else {
          EXPECT_EQ(p.error, refusal);
        }
      }
    }
  }
  // What a command that takes the option gets from it is unchanged.
  const ParsedArgs info = Parse({"--no-ledger", "image-info", "f.bin", "--chip", "3"});
  ASSERT_TRUE(info.ok()) << info.error;
  EXPECT_EQ(info.options.chip, 2);
  EXPECT_EQ(Parse({"--no-ledger", "erase", "--chip", "1"}).options.noLedger, true);
  EXPECT_EQ(Parse({"records", "--station", "s"}).options.station, "s");
  EXPECT_EQ(Parse({"report", "--station", "s"}).options.station, "s");
  EXPECT_EQ(Parse({"report", "--by", "day,serial"}).options.reportBy, "day,serial");
  EXPECT_EQ(Parse({"audit", "-"}).options.file, "-");
  // Options that contradict each other, or a command they would change, stay refused.
  const struct {
    std::vector<std::string> args;
    std::string error;
  } refused[] = {
      {{"--device", "a", "--device", "b", "list"}, "'list' takes at most one --device"},
      {{"--all", "--device", "sim", "image-info", "f.bin"},
       "--all and --device (or --simulate) exclude each other"},
      {{"--ledger", "a.db", "--no-ledger", "job", "new", "j.qjob", "f.bin", "--chip", "3"},
       "--ledger and --no-ledger exclude each other"},
      {{"-v", "-q", "list"}, "--verbose and --quiet exclude each other"},
      {{"--no-ledger", "job", "new", "j.qjob", "f.bin", "--chip", "3", "--count", "5",
        "--rolling-auto", "--rolling-step", "00000001"},
       "--rolling-auto takes its range from the ledger; not with --no-ledger"},
      // A value is judged wherever the option goes.
      {{"--wait", "0", "image-info", "f.bin"}, "--wait needs seconds, 1 to 86400 (got '0')"},
      {{"records", "--lang", "fr"}, "--lang takes zh or en"},
  };
  for (const auto& c : refused) EXPECT_EQ(Parse(c.args).error, c.error) << c.args[0];
}

// The options of each command, as its help and the completions list them.
const std::map<Command, std::vector<std::string>> kCommandOptions = {
    {Command::kList, {}},
    {Command::kProgram,
     {"--chip", "--iap", "--boot", "--app", "--verify", "--no-verify", "--format",
      "--lenient-hex"}},
    {Command::kOffline,
     {"--chip", "--iap", "--count", "--rolling-start", "--rolling-step", "--rolling-auto",
      "--allow-overlap", "--auto", "--format", "--lenient-hex",
      "--verify"}},  // taken only to say why it cannot be
    {Command::kChecksum, {"--chip"}},
    {Command::kRollingCode, {"--chip"}},
    {Command::kErase, {"--chip"}},
    {Command::kBlankCheck, {"--chip"}},
    {Command::kUpgrade, {"--yes", "--format", "--lenient-hex"}},
    {Command::kImageInfo, {"--chip", "--iap", "--format", "--lenient-hex"}},
    {Command::kRecords, {"--since", "--format"}},
    {Command::kReport, {"--since", "--by"}},
    {Command::kRanges, {"--since"}},
    {Command::kAudit, {}},
    {Command::kJobNew,
     {"--chip", "--iap", "--boot", "--app", "--verify", "--no-verify", "--offline", "--count",
      "--rolling-start", "--rolling-step", "--rolling-auto", "--allow-overlap", "--auto",
      "--format", "--lenient-hex"}},
    {Command::kRun, {"--repeat", "--stop-after"}},
    {Command::kServe, {"--listen", "--jobs", "--public-dashboard", "--token-file"}},
#ifndef _WIN32
    {Command::kUdevRules, {}},
#endif
};

// A command option given to a command that does not take it is refused, naming the command
// (whose help the refusal points to).
TEST(Args, ACommandOptionOfAnotherCommandIsRefused) {
  std::vector<std::string> commandOptions;
  for (const OptionEntry& entry : OptionTable())
    if (!entry.global()) commandOptions.push_back(entry.name);
  for (const CommandLine& line : kShortestLines) {
    if (line.command == Command::kHelp) continue;
    const std::vector<std::string>& takes = kCommandOptions.at(line.command);
    for (const std::string& option : commandOptions) {
      if (std::find(takes.begin(), takes.end(), option) != takes.end()) continue;
      SCOPED_TRACE(line.args[0] + " " + option);
      const OptionEntry* entry = FindOption(option);
      std::vector<std::string> args = Joined(line.args, {option});
      if (entry->takesValue()) args.push_back("x");
      // Wherever it stands, and whatever else is wrong with its value.
      for (const auto& a : {args, Joined({option, "x"}, line.args)}) {
        if (!entry->takesValue() && a[0] == option) continue;
        const ParsedArgs p = Parse(a);
        EXPECT_EQ(p.error, option + " is not an option of '" + CommandName(line.command) + "'");
        EXPECT_EQ(p.options.command, line.command);
      }
    }
  }
  EXPECT_NE(Parse({"offline", "f.bin", "--chip", "3", "--verify"})
                .error.find("--verify does not apply to offline"),
            std::string::npos);
  // -y is --yes.
  EXPECT_EQ(Parse({"erase", "--chip", "3", "-y"}).error, "--yes is not an option of 'erase'");
}

TEST(Args, ARefusalPointsToTheHelpOfTheCommandNamed) {
  const struct {
    std::vector<std::string> args;
    std::string help;
  } cases[] = {
      {{"erase", "--chip", "1", "--iap"}, "qarvel erase --help"},
      {{"erase", "--chip", "1", "--bogus"}, "qarvel erase --help"},
      {{"--trace", "erase", "program", "f.bin"}, "qarvel program --help"},  // "erase" is the file
      {{"--wait", "0", "offline", "f.bin"}, "qarvel offline --help"},
      {{"job", "new"}, "qarvel job new --help"},
      {{"job"}, "qarvel job new --help"},
      {{"rolling-code"}, "qarvel rolling-code --help"},
      {{"flash", "--chip", "1"}, "qarvel --help"},
      {{"--bogus"}, "qarvel --help"},
      {{}, "qarvel --help"},
      {{"help", "flash"}, "qarvel --help"},
  };
  for (const auto& c : cases) {
    const ParsedArgs p = Parse(c.args);
    EXPECT_FALSE(p.ok());
    EXPECT_EQ(HelpCommandLine(p.options.command), c.help) << p.error;
  }
}

// -v is --verbose, as scripts on production lines use it; the version is --version only
// (the dialog program of the same package takes no -v either).
TEST(Args, DashVIsVerbose) {
  const ParsedArgs p = Parse({"-v", "erase", "--chip", "1"});
  ASSERT_TRUE(p.ok()) << p.error;
  EXPECT_TRUE(p.options.verbose);
  EXPECT_EQ(p.options.command, Command::kErase);
  EXPECT_EQ(Parse({"--version"}).options.command, Command::kVersion);
  EXPECT_EQ(Parse({"-v"}).error, "no command given");
  EXPECT_EQ(FindOption("-v"), FindOption("--verbose"));
}

// --stop-after counts the failed chips of run --repeat: a run of one chip, or a count that
// stops nothing, is refused.
TEST(Args, StopAfterBelongsToARepeatedRun) {
  const ParsedArgs taken = Parse({"run", "j.qjob", "--repeat", "--stop-after", "2"});
  ASSERT_TRUE(taken.ok()) << taken.error;
  EXPECT_EQ(taken.options.stopAfter, 2);
  const struct {
    std::vector<std::string> args;
    std::string error;
  } refused[] = {
      {{"run", "j.qjob", "--stop-after", "2"},
       "--stop-after counts the failed chips of run --repeat; give --repeat too"},
      {{"run", "j.qjob", "--repeat", "--stop-after", "0"},
       "--stop-after needs a number of failed chips, 1 to 1000000 (got '0')"},
      {{"run", "j.qjob", "--repeat", "--stop-after", "two"},
       "--stop-after needs a number of failed chips, 1 to 1000000 (got 'two')"},
      {{"program", "f.bin", "--chip", "3", "--stop-after", "2"},
       "--stop-after is not an option of 'program'"},
  };
  for (const auto& c : refused) EXPECT_EQ(Parse(c.args).error, c.error);
}

// serve: its options, handed on whole to the server program; the in-process programmer
// and --no-ledger do not apply to its workers.
TEST(Args, ServeTakesItsOptionsAndRefusesWhatItsWorkersCannotDo) {
#ifdef _WIN32
  const std::string device = "sim";  // Windows has no socket programmers
#else
  const std::string device = "socket:/run/a.sock";
#endif
  const ParsedArgs p =
      Parse({"--station", "line-2", "--device", device, "serve", "--listen", "0.0.0.0:9000",
             "--jobs", "/srv/jobs", "--public-dashboard", "--token-file", "/etc/qarvel/t"});
  ASSERT_TRUE(p.ok()) << p.error;
  EXPECT_EQ(p.options.command, Command::kServe);
  EXPECT_EQ(p.options.listen, "0.0.0.0:9000");
  EXPECT_EQ(p.options.jobsFolder, "/srv/jobs");
  EXPECT_TRUE(p.options.publicDashboard);
  EXPECT_EQ(p.options.tokenFile, "/etc/qarvel/t");
  const ParsedArgs again = Parse(BuildArgs(p.options));
  ASSERT_TRUE(again.ok()) << again.error;
  EXPECT_EQ(again.options, p.options);

  const struct {
    std::vector<std::string> args;
    std::string error;
  } refused[] = {
#ifdef _WIN32
      // One virtual programmer: a second would answer with the same serial number.
      {{"--simulate", "--device", "sim", "serve"},
       "'serve' drives one virtual programmer (sim) at most"},
#else
      {{"--simulate", "serve"},
       "'serve' drives attached programmers; the virtual programmer of --simulate (sim) does "
       "not apply (give --device socket:PATH)"},
      {{"--device", "sim", "serve"},
       "'serve' drives attached programmers; the virtual programmer of --simulate (sim) does "
       "not apply (give --device socket:PATH)"},
#endif
      {{"--no-ledger", "serve"},
       "--no-ledger does not apply to jobs: a job takes its rolling codes from its ledger and "
       "records every chip there"},
      {{"serve", "jobs"}, "'serve' takes no argument (got 'jobs')"},
      {{"serve", "--listen"}, "--listen needs ADDR:PORT"},
      {{"serve", "--jobs="}, "--jobs needs a folder"},
      {{"run", "j.qjob", "--listen", "x"}, "--listen is not an option of 'run'"},
  };
  for (const auto& c : refused) EXPECT_EQ(Parse(c.args).error, c.error) << c.args[0];
#ifdef _WIN32
  // Windows has no socket programmers: its station is tried with the virtual one.
  const ParsedArgs simulated = Parse({"--simulate", "serve"});
  ASSERT_TRUE(simulated.ok()) << simulated.error;
  EXPECT_EQ(simulated.options.devices, std::vector<std::string>{"sim"});
#endif
}
