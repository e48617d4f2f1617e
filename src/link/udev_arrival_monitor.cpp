// Arrivals from libudev, loaded when the first monitor is made: a run that opens no
// programmer never loads it.
#include <libudev.h>

#include <cstring>

#include "core/shared_library.h"
#include "link/hidapi_access.h"

namespace {

// The libudev functions the monitor calls, resolved once.
struct Libudev {
  decltype(&::udev_new) newContext = nullptr;
  decltype(&::udev_unref) unref = nullptr;
  decltype(&::udev_monitor_new_from_netlink) monitorNewFromNetlink = nullptr;
  decltype(&::udev_monitor_filter_add_match_subsystem_devtype) monitorFilterAddMatch = nullptr;
  decltype(&::udev_monitor_enable_receiving) monitorEnableReceiving = nullptr;
  decltype(&::udev_monitor_get_fd) monitorGetFd = nullptr;
  decltype(&::udev_monitor_receive_device) monitorReceiveDevice = nullptr;
  decltype(&::udev_monitor_unref) monitorUnref = nullptr;
  decltype(&::udev_device_get_action) deviceGetAction = nullptr;
  decltype(&::udev_device_unref) deviceUnref = nullptr;
  std::string error;  // empty when every function is there
};

const Libudev& Udev() {
  static const Libudev udev = [] {
    Libudev t;
    SharedLibrary library("udev library", "libudev.so.1");
    library.Find(t.newContext, "udev_new");
    library.Find(t.unref, "udev_unref");
    library.Find(t.monitorNewFromNetlink, "udev_monitor_new_from_netlink");
    library.Find(t.monitorFilterAddMatch, "udev_monitor_filter_add_match_subsystem_devtype");
    library.Find(t.monitorEnableReceiving, "udev_monitor_enable_receiving");
    library.Find(t.monitorGetFd, "udev_monitor_get_fd");
    library.Find(t.monitorReceiveDevice, "udev_monitor_receive_device");
    library.Find(t.monitorUnref, "udev_monitor_unref");
    library.Find(t.deviceGetAction, "udev_device_get_action");
    library.Find(t.deviceUnref, "udev_device_unref");
    t.error = library.Error();
    return t;
  }();
  return udev;
}

class UdevArrivalMonitor : public ArrivalMonitor {
 public:
  UdevArrivalMonitor(udev* u, udev_monitor* m) : udev_(u), monitor_(m) {}
  ~UdevArrivalMonitor() override {
    Udev().monitorUnref(monitor_);
    Udev().unref(udev_);
  }
  int Fd() const override { return Udev().monitorGetFd(monitor_); }

  int DrainEvents() override {
    // The monitor's socket is non-blocking: receive until nothing is left.
    int arrivals = 0;
    while (udev_device* dev = Udev().monitorReceiveDevice(monitor_)) {
      const char* action = Udev().deviceGetAction(dev);
      if (action != nullptr && std::strcmp(action, "add") == 0) ++arrivals;
      Udev().deviceUnref(dev);
    }
    return arrivals;
  }

 private:
  udev* udev_;
  udev_monitor* monitor_;
};

}  // namespace

std::unique_ptr<ArrivalMonitor> MakeUdevArrivalMonitor() {
  if (!Udev().error.empty()) return nullptr;
  udev* u = Udev().newContext();
  if (u == nullptr) return nullptr;
  // "udev" rather than "kernel": the event comes after the rules ran, so the node's
  // permissions are already in place when we open it.
  udev_monitor* m = Udev().monitorNewFromNetlink(u, "udev");
  if (m == nullptr || Udev().monitorFilterAddMatch(m, "hidraw", nullptr) < 0 ||
      Udev().monitorEnableReceiving(m) < 0) {
    if (m != nullptr) Udev().monitorUnref(m);
    Udev().unref(u);
    return nullptr;
  }
  return std::make_unique<UdevArrivalMonitor>(u, m);
}
