// The files qarvel writes (--trace, --log-csv) must not be files it reads: a trace opened
// on the image would empty it before it is loaded, a record appended to it would be
// programmed with it.
#pragma once

#include <string>

#include "cli/args.h"

// Empty when --trace and --log-csv are no input file (FILE, --boot, --app, the firmware
// file) and not the same regular file as each other; else what clashes. Compares device
// and inode, so links and other spellings of a path are caught. Opens nothing.
std::string CheckOutputFiles(const CliOptions& options);
