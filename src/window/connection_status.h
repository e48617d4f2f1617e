// What the window tells the operator about the programmer: attached or not, which one,
// and why one that is attached cannot be used. Worked out from what the port holds and
// what the backend enumerates, so any backend (hidapi, socket, virtual) is described the
// same way.
#pragma once

#include <string>
#include <vector>

#include "link/hid_access.h"

struct ProgrammerStatus {
  enum class Kind {
    kAbsent,        // nothing attached
    kConnecting,    // attached and openable, not opened yet (the monitor is on it)
    kConnected,     // open: path, serial when the backend knows one
    kSimulated,     // the in-process virtual programmer is open
    kInUse,         // attached, held by another program
    kNoPermission,  // attached, this user may not open it (the udev rule is missing)
    kCannotOpen,    // attached, cannot be opened for another reason
    kNoSuchDevice,  // --device names a path or serial that nothing present has
  };
  Kind kind = Kind::kAbsent;
  std::string path;
  std::string serial;
  std::string reason;  // the backend's own words, for kCannotOpen

  bool operator==(const ProgrammerStatus&) const = default;
};

// Why a programmer the backend lists could not be opened, from the reason it gives
// (HidDeviceInfo::openError): the text of the errno of the failed open or lock, or the
// backend's own words.
enum class OpenRefusal { kPermission, kInUse, kOther };
OpenRefusal ClassifyOpenError(const std::string& openError);

// open: the device the port holds, nullptr for none (a device that reported itself gone
// counts as none); simulated: the session runs the in-process virtual programmer;
// present: the backend's enumeration (not needed for a simulated open device);
// portFailure: why the port's last discovery opened nothing (CUSBHidPort::OpenFailure),
// which is what counts when it differs from a look at the list; named: the device path or
// serial number --device asked for (DeviceChoice::named), empty for any programmer.
ProgrammerStatus ClassifyProgrammer(const HidDevice* open, bool simulated,
                                    const std::vector<HidDeviceInfo>& present,
                                    const std::string& portFailure = {},
                                    const std::string& named = {});

// The status line and its tooltip, in the window's language (UTF-8).
std::string StatusText(const ProgrammerStatus& status);
std::string StatusToolTip(const ProgrammerStatus& status);
