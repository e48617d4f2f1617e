// qarvel-serve: the station server `qarvel serve` execs (--qarvel PATH, then qarvel's
// command line as BuildArgs writes it), and with --worker one programmer's worker of its
// station.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/args.h"
#include "cli/operation.h"
#include "cli/platform.h"
#include "cli/signals.h"
#include "core/texts.h"
#include "operations/chip_list.h"
#include "serve/serve_options.h"
#include "serve/serve_run.h"
#include "station/station.h"
#include "station/station_worker.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = CommandLineArguments(argc, argv);
  // Recognised only as the first argument; the rest goes to the worker without passing through
  // ParseArgs.
  if (!args.empty() && args[0] == "--worker") {
    args.erase(args.begin());
    return RunStationWorker(args);
  }
  // Drops the flag and its path so that ParseArgs sees only qarvel's own command line. With no
  // path after it, the flag stays and is parsed like the rest.
  if (args.size() >= 2 && args[0] == "--qarvel") args.erase(args.begin(), args.begin() + 2);
  const ParsedArgs parsed = ParseArgs(args, g_chipNames, CHIP_MODEL_COUNT);
  if (!parsed.ok() || parsed.options.command != Command::kServe) {
    std::fprintf(stderr, "qarvel serve: %s\n",
                 parsed.ok() ? "this program serves 'qarvel serve' only" : parsed.error.c_str());
    return kExitInputError;
  }
  const CliOptions& o = parsed.options;
  ServeOptions serve;
  // Without --listen, the host and port keep the defaults of ServeOptions.
  if (!o.listen.empty() && !ParseListenAddress(o.listen, serve.host, serve.port)) {
    std::fprintf(stderr,
                 "qarvel serve: --listen takes ADDR:PORT (127.0.0.1:8470, [::1]:8470), got '%s'\n",
                 o.listen.c_str());
    return kExitInputError;
  }
  serve.publicDashboard = o.publicDashboard;
  serve.tokenFile = o.tokenFile;
  serve.ledger = o.ledger;
  serve.station = o.station;
  if (const auto language = ParseLanguageName(o.language))
    SetLanguage(*language);
  else
    SetLanguage(SystemLanguage());
  // Done before RunServer, whose watcher thread learns of a stop only from the interrupt flag.
  InstallInterruptHandlers();

  const StationConfig config = StationConfigOf(o, SelfExecutable());
  // Taken from the station's configuration, so the server and the station use the same folder.
  serve.jobsFolder = config.jobsFolder;
  Station station(config);
  const int status = RunServer(serve, station);
  // Reached after a failed start too, since RunServer returns its status instead of exiting.
  station.Stop();
  return status;
}
