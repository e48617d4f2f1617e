// qarvel image-info: what the dialog shows after loading a file with button 1036 (length,
// checksum) and, for a chip model and mode, whether the image fits. No programmer, no
// threads: the file read once and the typed checks of the operations layer.
#pragma once

#include "cli/args.h"

class ConsoleReporter;

int RunImageInfo(const CliOptions& options, ConsoleReporter& reporter);
