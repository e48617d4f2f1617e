// The devices a --device value names on Windows: the platform's HID API. The socket
// device is a Unix socket and does not exist here.
#include <algorithm>
#include <cctype>

#include "operations/device_session.h"
#include "link/hid_win32.h"

void AddPlatformDevice(const std::string& device, DeviceChoice& choice) {
  if (device.rfind("socket:", 0) == 0) {
    choice.error =
        "the socket device is not available on Windows (use sim for the virtual "
        "programmer)";
    return;
  }
  choice.access = MakeWindowsHidAccess(device == "auto" || device.empty() ? "" : device);
  choice.arrival = MakeWindowsArrivalMonitor();
}

std::string ProgrammerReached(const std::string& device) {
  if (device.empty() || device == "auto" || device == "sim") return {};
  if (device.rfind("socket:", 0) == 0) return device;  // refused when chosen
  // An interface path or a serial number of a programmer present now; one not present
  // (yet) is known by its value alone. Interface paths are compared without case.
  const auto present =
      MakeWindowsHidAccess(device)->Enumerate(PROGRAMMER_VENDOR_ID, PROGRAMMER_PRODUCT_ID);
  std::string path = present.empty() ? device : present.front().path;
  if (!present.empty() || device.rfind("\\\\", 0) == 0)
    std::transform(path.begin(), path.end(), path.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return path;
}
