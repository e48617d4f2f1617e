// qarvel list: every attached programmer with path, serial number, manufacturer and
// product strings, and whether this user can open it.
#pragma once

#include "cli/args.h"

class ConsoleReporter;

int RunList(const CliOptions& options, ConsoleReporter& reporter);
