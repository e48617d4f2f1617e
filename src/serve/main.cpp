// qarvel-serve: the station server `qarvel serve` execs (--qarvel PATH, then qarvel's
// command line), and with --worker one programmer's worker of its station.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/operation.h"
#include "cli/platform.h"
#include "cli/signals.h"
#include "core/texts.h"
#include "serve/serve_options.h"
#include "serve/serve_run.h"
#include "station/station.h"
#include "station/station_worker.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = CommandLineArguments(argc, argv);
  if (!args.empty() && args[0] == "--worker") {
    args.erase(args.begin());
    return RunStationWorker(args);
  }
  ServeOptions options;
  if (const std::string error = ParseServeOptions(args, options); !error.empty()) {
    std::fprintf(stderr, "qarvel serve: %s\n", error.c_str());
    return kExitInputError;
  }
  if (const auto language = ParseLanguageName(options.language))
    SetLanguage(*language);
  else
    SetLanguage(SystemLanguage());
  InstallInterruptHandlers();

  StationConfig config;
  config.serverProgram = SelfExecutable();
  config.jobsFolder = JobsFolderOf(options);
  config.globalArgs = options.globals;
  config.devices = options.devices;
  for (const std::string& global : options.globals)
    if (global == "--simulate-usb-timing") config.usbTiming = true;
  Station station(config);
  const int status = RunServer(options, station);
  station.Stop();
  return status;
}
