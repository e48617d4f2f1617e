// The inputs of program, offline and upgrade judged before a programmer is opened or
// waited for (operations/image_inputs.h): each file read once, the refusal worded in
// English for stderr and the record, and the files handed on to be sent as they were read.
#pragma once

#include <string>

#include "cli/args.h"
#include "operations/image_inputs.h"

class ConsoleReporter;

// "missing.hex: cannot be read: No such file or directory"
// chip and iap as given, for the refusals that name the model and mode.
std::string InputRefusalText(const InputRefusal& refusal, int chip, bool iap);

// Reads and judges the command's files into inputs. Empty when they and offline's typed
// options are accepted; otherwise the refusal's text, already shown as the dialog's box
// and noted on stderr with "nothing was started".
std::string RefuseBadInputs(const CliOptions& options, ConsoleReporter& reporter,
                            ImageInputs& inputs);
