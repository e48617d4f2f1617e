// qarvel-serve: the station server. This build has the station's workers only; the HTTP
// front is not built yet.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/operation.h"
#include "cli/platform.h"
#include "station/station_worker.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = CommandLineArguments(argc, argv);
  if (!args.empty() && args[0] == "--worker") {
    args.erase(args.begin());
    return RunStationWorker(args);
  }
  std::fputs("qarvel-serve: the HTTP front is not built\n", stderr);
  return kExitInputError;
}
