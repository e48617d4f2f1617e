// The devices a --device value names on Windows: the platform's HID API. The socket
// device is a Unix socket and does not exist here.
#include "commands/session.h"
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
