// The devices a --device value names on Linux: hidapi on hidraw, or a socket.
#include "commands/session.h"
#include "link/hidapi_access.h"
#include "link/socket_hid_access.h"

void AddPlatformDevice(const std::string& device, DeviceChoice& choice) {
  if (device.rfind("socket:", 0) == 0) {
    const std::string path = device.substr(7);
    if (path.empty()) {
      choice.error = "socket: needs a path";
      return;
    }
    choice.access = MakeSocketHidAccess(path);
    choice.arrival = MakeSocketArrivalMonitor(path);
    return;
  }
  choice.access = MakeHidapiAccess(device == "auto" || device.empty() ? "" : device);
  choice.arrival = MakeUdevArrivalMonitor();
}
