// The real backend: hidapi on hidraw, and device arrival from libudev.
#pragma once

#include <memory>
#include <string>

#include "link/hid_access.h"

// filter: "" for the first programmer, "/dev/hidrawN" (or another path of that node, a
// symlink for instance) for that device only, anything else for the programmer with that
// serial number.
std::unique_ptr<HidAccess> MakeHidapiAccess(const std::string& filter = "");

// The hidraw node ("/dev/hidrawN", as enumeration names it) of the first present
// programmer the filter names, found without opening anything; "" when none is present.
std::string FindHidrawProgrammer(const std::string& filter);

// Arrivals of hidraw devices from the "udev" netlink source, so that permissions are
// applied before we open. nullptr when libudev cannot be set up.
std::unique_ptr<ArrivalMonitor> MakeUdevArrivalMonitor();
