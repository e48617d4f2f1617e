// qarvel serve: the station server is a program of its own (qarvel-serve, with the HTTP
// libraries qarvel does not load); qarvel replaces itself with it.
#pragma once

#include "cli/args.h"

// Execs the server program with `--qarvel <this qarvel>` and the command line of options
// (as BuildArgs writes it, "serve" included). Returns only when it cannot: exit status.
int RunServe(const CliOptions& options);
