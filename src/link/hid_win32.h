// The Windows backend: programmers found and opened through the HID and device-setup API,
// reports written and read with overlapped I/O, and arrivals from device notifications.
#pragma once

#include <memory>
#include <string>

#include "link/hid_access.h"

// filter: "" for the first programmer in interface order; a device interface path
// ("\\?\hid#vid_0483&pid_5750#..."; compared without regard to case) for that device only;
// anything else for the programmer with that serial number.
std::unique_ptr<HidAccess> MakeWindowsHidAccess(const std::string& filter = "");

// A device on a handle already opened for overlapped reading and writing, taken over (it
// is closed with the device); discovery uses it, and tests stand a named pipe in for the
// programmer with it.
std::shared_ptr<HidDevice> MakeWindowsHidDevice(void* handle, const std::string& path);

// Arrivals of HID device interfaces (DBT_DEVICEARRIVAL), received by a message-only window
// on a thread of the monitor's own; WaitHandle() is an event signalled while arrivals are
// pending. nullptr when the window or the registration cannot be set up.
std::unique_ptr<ArrivalMonitor> MakeWindowsArrivalMonitor();

// The class name of the monitor's message-only window, so that a test can find it and
// send it a device-change message.
inline constexpr wchar_t kArrivalWindowClass[] = L"QarvelHidArrivalWindow";
