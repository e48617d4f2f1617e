// A programmer operation on one device (this process) or on several (one child process
// each), with everything around it: values on stdout, the --json result, the CSV record,
// the table of a parallel run.
#pragma once

#include "cli/args.h"

// Runs options.command on its single device and returns the exit status.
int RunSingleDevice(const CliOptions& options);

// Runs options.command on every device of --device ... or --all, in parallel; returns the
// worst exit status.
int RunAllDevices(const CliOptions& options);
