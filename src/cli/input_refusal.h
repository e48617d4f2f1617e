// The inputs of program, offline and upgrade judged before a programmer is opened or
// waited for (commands/input_check.h), worded in English for stderr and the record.
#pragma once

#include <string>

#include "cli/args.h"
#include "commands/input_check.h"

class ConsoleReporter;

// "missing.hex: cannot be read: No such file or directory"
// chip and iap as given, for the refusals that name the model and mode.
std::string InputRefusalText(const InputRefusal& refusal, int chip, bool iap);

// Empty when the command's files and their fit are accepted; otherwise the refusal's text,
// already noted on stderr with "nothing was started".
std::string RefuseBadInputs(const CliOptions& options, ConsoleReporter& reporter);
