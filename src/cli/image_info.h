// qarvel image-info: what the dialog shows after loading a file with button 1036 (length,
// checksum) and, for a chip model and mode, whether the image fits. No programmer, no
// threads: the dialog logic runs on a headless surface alone.
#pragma once

#include "cli/args.h"

class ConsoleReporter;

int RunImageInfo(const CliOptions& options, ConsoleReporter& reporter);
