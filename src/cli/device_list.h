// qarvel list: every attached programmer with path, serial number, manufacturer and
// product strings, and whether this user can open it.
#pragma once

#include <string>
#include <vector>

#include "cli/args.h"
#include "link/hid_access.h"

class ConsoleReporter;

int RunList(const CliOptions& options, ConsoleReporter& reporter);

// The programmers a --device value reaches, as `list` shows them. error: the value is not
// usable (exit 2); failure: the backend cannot look at all (its library cannot be loaded:
// exit 3), which is no empty list.
struct ProgrammerListing {
  std::vector<HidDeviceInfo> infos;
  std::string error;
  std::string failure;
};
ProgrammerListing ListProgrammers(const std::string& device, bool usbTiming);
