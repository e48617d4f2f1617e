// qarvel: the command-line front-end for production lines. Each command is a unit of its
// own over the operations layer, as the dialog's handlers are; see args.cpp for the
// commands and their options.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/audit_cli.h"
#include "cli/device_list.h"
#include "cli/device_runs.h"
#include "cli/help_text.h"
#include "cli/image_info.h"
#include "cli/job_file.h"
#include "cli/ledger_cli.h"
#include "cli/operation.h"
#include "cli/output_files.h"
#include "cli/platform.h"
#include "cli/ranges_cli.h"
#include "cli/reporter.h"
#include "cli/serve_cli.h"
#include "cli/signals.h"
#include "cli/udev_rule.h"
#include "core/texts.h"
#include "operations/chip_list.h"

namespace {

// A refusal of the command line points to the help of the command it named.
int UsageError(const CliOptions& o, const std::string& error, bool hint = true) {
  const std::string see = hint ? "(see '" + HelpCommandLine(o.command) + "')\n" : "";
  std::fprintf(stderr, "qarvel: %s\n%s", error.c_str(), see.c_str());
  if (o.json) {
    ReporterConfig config;
    config.json = true;
    ConsoleReporter reporter(config);
    reporter.EmitJson(JsonObject()
                          .Add("event", "result")
                          .Add("ok", false)
                          .Add("exit_status", kExitInputError)
                          .Add("error", error));
  }
  return kExitInputError;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = CommandLineArguments(argc, argv);
  const ParsedArgs parsed = ParseArgs(args, g_chipNames, CHIP_MODEL_COUNT);
  const CliOptions& o = parsed.options;
  if (!parsed.ok()) return UsageError(o, parsed.error);
  SetLanguage(o.language.empty() ? SystemLanguage() : *ParseLanguageName(o.language));

  switch (o.command) {
    case Command::kHelp:
      std::fputs(CommandHelpText(o.helpTopic, g_chipNames, CHIP_MODEL_COUNT).c_str(), stdout);
      return kExitOk;
    case Command::kVersion:
      std::printf("qarvel %s\n", QP_VERSION);
      return kExitOk;
    case Command::kUdevRules:
      std::fputs(kUdevRuleText, stdout);
      return kExitOk;
    case Command::kImageInfo:
    case Command::kList: {
      ReporterConfig config;
      config.json = o.json;
      config.quiet = o.quiet;
      config.verbose = o.verbose;
      ConsoleReporter reporter(config);
      return o.command == Command::kList ? RunList(o, reporter) : RunImageInfo(o, reporter);
    }
    case Command::kRecords:
      return RunRecords(o);
    case Command::kReport:
      return RunReport(o);
    case Command::kRanges:
      return RunRanges(o);
    case Command::kAudit:
      return RunAudit(o);
    case Command::kJobNew:
      return RunJobNew(o);
    case Command::kJobKeygen:
      return RunJobKeygen(o);
    case Command::kRun:
      return RunJob(o);
    case Command::kServe:
      return RunServe(o);
    case Command::kNone:
      return UsageError(o, "no command given");
    default:
      break;
  }
  if (const std::string clash = CheckOutputFiles(o); !clash.empty())
    return UsageError(o, clash, false);
  InstallInterruptHandlers();
  return o.IsMultiDevice() ? RunAllDevices(o) : RunSingleDevice(o);
}
