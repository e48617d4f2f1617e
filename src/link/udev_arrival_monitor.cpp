#include <libudev.h>

#include <cstring>

#include "link/hidapi_access.h"

namespace {

class UdevArrivalMonitor : public ArrivalMonitor {
 public:
  UdevArrivalMonitor(udev* u, udev_monitor* m) : udev_(u), monitor_(m) {}
  ~UdevArrivalMonitor() override {
    udev_monitor_unref(monitor_);
    udev_unref(udev_);
  }
  int Fd() const override { return udev_monitor_get_fd(monitor_); }

  int DrainEvents() override {
    // The monitor's socket is non-blocking: receive until nothing is left.
    int arrivals = 0;
    while (udev_device* dev = udev_monitor_receive_device(monitor_)) {
      const char* action = udev_device_get_action(dev);
      if (action != nullptr && std::strcmp(action, "add") == 0) ++arrivals;
      udev_device_unref(dev);
    }
    return arrivals;
  }

 private:
  udev* udev_;
  udev_monitor* monitor_;
};

}  // namespace

std::unique_ptr<ArrivalMonitor> MakeUdevArrivalMonitor() {
  udev* u = udev_new();
  if (u == nullptr) return nullptr;
  // "udev" rather than "kernel": the event comes after the rules ran, so the node's
  // permissions are already in place when we open it.
  udev_monitor* m = udev_monitor_new_from_netlink(u, "udev");
  if (m == nullptr || udev_monitor_filter_add_match_subsystem_devtype(m, "hidraw", nullptr) < 0 ||
      udev_monitor_enable_receiving(m) < 0) {
    if (m != nullptr) udev_monitor_unref(m);
    udev_unref(u);
    return nullptr;
  }
  return std::make_unique<UdevArrivalMonitor>(u, m);
}
