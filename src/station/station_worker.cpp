/*
 * Runs one job in a worker process: it parses the command line, sets language and stop handling,
 * then returns RunJob's result as its own.
 */
#include "station/station_worker.h"

#include <cstdio>

#include "cli/args.h"
#include "cli/job_file.h"
#include "cli/operation.h"
#include "cli/signals.h"
#include "core/texts.h"
#include "operations/chip_list.h"
#include "station/worker_processes.h"

int RunStationWorker(const std::vector<std::string>& args) {
  const ParsedArgs parsed = ParseArgs(args, g_chipNames, CHIP_MODEL_COUNT);
  const CliOptions& o = parsed.options;
  // Only a job runs here: the station hands on nothing else.
  if (!parsed.ok() || o.command != Command::kRun) {
    std::fprintf(stderr, "qarvel-serve --worker: %s\n",
                 parsed.ok() ? "takes a run command line" : parsed.error.c_str());
    return kExitInputError;
  }
  SetLanguage(o.language.empty() ? SystemLanguage() : *ParseLanguageName(o.language));
  InstallInterruptHandlers();
  WatchStopRequest();
  return RunJob(o);
}
