// The devices a --device value names on Linux: hidapi on hidraw, or a socket.
#include <filesystem>

#include "operations/device_session.h"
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

std::string ProgrammerReached(const std::string& device) {
  if (device.empty() || device == "auto" || device == "sim") return {};
  if (device.rfind("socket:", 0) == 0) {
    // The path with symlinks, "." and ".." resolved as far as it exists.
    std::error_code error;
    const auto path = std::filesystem::weakly_canonical(device.substr(7), error);
    return error ? device : "socket:" + path.string();
  }
  // The node of a programmer present now, named by a path of it or its serial number;
  // one not present (yet) is known by its value alone.
  const std::string node = FindHidrawProgrammer(device);
  return node.empty() ? device : node;
}
