// The worker mode of the server program (`qarvel-serve --worker run JOB --repeat --json
// --device PATH ...`): one programmer's job, run as `qarvel run` runs it, so that its chips,
// records, ranges and amendments are qarvel's. Its stdin is the station's pipe ("\n": the
// next chip, "q\n" or its end: stop); its stdout the reporter's JSON lines.
#pragma once

#include <string>
#include <vector>

// args: the command line after --worker. Returns the exit status, as qarvel's would be.
int RunStationWorker(const std::vector<std::string>& args);
