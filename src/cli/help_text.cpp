#include "cli/help_text.h"

#include "core/texts.h"

namespace {

constexpr OptionHelp kChip = {
    "--chip MODEL",
    "the chip model: its name (any letter case) or its place in the list, 1 to 6. A production "
    "tool never guesses it."};
constexpr OptionHelp kIap = {
    "--iap",
    "IAP download (in-application programming): the image goes in 64-byte blocks instead of "
    "256 and the chip keeps its boot area. Not for TQ3K500X and TQ3K50017, which have no IAP."};
constexpr OptionHelp kVerify = {
    "--verify",
    "after the transfer, read the chip's checksum (the CRC-16 the programmer reports for what "
    "the chip holds) and compare it with the image's checksum, the value shown as \"%1\" "
    "when the image was loaded. A mismatch exits 1 and names both values. On by default in "
    "normal download; not in IAP download, where the chip's checksum covers its boot area too."};
constexpr OptionHelp kNoVerify = {"--no-verify",
                                  "skip the read-back; the record says \"verify: not asked\"."};
constexpr OptionHelp kImageFile = {
    "FILE",
    "the image: Intel HEX or BIN, told apart by the last three characters of the name (hex, "
    "bin). At most 256 KiB; the size each model takes is checked before a programmer is "
    "opened or waited for, and a refused file is named with the reason (exit 2)."};

constexpr OptionHelp kFormat = {
    "--format hex|bin",
    "the kind of every file, whatever its name (so .ihx and .ihex files load); without it the "
    "kind comes from the last three characters of the name."};
constexpr OptionHelp kLenientHex = {
    "--lenient-hex",
    "load a HEX file as the dialog does even where a plain Intel HEX reader would make "
    "another image of it (bad record checksums, text outside records, 02/04 records with an "
    "upper address, overlaps). Without it such a file is refused, exit 2, with the lines."};

constexpr OptionHelp kProgramOptions[] = {
    kImageFile,
    {"--boot BOOT --app APP",
     "a BOOT image (at most 1536 bytes) and an APP image, composed into one: BOOT at 0, zeros up "
     "to 1536, APP behind it. Instead of FILE; normal download only."},
    kChip,
    kIap,
    kVerify,
    kNoVerify,
    kFormat,
    kLenientHex,
};

constexpr OptionHelp kOfflineOptions[] = {
    kImageFile,
    kChip,
    kIap,
    {"--count N",
     "programming count limit kept by the programmer: decimal, 0 to 9,999,999 (at most 7 "
     "digits; spaces are removed). With rolling codes it is the length of their range, and "
     "needed."},
    {"--rolling-start HEX8",
     "rolling code initial value: exactly 8 hexadecimal digits (4 bytes, most significant "
     "first; spaces are removed). Goes with --rolling-step. The range START to START + "
     "(N - 1) x STEP is taken in the ledger before anything is sent and stays taken; a range "
     "that overlaps a taken one is refused (exit 2, naming when, which programmer and station "
     "took it). A step of 00000000, a range past FFFFFFFF and a range without --count are "
     "refused too."},
    {"--rolling-step HEX8", "rolling code step: 8 hexadecimal digits, as --rolling-start."},
    {"--rolling-auto",
     "take the lowest free range of --count codes of --rolling-step in the ledger (at or above "
     "--rolling-start, when given); the start chosen is shown and recorded. With several "
     "programmers each gets a range of its own; without it they are refused."},
    {"--allow-overlap",
     "send the rolling codes even when they overlap a taken range, or have a step of "
     "00000000, no end or pass FFFFFFFF; the range is still recorded, marked as allowed."},
    {"--auto", "sets the programmer's automatic offline programming flag (\"%2\")."},
    kFormat,
    kLenientHex,
};

constexpr OptionHelp kChipOnly[] = {kChip};

constexpr OptionHelp kUpgradeOptions[] = {
    {"FILE", "the programmer firmware: BIN or HEX, by the last three characters of the name."},
    {"-y, --yes",
     "confirm the upgrade without asking. Without it qarvel asks on the terminal, and refuses "
     "when standard input is not a terminal."},
    kFormat,
    kLenientHex,
};

constexpr OptionHelp kImageInfoOptions[] = {
    {"FILE", "the image, read as the download commands read it."},
    {"--chip MODEL", "also judge whether the image fits this model (name or 1 to 6)."},
    {"--iap", "judge the fit for IAP download."},
    kFormat,
    kLenientHex,
};

constexpr OptionHelp kSince = {"--since DATE",
                               "from this UTC date (YYYY-MM-DD) or time (YYYY-MM-DDTHH:MM:SS) on."};
constexpr OptionHelp kReadLedger = {"--ledger LEDGER", "the ledger to read (see 'qarvel --help')."};

constexpr OptionHelp kRecordsOptions[] = {
    {"--since DATE", "records from this UTC date (YYYY-MM-DD) or time (YYYY-MM-DDTHH:MM:SS) on."},
    {"--station S", "records of this station only."},
    {"--format csv|json",
     "CSV with a header, the columns of --log-csv (the default), or one JSON object a line "
     "(also with --json)."},
    kReadLedger,
};

constexpr OptionHelp kReportOptions[] = {
    {"--by KEYS",
     "the rows: one for each value of the keys (day, station, serial, operator, lot, job, "
     "model; several separated by commas, as day,station) and operation. Without it: station."},
    {"--station S", "the records and ranges of this station only."},
    kSince,
    kReadLedger,
    {"--json", "one JSON object a row, then one for the ranges."},
};

constexpr OptionHelp kRangesOptions[] = {
    {"--station S", "the ranges this station took only."},
    {"--since DATE", "ranges taken from this UTC date or time on."},
    kReadLedger,
    {"--json", "one JSON object a range."},
};

constexpr OptionHelp kAuditOptions[] = {
    {"FILE",
     "the codes read back: the output of 'qarvel --json rolling-code' (one JSON object a "
     "line), a CSV with a column read_rolling_code (a --log-csv log), or one code a line "
     "(8 hexadecimal digits, spaces allowed: 00 01 02 03); - reads standard input."},
    kReadLedger,
    {"--json", "one JSON object a finding, then one a range, then the totals."},
};

// The statuses of the commands that read the ledger.
constexpr ExitStatusHelp kReaderExits[] = {
    {0, kExit0, "printed"},
    {1, kExit1, "the ledger could not be read, or standard output could not be written"},
    {2, kExit2, "usage error, or the ledger cannot be opened"},
};

constexpr ExitStatusHelp kAuditExits[] = {
    {0, kExit0,
     "clean: every code lies in a range the ledger issued without overlap, and was read once"},
    {1, kExit1,
     "findings: a code in no issued range, a code read twice, or a code of a range taken with "
     "overlap allowed"},
    {2, kExit2,
     "bad input: usage, a file that cannot be read or holds no codes of these forms, a ledger "
     "that cannot be opened or read, or standard output that could not be written"},
};

constexpr OptionHelp kJobNewOptions[] = {
    {"JOB", "the job file to write (JSON, see the README); never overwritten."},
    {"FILE | --boot BOOT --app APP",
     "the image (or the BOOT/APP pair), pinned by its SHA-256 and stored with its absolute "
     "path."},
    {"--chip MODEL", "the chip model."},
    {"--offline",
     "a job of offline updates (also implied by --count, --rolling-start, --rolling-auto or "
     "--auto); without it, a job of online programming."},
    {"[options]",
     "those of program or offline: --iap, --verify, --no-verify, --count, --rolling-start, "
     "--rolling-step, --rolling-auto, --allow-overlap, --auto, --format, --lenient-hex. They "
     "are judged now, as the operation judges them."},
};

constexpr OptionHelp kRunOptions[] = {
    {"JOB", "the job file written by 'qarvel job new'."},
    {"--repeat",
     "chip after chip: after each run the tally is shown; Enter, or attaching the next "
     "programmer that --device reaches, starts the next, and q (or the end of input) stops. "
     "Each run has its own record; with --rolling-auto each takes the next free range, with a "
     "fixed --rolling-start each chip the whole range after the last chip's."},
    {"--stop-after K",
     "with --repeat: stop after K failed chips in a row (attempts refused before anything was "
     "sent do not count); the exit status is the worst seen."},
};

constexpr OptionHelp kServeOptions[] = {
    {"--listen ADDR:PORT",
     "where the server listens; default 127.0.0.1:8470. On any other address every request "
     "that changes anything needs the station's token, and so do the page and the API's "
     "reading unless --public-dashboard."},
    {"--jobs DIR",
     "the jobs folder: the job files (*.qjob) the station may run, named by their file name; "
     "default the station folder's jobs."},
    {"--public-dashboard", "the page and the API's reading need no token on any address."},
    {"--token-file PATH",
     "the file of the station's token (made when missing); default the station folder's "
     "serve-token."},
};

constexpr ExitStatusHelp kServeExits[] = {
    {0, kExit0, "the server was stopped"},
    {2, kExit2, "usage error, or the server cannot listen or read its token"},
    {3, kExit3, "the server program cannot be found or started"},
};

constexpr unsigned kOperationExits = kExit0 | kExit1 | kExit2 | kExit3 | kExit4 | kExit130;

const CommandHelp kCommandHelps[] = {
    {Command::kList,
     "[--device DEVICE] [--json] list",
     "list the programmers attached",
     "Lists every attached programmer (USB 0483:5750): its path, serial number, manufacturer, "
     "product, and whether this user can open it. With --device, the programmers that device "
     "value finds.",
     {},
     "qarvel list",
     kExit0 | kExit2},
    {Command::kProgram,
     "[global options] program (FILE | --boot BOOT --app APP) --chip MODEL [--iap] [--no-verify]",
     "program the chip now (online programming)",
     "Loads the image, checks that it fits the model and the download mode, shows its checksum, "
     "and sends it to the programmer, which writes it into the chip at once.",
     kProgramOptions, "qarvel program fw.hex --chip TQ3K7001", kOperationExits},
    {Command::kOffline,
     "[global options] offline FILE --chip MODEL [--iap] [--count N] "
     "[--rolling-start HEX8 --rolling-step HEX8 | --rolling-auto --rolling-step HEX8] "
     "[--allow-overlap] [--auto]",
     "store the image and its settings in the programmer for stand-alone programming",
     "Sends the image together with the programming count, the rolling code and the automatic "
     "programming flag; the programmer keeps them and programs chips without the PC (offline "
     "programming). Options not given are sent as 0.",
     kOfflineOptions,
     "qarvel offline fw.hex --chip 3 --count 1000 --rolling-start 12345678 --rolling-step "
     "00000001",
     kOperationExits},
    {Command::kRecords,
     "[--ledger LEDGER] records [--since DATE] [--station S] [--format csv|json]",
     "export the operation records of the ledger",
     "Prints the records of the ledger, oldest first: every --log-csv column, with the "
     "station, operator and lot. Uses no programmer.",
     kRecordsOptions, "qarvel records --since 2024-01-01 --station line-2 > line-2.csv",
     kExit0 | kExit1 | kExit2, kReaderExits},
    {Command::kJobNew,
     "job new JOB.qjob (FILE | --boot BOOT --app APP) --chip MODEL [--offline] [options]",
     "write a job file that pins image, chip, mode and options",
     "Writes a job for operators: the image's SHA-256 and path, the chip, the download mode, "
     "the offline options with the rolling-code policy (fixed or --rolling-auto) and the "
     "read-back; a job with rolling codes names its ledger (--ledger, or the default). The "
     "job is sealed by a digest of all of it, and signed where the station has a signing key "
#ifdef _WIN32
     "('qarvel job keygen' makes it once, in %QARVEL_STATION_DIR%\\keys, else "
     "%ProgramData%\\qarvel\\keys). "
#else
     "('qarvel job keygen' makes it once, in $QARVEL_STATION_DIR/keys, else /etc/qarvel/keys). "
#endif
     "'qarvel run' runs it.",
     kJobNewOptions,
     "qarvel job new line2.qjob fw.hex --chip 3 --count 1000 --rolling-auto --rolling-step "
     "00000001",
     kExit0 | kExit2},
    {Command::kRun, "[global options] run JOB.qjob [--repeat [--stop-after K]]", "run a job file",
     "Runs the job's operation with its pinned options. Refused before anything is sent (exit "
     "2): a job altered after 'job new', one not signed with the station's key where the "
     "station has one, another ledger than the job's, an image whose SHA-256 is no longer the "
     "job's. Global options (--device, --ledger, --station, --operator, --lot, --log-csv, "
     "...) come from this command line; without --ledger the job's own is used.",
     kRunOptions, "qarvel --station line-2 --operator ann run line2.qjob --repeat",
     kOperationExits},
    {Command::kServe,
     "[global options] serve [--listen ADDR:PORT] [--jobs DIR] [--public-dashboard] "
     "[--token-file PATH]",
     "serve the station's programmers and jobs to a browser and to scripts",
     "Runs the station server: a dashboard page and an HTTP API that list the programmers "
     "(--device values, or every one attached), the jobs of the jobs folder, and start and "
     "abort a job's chips. Each programmer gets a worker of its own that runs the job as "
     "'qarvel run JOB --repeat' does, so its records, ranges and amendments are the same; the "
     "global options --ledger, --station, --operator, --lot and --lang go to every worker. "
     "It runs until it is stopped (SIGINT, SIGTERM).",
     kServeOptions, "qarvel --station line-2 serve --jobs /srv/jobs", kExit0 | kExit2 | kExit3,
     kServeExits},
    {Command::kReport, "[--ledger LEDGER] report [--by KEYS] [--station S] [--since DATE]",
     "print chips, first-pass and final yield, refusals and ranges",
     "Counts the chips of the ledger's records for each value of --by and operation. A chip "
     "is the attempts on one programmer (its serial number), of one operation, model, job, lot "
     "and operator at one station, up to the first that succeeds; the attempt after a success "
     "begins the next chip. FIRST PASS is the share of chips whose first attempt succeeded, "
     "FINAL of those that succeeded at all. UNKNOWN counts attempts whose outcome nobody saw "
     "(interrupted, killed, a success withdrawn). REFUSED counts runs refused before anything "
     "started (input error, no programmer, in use, cannot start): no chip, never in a yield. "
     "Then the ranges: used, not used, outcome unknown. Uses no programmer.",
     kReportOptions, "qarvel --ledger postgresql://line@db/ledger report --by day,station",
     kExit0 | kExit1 | kExit2, kReaderExits},
    {Command::kRanges, "[--ledger LEDGER] ranges [--station S] [--since DATE]",
     "list every rolling-code range with its state",
     "Lists the ranges of the ledger, lowest code first: codes, who took them and when, and "
     "the state. used: its record says how the update ended (RESULT). not used: its chip "
     "never started and its codes were free again. outcome unknown: no record (the process "
     "was killed mid-chip, or the database was lost) or a record that leaves it open "
     "(interrupted, ended without a result, out of step after success); its codes stay taken "
     "and are never handed out again. Uses no programmer.",
     kRangesOptions, "qarvel --ledger postgresql://line@db/ledger ranges --station line-2",
     kExit0 | kExit1 | kExit2, kReaderExits},
    {Command::kAudit, "[--ledger LEDGER] audit FILE",
     "check rolling codes read back from chips against the ranges issued",
     "Reads the rolling codes of finished chips and flags each code that lies in no range the "
     "ledger issued (a range marked not used issued none), each code read a second time, and "
     "each code of a range taken with overlap allowed; then shows, for every issued range, "
     "how many of its codes were read (SEEN) and their share of its count (USED). A code "
     "belongs to a range when it is START + k x STEP (modulo 2^32) for a k below COUNT. Uses "
     "no programmer.",
     kAuditOptions, "qarvel --json rolling-code --chip 3 >> codes.jsonl; qarvel audit codes.jsonl",
     kExit0 | kExit1 | kExit2, kAuditExits},
    {Command::kChecksum, "[global options] checksum --chip MODEL",
     "read the checksum of what the chip holds",
     "Asks the programmer for the chip's checksum and prints it high byte first (\"checksum: 9D "
     "D6 \"), as the dialog's label shows it.",
     kChipOnly, "qarvel checksum --chip TQ3K7001", kOperationExits},
    {Command::kRollingCode, "[global options] rolling-code --chip MODEL", "read the rolling code",
     "Asks the programmer for the rolling code and prints it most significant byte first.",
     kChipOnly, "qarvel --json rolling-code --chip 3", kOperationExits},
    {Command::kErase, "[global options] erase --chip MODEL", "erase the chip",
     "Erases the chip; the programmer reports its progress until it is done.", kChipOnly,
     "qarvel erase --chip TQ3K500X", kOperationExits},
    {Command::kBlankCheck, "[global options] blank-check --chip MODEL",
     "tell whether the chip is blank",
     "Asks the programmer whether the chip holds any programmed byte; prints \"blank: yes\" or "
     "\"blank: no\" (a chip that is not blank is not a failure).",
     kChipOnly, "qarvel blank-check --chip 1", kOperationExits},
    {Command::kUpgrade, "[global options] upgrade FILE [--yes]",
     "upgrade the programmer's own firmware",
     "Sends FILE to the programmer as its new firmware, in 1024-byte blocks. Interrupting an "
     "upgrade (unplugging, a signal) can leave the programmer unusable.",
     kUpgradeOptions, "qarvel upgrade programmer_v2.bin --yes", kOperationExits},
    {Command::kImageInfo, "image-info FILE [--chip MODEL] [--iap]",
     "show an image's length and checksum, and whether it fits a model",
     "Loads the image as the download commands do and prints its length and checksum; with "
     "--chip, whether it fits that model in the download mode. Uses no programmer.",
     kImageInfoOptions, "qarvel image-info fw.hex --chip TQ3K7001", kExit0 | kExit2},
#ifndef _WIN32
    {Command::kUdevRules,
     "udev-rules",
     "print the udev rule that lets users open the programmer",
     "Prints the rule file for /etc/udev/rules.d (or /usr/lib/udev/rules.d) that gives desktop "
     "users access to the programmer's hidraw device.",
     {},
     "qarvel udev-rules | sudo tee /etc/udev/rules.d/70-qarvel-programmer.rules",
     kExit0},
#endif
};

constexpr OptionHelp kGlobalOptions[] = {
    {"--device DEVICE",
#ifdef _WIN32
     "the programmer: auto (the first attached, the default), sim (the built-in virtual "
     "programmer), a device path (\\\\?\\hid#vid_0483&pid_5750#...), or a serial number. "
     "Repeat it to run on several programmers at once, one process each; one programmer named "
     "twice is refused."},
#else
     "the programmer: auto (the first attached, the default), sim (the built-in virtual "
     "programmer), socket:PATH (a programmer model on a Unix socket), /dev/hidrawN, or a serial "
     "number (a symlink of the node names it too). Repeat it to run on several programmers at "
     "once, one process each; one programmer named twice is refused."},
#endif
    {"--all", "every attached programmer, in parallel; the worst exit status wins."},
    {"--simulate", "the built-in virtual programmer (the same as --device sim)."},
    {"--simulate-usb-timing", "the virtual programmer at USB full-speed timing."},
    {"--wait SECONDS",
     "when no programmer is attached, wait up to SECONDS (1 to 86400) for one to arrive "
     "instead of exiting 3 at once. A refused file or option exits 2 without waiting."},
    {"--json", "log lines, progress and the result as JSON objects, one per line, on stdout."},
    {"-q, --quiet", "no log lines and no progress bar on stderr; refusals are still shown."},
    {"-v, --verbose",
     "also the device chosen, the image (length, checksum, SHA-256) and the time of each "
     "phase."},
    {"--trace FILE", "every HID report written and read, in hex, with monotonic time stamps."},
    {"--log-csv FILE",
     "append one record per operation and device (UTC time, tool version, device, chip, mode, "
     "file, image length, checksum and SHA-256, values read, options, verify result, exit "
     "status, error). A file written by another version is refused: give a new one."},
    {"--ledger LEDGER",
     "the production ledger of rolling-code ranges and records: an SQLite file (PATH or "
#ifdef _WIN32
     "sqlite:PATH; by default the station's %ProgramData%\\qarvel\\ledger.db, or "
     "%QARVEL_STATION_DIR%\\ledger.db), or postgresql://USER@HOST/DB (or a libpq keyword "
#else
     "sqlite:PATH; by default the station's /var/lib/qarvel/ledger.db, or "
     "$QARVEL_STATION_DIR/ledger.db), or postgresql://USER@HOST/DB (or a libpq keyword "
#endif
     "string) for several stations. "
     "A ledger that cannot be opened refuses the run (exit 2)."},
    {"--no-ledger",
     "neither take rolling-code ranges nor record into the ledger; not with rolling codes "
     "or jobs, which only the ledger keeps from issuing a code twice."},
    {"--station S", "the station a record and a range name (the host name by default)."},
    {"--operator NAME", "the operator a record and a range name."},
    {"--lot LOT", "the production lot a record and a range name."},
    {"--lang zh|en",
#ifdef _WIN32
     "the language of the system's texts; without it LANGUAGE, LC_ALL, LC_MESSAGES or LANG "
     "decide (en* gives English, anything else Chinese), or, when none is set, the Windows "
     "display language (English gives English, any other Chinese)."},
#else
     "the language of the system's texts; without it the locale decides (LANGUAGE, LC_ALL, "
     "LC_MESSAGES, LANG: en* gives English, anything else Chinese)."},
#endif
    {"-h, --help", "this help; after a command, that command's help."},
    {"--version", "the version of qarvel."},
};

constexpr ExitStatusHelp kExitStatuses[] = {
    {0, kExit0, "succeeded (and, when verified, the chip's checksum matched)"},
    {1, kExit1,
     "the programmer refused or did not answer, its answers were out of step with the requests, "
     "the transfer was incomplete, or the verify found a mismatch"},
    {2, kExit2,
     "usage or input error (file, size, options, output files, the ledger, a rolling-code "
     "range taken or refused): nothing was started"},
    {3, kExit3, "no programmer could be opened (none arrived within --wait)"},
    {4, kExit4,
     "the operation succeeded, but its --log-csv record or its ledger record could not be "
     "written"},
    {130, kExit130,
#ifdef _WIN32
     "interrupted by Ctrl-C, Ctrl-Break or closing the console: the operation was stopped; its "
     "record says \"interrupted\""},
#else
     "interrupted by SIGINT, SIGTERM or SIGHUP: the operation was stopped; its record says "
     "\"interrupted\""},
#endif
};

constexpr size_t kWidth = 79;
constexpr size_t kOptionColumn = 25;

// Terminal columns of UTF-8 text: East Asian characters take two.
size_t Columns(const std::string& s) {
  size_t columns = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) == 0x80) continue;
    columns += c >= 0xE3 && c < 0xF0 ? 2 : 1;  // U+3000 and above: CJK, full-width forms
  }
  return columns;
}

// An option's meaning with the dialog's words it quotes, as the dialog shows them (in
// Chinese, as the help has always quoted them): %1 the checksum label before its digits,
// %2 the automatic offline programming check box.
std::string WithDialogTexts(const char* meaning) {
  return FillPlaceholders(meaning, {TextOf({Msg::kChecksum, {""}}, Language::kChinese),
                                    CatalogueText(Msg::kCaptionAutoOffline, Language::kChinese)});
}

std::string OptionLines(std::span<const OptionHelp> options) {
  std::string text;
  for (const OptionHelp& o : options) {
    std::string line = "  " + std::string(o.name);
    if (line.size() + 2 > kOptionColumn) {
      text += line + "\n";
      line.assign(kOptionColumn, ' ');
    } else {
      line.append(kOptionColumn - line.size(), ' ');
    }
    text +=
        line + WrapText(WithDialogTexts(o.meaning), kOptionColumn, kOptionColumn, kWidth) + "\n";
  }
  return text;
}

std::string ExitLines(std::span<const ExitStatusHelp> statuses) {
  std::string text;
  for (const ExitStatusHelp& e : statuses) {
    std::string line = "  " + std::to_string(e.status);
    line.append(8 - line.size(), ' ');
    text += line + WrapText(e.meaning, 8, 8, kWidth) + "\n";
  }
  return text;
}

std::string ExitLines(unsigned bits) {
  std::string text;
  for (const ExitStatusHelp& e : kExitStatuses)
    if (bits & e.bit) text += ExitLines(std::span<const ExitStatusHelp>(&e, 1));
  return text;
}

}  // namespace

std::span<const CommandHelp> CommandHelps() {
  return kCommandHelps;
}

std::span<const OptionHelp> GlobalOptionHelps() {
  return kGlobalOptions;
}

std::span<const ExitStatusHelp> ExitStatusHelps() {
  return kExitStatuses;
}

const CommandHelp* FindCommandHelp(Command command) {
  for (const CommandHelp& h : kCommandHelps)
    if (h.command == command) return &h;
  return nullptr;
}

std::string HelpCommandLine(Command command) {
  if (FindCommandHelp(command) == nullptr) return "qarvel --help";
  // "job" has one command word after it, as its usage shows.
  const std::string name = command == Command::kJobNew ? "job new" : CommandName(command);
  return "qarvel " + name + " --help";
}

std::string WrapText(const std::string& text, size_t indent, size_t firstColumn, size_t width) {
  std::string out;
  size_t column = firstColumn;
  bool lineEmpty = true;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find(' ', at);
    const std::string word = text.substr(at, end == std::string::npos ? end : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (word.empty()) continue;
    const size_t w = Columns(word);
    if (!lineEmpty && column + 1 + w > width) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
      lineEmpty = true;
    }
    if (!lineEmpty) {
      out += ' ';
      ++column;
    }
    out += word;
    column += w;
    lineEmpty = false;
  }
  return out;
}

std::string UsageText(const char* const* chipNames, int chipCount) {
  std::string text = "usage: qarvel [global options] COMMAND [command options]\n\ncommands:\n";
  for (const CommandHelp& h : kCommandHelps) {
    std::string line = "  " + std::string(CommandName(h.command));
    line.append(16 - line.size(), ' ');
    text += line + WrapText(h.summary, 16, 16, kWidth) + "\n";
  }
  text += "\nglobal options (before or after the command):\n" + OptionLines(kGlobalOptions);
  text += "\nMODEL: " + ChipChoices(chipNames, chipCount) + ".\n";
  text += "\nexit status:\n" + ExitLines(~0u);
  text += "\n'qarvel COMMAND --help' or 'qarvel help COMMAND' describes a command.\n";
  return text;
}

std::string CommandHelpText(Command command, const char* const* chipNames, int chipCount) {
  const CommandHelp* h = FindCommandHelp(command);
  if (h == nullptr) return UsageText(chipNames, chipCount);
  std::string text = "usage: qarvel " + WrapText(h->synopsis, 14, 14, kWidth) + "\n\n";
  text += WrapText(h->description, 0, 0, kWidth) + "\n";
  if (!h->options.empty()) text += "\noptions:\n" + OptionLines(h->options);
  if (NeedsChip(command) || command == Command::kImageInfo)
    text += "\nMODEL: " + ChipChoices(chipNames, chipCount) + ".\n";
  text += "\nexample:\n  " + std::string(h->example) + "\n";
  text += "\nexit status:\n" +
          (h->ownExitStatuses.empty() ? ExitLines(h->exitStatuses) : ExitLines(h->ownExitStatuses));
  if (IsProgrammerOperation(command) || command == Command::kList)
    text += "\nglobal options: see 'qarvel --help'.\n";
  return text;
}
