// The virtual programmer as an in-process HidAccess backend, and its arrival monitor.
#pragma once

#include <memory>

#include "link/hid_access.h"
#include "sim/virtual_programmer.h"

// OpenFirst gives a handle bound to the model while it is plugged (nullptr while it is
// unplugged, or for another vendor/product id); Enumerate lists one entry, path "sim",
// while plugged. A handle opened before an unplug stays dead after Replug().
std::unique_ptr<HidAccess> MakeSimHidAccess(std::shared_ptr<VirtualProgrammer> model);

// Pending on each Replug() (see PendingEvents); DrainEvents returns how many.
std::unique_ptr<ArrivalMonitor> MakeSimArrivalMonitor(std::shared_ptr<VirtualProgrammer> model);
