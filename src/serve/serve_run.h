// The server mode of qarvel-serve after its station is made: the token when the listen
// address needs one, the HTTP front until SIGINT or SIGTERM, then a clean stop.
#pragma once

#include <string>

#include "serve/serve_options.h"
#include "station/station_control.h"

// The token file the options name, or its default in the station folder.
std::string TokenFileOf(const ServeOptions& options);

// Serves until a stop signal; exit status (0, or 3 when it cannot listen or has no token).
// Call InstallInterruptHandlers() first.
int RunServer(const ServeOptions& options, StationControl& station);
