// The dialog program's command line, parsed once for the Qt and the Win32 dialog: which
// programmer, which language, and the hidden options tests and tools use. Each option is
// one row of a table that the parser and the --help text share.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/texts.h"

struct DialogOptions {
  std::string device = "auto";  // --device; "sim" with --simulate
  bool usbTiming = false;       // --simulate-usb-timing
  std::optional<Language> language;  // --lang; the system's when not given
  // The production ledger an offline update with rolling codes consults: --ledger's value
  // (empty: the default file), none with --no-ledger.
  std::string ledger;
  bool noLedger = false;
  bool help = false;
  bool version = false;
  // Hidden, for tests and tools.
  std::string screenshot;     // a picture of the dialog (Qt: then quit; Win32: at closing)
  std::string screenshotBox;  // Qt: and one of the screen with a message box over it
  std::string report;         // Win32: the dialog's state, written for tests
  std::vector<std::string> drops;  // Win32: files dropped on the dialog once it runs
  int dpiChange = 0;          // Win32: a move to a monitor of this DPI once it runs
  bool startupTime = false;   // Qt: print the time to the first paint and quit
  int benchLines = 0;         // Qt: append this many log lines, print the time and quit
  int closeAfterMs = -1;      // Qt: close the window this long after it shows
};

struct DialogOptionsParse {
  DialogOptions options;
  std::string error;  // empty when the command line is usable
  bool ok() const { return error.empty(); }
};

// args excludes the program name. "--name value" and "--name=value" both work.
DialogOptionsParse ParseDialogOptions(const std::vector<std::string>& args);

// The --help text: the options that are not hidden, one per line.
std::string DialogUsageText();
