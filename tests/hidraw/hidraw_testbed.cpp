#include "hidraw/hidraw_testbed.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace {

constexpr char kPreload[] = "libumockdev-preload.so.0";
constexpr int kOutputReportBytes = 65;  // report id 0 and 64 data bytes, as hidapi writes
constexpr int kInputReportBytes = 64;   // hidraw hands up unnumbered reports without the id

std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// ioctl and write calls on an emulated node arrive here, on umockdev's handler thread.
gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto* programmer = static_cast<EmulatedProgrammer*>(self);
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  const size_t size = _IOC_SIZE(request);
  UMockdevIoctlData* data = nullptr;
  if ((_IOC_DIR(request) & _IOC_READ) != 0 && size > 0) {
    GError* error = nullptr;
    data = umockdev_ioctl_data_resolve(arg, 0, size, &error);
    if (data == nullptr) {
      g_clear_error(&error);
      umockdev_ioctl_client_complete(client, -1, EFAULT);
      return TRUE;
    }
  }
  int err = 0;
  const int result =
      programmer->HandleIoctl(request, data != nullptr ? data->data : nullptr, size, &err);
  umockdev_ioctl_client_complete(client, result, err);
  if (data != nullptr) g_object_unref(data);
  return TRUE;
}

gboolean OnWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  UMockdevIoctlData* written = umockdev_ioctl_client_get_arg(client);
  int err = 0;
  if (!static_cast<EmulatedProgrammer*>(self)->HandleWrite(written->data, written->data_len, &err))
    return FALSE;
  umockdev_ioctl_client_complete(client, -1, err);
  return TRUE;
}

}  // namespace

void RunUnderPreload(char** argv) {
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr) return;
  std::string value = kPreload;
  if (preload != nullptr && *preload != '\0') value += std::string(":") + preload;
  setenv("LD_PRELOAD", value.c_str(), 1);
  // A sanitizer runtime wants to come first in the library list; the preload must.
  const char* asan = std::getenv("ASAN_OPTIONS");
  std::string asanOptions = asan != nullptr ? asan : "";
  if (asanOptions.find("verify_asan_link_order") == std::string::npos)
    asanOptions += std::string(asanOptions.empty() ? "" : ":") + "verify_asan_link_order=0";
  setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
#ifdef QP_HIDRAW_TSAN_SUPPRESSIONS
  const char* tsan = std::getenv("TSAN_OPTIONS");
  std::string tsanOptions = tsan != nullptr ? tsan : "";
  if (tsanOptions.find("suppressions=") == std::string::npos)
    tsanOptions +=
        std::string(tsanOptions.empty() ? "" : ":") + "suppressions=" QP_HIDRAW_TSAN_SUPPRESSIONS;
  setenv("TSAN_OPTIONS", tsanOptions.c_str(), 1);
#endif
  execv("/proc/self/exe", argv);
  std::fprintf(stderr, "cannot run again under %s: %s\n", kPreload, std::strerror(errno));
  std::exit(1);
}

HidrawTestbed* HidrawTestbed::instance_ = nullptr;

HidrawTestbed& HidrawTestbed::Instance() {
  // One per process: a second testbed would not see the first one's devices.
  if (instance_ == nullptr) instance_ = new HidrawTestbed();
  return *instance_;
}

void HidrawTestbed::Release() {
  delete instance_;
  instance_ = nullptr;
}

void HidrawTestbed::OpenToOtherUsers() {
  namespace fs = std::filesystem;
  const auto everyone = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(root_, everyone);
  // Connecting to a socket needs write permission on it.
  for (const auto& entry : fs::recursive_directory_iterator(root_ + "/ioctl")) {
    if (entry.is_socket())
      fs::permissions(entry.path(), fs::perms::all);
    else if (entry.is_directory())
      fs::permissions(entry.path(), everyone);
  }
}

HidrawTestbed::~HidrawTestbed() {
  g_object_unref(bed_);
}

HidrawTestbed::HidrawTestbed() {
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload == nullptr || std::strstr(preload, "libumockdev-preload") == nullptr)
    throw std::runtime_error("the umockdev preload is not active (see RunUnderPreload)");
  bed_ = umockdev_testbed_new();
  gchar* root = umockdev_testbed_get_root_dir(bed_);
  root_ = root;
  g_free(root);
}

std::vector<uint8_t> ProgrammerReportDescriptor(int topLevelCollections) {
  std::vector<uint8_t> d = {
      0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
      0x09, 0x01,        // Usage (1)
      0xA1, 0x01,        // Collection (Application)
      0x09, 0x02,        //   Usage (2)
      0x15, 0x00,        //   Logical Minimum (0)
      0x26, 0xFF, 0x00,  //   Logical Maximum (255)
      0x75, 0x08,        //   Report Size (8)
      0x95, 0x40,        //   Report Count (64)
      0x81, 0x02,        //   Input (Data, Variable, Absolute)
      0x09, 0x03,        //   Usage (3)
      0x15, 0x00,        //   Logical Minimum (0)
      0x26, 0xFF, 0x00,  //   Logical Maximum (255)
      0x75, 0x08,        //   Report Size (8)
      0x95, 0x40,        //   Report Count (64)
      0x91, 0x02,        //   Output (Data, Variable, Absolute)
      0xC0,              // End Collection
  };
  // Further application collections of their own usage (a second interface function in
  // one descriptor): hidapi lists the node once per top-level usage.
  for (int c = 1; c < topLevelCollections; ++c) {
    const uint8_t usage = static_cast<uint8_t>(0x10 + c);
    const std::vector<uint8_t> more = {0x06, 0x01, 0xFF, 0x09, usage, 0xA1, 0x01,
                                       0x09, 0x02, 0x15, 0x00, 0x26,  0xFF, 0x00,
                                       0x75, 0x08, 0x95, 0x08, 0x81,  0x02, 0xC0};
    d.insert(d.end(), more.begin(), more.end());
  }
  return d;
}

EmulatedProgrammer::EmulatedProgrammer(ProgrammerDescription description, SimOptions options)
    : description_(std::move(description)), model_(std::make_unique<VirtualProgrammer>(options)) {
  model_->Unplug();  // plugged in by Plug()
}

EmulatedProgrammer::~EmulatedProgrammer() {
  Unplug();
}

std::string EmulatedProgrammer::DeviceTree(int n) const {
  char vid[5], pid[5];
  std::snprintf(vid, sizeof vid, "%04X", description_.vendorId);
  std::snprintf(pid, sizeof pid, "%04X", description_.productId);
  char vidLower[5], pidLower[5];
  std::snprintf(vidLower, sizeof vidLower, "%04x", description_.vendorId);
  std::snprintf(pidLower, sizeof pidLower, "%04x", description_.productId);
  char hidName[32];
  std::snprintf(hidName, sizeof hidName, "0003:%s:%s.%04X", vid, pid, n + 1);
  const std::string port = "1-" + std::to_string(n + 1);
  const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1/" + port;
  const std::string iface = usb + "/" + port + ":1.0";
  const std::string hid = iface + "/" + hidName;
  const std::string node = "hidraw" + std::to_string(n);
  const std::string hidraw = hid + "/hidraw/" + node;
  const std::string name = description_.manufacturer + " " + description_.product;

  std::string t;
  t += "P: " + usb + "\n";
  t += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n";
  t += "E: PRODUCT=" + std::string(vidLower) + "/" + pidLower + "/200\n";
  t += "E: BUSNUM=001\nE: DEVNUM=" + std::to_string(n + 2) + "\n";
  t += "A: idVendor=" + std::string(vidLower) + "\nA: idProduct=" + pidLower + "\n";
  t += "A: bcdDevice=0200\nA: busnum=1\nA: devnum=" + std::to_string(n + 2) + "\n";
  t += "A: manufacturer=" + description_.manufacturer + "\n";
  t += "A: product=" + description_.product + "\n";
  t += "A: serial=" + description_.serial + "\n\n";

  t += "P: " + iface + "\n";
  t += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=usbhid\n";
  t += "A: bInterfaceNumber=00\nA: bInterfaceClass=03\nA: bInterfaceSubClass=00\n";
  t += "A: bInterfaceProtocol=00\n\n";

  t += "P: " + hid + "\n";
  t += "E: SUBSYSTEM=hid\nE: DRIVER=hid-generic\n";
  t += "E: HID_ID=0003:0000" + std::string(vid) + ":0000" + pid + "\n";
  t += "E: HID_NAME=" + name + "\n";
  t += "E: HID_PHYS=usb-0000:00:14.0-" + std::to_string(n + 1) + "/input0\n";
  t += "E: HID_UNIQ=" + description_.serial + "\n";
  t += "E: MODALIAS=hid:b0003g0001v0000" + std::string(vid) + "p0000" + pid + "\n";
  t += "H: report_descriptor=" + Hex(ProgrammerReportDescriptor(description_.topLevelCollections)) +
       "\n\n";

  t += "P: " + hidraw + "\n";
  t += "N: " + node + "\n";
  t += "E: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/" + node + "\n";
  t += "E: MAJOR=240\nE: MINOR=" + std::to_string(n) + "\n";
  t += "A: dev=240:" + std::to_string(n) + "\n";
  t += "L: device=../../../" + std::string(hidName) + "\n";
  return t;
}

std::string EmulatedProgrammer::Plug() {
  Unplug();
  HidrawTestbed& testbed = HidrawTestbed::Instance();
  const int n = testbed.NextPlugNumber();
  const std::string node = "/dev/hidraw" + std::to_string(n);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    opens_ = 0;
    node_ = node;
    syspaths_.clear();
  }
  const std::string tree = DeviceTree(n);
  for (size_t at = 0; (at = tree.find("P: ", at)) != std::string::npos; at += 3)
    syspaths_.push_back("/sys" + tree.substr(at + 3, tree.find('\n', at) - at - 3));

  // The handler is attached before the node appears, so that no open can miss it.
  handler_ = umockdev_ioctl_base_new();
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(OnIoctl), this);
  g_signal_connect(handler_, "handle-write", G_CALLBACK(OnWrite), this);

  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(testbed.bed(), tree.c_str(), &error)) {
    const std::string why = error != nullptr ? error->message : "unknown";
    g_clear_error(&error);
    throw std::runtime_error("cannot add the device tree: " + why);
  }
  if (!umockdev_testbed_attach_ioctl(testbed.bed(), node.c_str(), handler_, &error)) {
    const std::string why = error != nullptr ? error->message : "unknown";
    g_clear_error(&error);
    throw std::runtime_error("cannot attach to " + node + ": " + why);
  }
  master_ = umockdev_testbed_get_dev_fd(testbed.bed(), node.c_str());
  if (master_ < 0) throw std::runtime_error("no pty behind " + node);
  // The testbed maps the pty back to its node; the kernel reuses a freed pty's number.
  char pts[64] = {};
  if (::readlink((testbed.root() + node).c_str(), pts, sizeof pts - 1) > 0) {
    ptymapEntry_ = testbed.root() + "/dev/.ptymap/" + pts;
    for (size_t i = ptymapEntry_.size() - std::strlen(pts); i < ptymapEntry_.size(); ++i)
      if (ptymapEntry_[i] == '/') ptymapEntry_[i] = '_';
  }
  // Raw bytes both ways, and a program's read of 64 bytes returns one whole report.
  termios tio{};
  tcgetattr(master_, &tio);
  cfmakeraw(&tio);
  tio.c_cc[VMIN] = kInputReportBytes;
  tio.c_cc[VTIME] = 0;
  tcsetattr(master_, TCSANOW, &tio);
  tcflush(master_, TCIOFLUSH);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  // A program started later must not hold the master too: the node would never hang
  // up when this end closes.
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);

  model_->Replug();
  generation_ = model_->Generation();
  stopping_ = false;
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  relay_ = std::thread([this] { Relay(); });
  deliver_ = std::thread([this] { Deliver(); });
  plugged_ = true;
  return node;
}

void EmulatedProgrammer::StopRelay() {
  stopping_ = true;
  if (stopFd_ >= 0) {
    const uint64_t one = 1;
    (void)!::write(stopFd_, &one, sizeof one);
  }
  model_->Unplug();  // a Deliver blocked in ReadReport returns -1
  if (relay_.joinable()) relay_.join();
  if (deliver_.joinable()) deliver_.join();
  if (stopFd_ >= 0) ::close(stopFd_);
  stopFd_ = -1;
}

void EmulatedProgrammer::Unplug() {
  if (!plugged_) return;
  plugged_ = false;
  StopRelay();
  HidrawTestbed& testbed = HidrawTestbed::Instance();
  // Hang up: the program's open descriptor sees the device fail, as after a real unplug.
  // The master descriptor number stays valid (it belongs to the testbed).
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ::dup2(null, master_);
  ::close(null);
  hungUpAt_ = std::chrono::steady_clock::now();
  master_ = -1;
  // The freed pty may come back for the next plug, whose entry must not find this one.
  if (!ptymapEntry_.empty()) ::unlink(ptymapEntry_.c_str());
  ptymapEntry_.clear();
  GError* error = nullptr;
  umockdev_testbed_detach_ioctl(testbed.bed(), node().c_str(), &error);
  g_clear_error(&error);
  g_object_unref(handler_);
  handler_ = nullptr;
  // Children first, as the kernel reports a removal; then the tree bottom-up.
  for (auto it = syspaths_.rbegin(); it != syspaths_.rend(); ++it)
    umockdev_testbed_uevent(testbed.bed(), it->c_str(), "remove");
  for (auto it = syspaths_.rbegin(); it != syspaths_.rend(); ++it)
    umockdev_testbed_remove_device(testbed.bed(), it->c_str());
}

void EmulatedProgrammer::SetNodeAccess(uid_t owner, gid_t group, mode_t mode) {
  // The node is a link to the pty's slave device: that is what open() checks.
  const std::string link = HidrawTestbed::Instance().root() + node();
  if (::chown(link.c_str(), owner, group) != 0 || ::chmod(link.c_str(), mode) != 0)
    throw std::runtime_error("cannot set the access of " + link + ": " + std::strerror(errno));
}

std::string EmulatedProgrammer::node() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return node_;
}

int EmulatedProgrammer::WaitForOpens(int count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  opensCv_.wait_for(lock, limit, [&] { return opens_ >= count; });
  return opens_;
}

void EmulatedProgrammer::FailFullReports(int count, int error) {
  writeError_ = error;
  writesToFail_ = count;
}

bool IsFullReportWithMoreToFollow(const uint8_t* report, int length) {
  if (length != kOutputReportBytes || report[1] != 0x3F) return false;
  // Stuffed frame bytes never hold 0x7E: a flag after byte 2 closes the frame, and one
  // at byte 2 followed by nothing is a closing flag alone in its report.
  for (int i = 3; i < length; ++i)
    if (report[i] == 0x7E) return false;
  if (report[2] == 0x7E) {
    for (int i = 3; i < length; ++i)
      if (report[i] != 0) return true;
    return false;
  }
  return true;
}

bool EmulatedProgrammer::HandleWrite(const uint8_t* report, int length, int* error) {
  if (!IsFullReportWithMoreToFollow(report, length)) return false;
  int left = writesToFail_.load();
  while (left > 0 && !writesToFail_.compare_exchange_weak(left, left - 1)) {
  }
  if (left <= 0) return false;
  ++failedWrites_;
  *error = writeError_.load();
  return true;
}

int EmulatedProgrammer::HandleIoctl(unsigned long request, void* argument, size_t size,
                                    int* error) {
  const std::vector<uint8_t> descriptor =
      ProgrammerReportDescriptor(description_.topLevelCollections);
  auto copyString = [&](const std::string& text) {
    const size_t n = std::min(size, text.size() + 1);
    std::memcpy(argument, text.c_str(), n);
    static_cast<char*>(argument)[n - 1] = '\0';
    return static_cast<int>(n);
  };
  if (request == HIDIOCGRDESCSIZE) {
    const int descriptorSize = static_cast<int>(descriptor.size());
    std::memcpy(argument, &descriptorSize, sizeof descriptorSize);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++opens_;
    }
    opensCv_.notify_all();
    return 0;
  }
  if (request == HIDIOCGRDESC) {
    auto* d = static_cast<hidraw_report_descriptor*>(argument);
    if (d->size > HID_MAX_DESCRIPTOR_SIZE) {
      *error = EINVAL;
      return -1;
    }
    const size_t n = std::min<size_t>(d->size, descriptor.size());
    std::memcpy(d->value, descriptor.data(), n);
    return 0;
  }
  if (request == HIDIOCGRAWINFO) {
    auto* info = static_cast<hidraw_devinfo*>(argument);
    info->bustype = 3;  // BUS_USB
    info->vendor = static_cast<int16_t>(description_.vendorId);
    info->product = static_cast<int16_t>(description_.productId);
    return 0;
  }
  // The string requests carry the caller's buffer length in their size field.
  auto sameRequest = [request](unsigned long other) {
    return _IOC_TYPE(request) == _IOC_TYPE(other) && _IOC_NR(request) == _IOC_NR(other) &&
           _IOC_DIR(request) == _IOC_DIR(other);
  };
  if (argument != nullptr && sameRequest(HIDIOCGRAWNAME(0)))
    return copyString(description_.manufacturer + " " + description_.product);
  if (argument != nullptr && sameRequest(HIDIOCGRAWPHYS(0)))
    return copyString("usb-0000:00:14.0-1/input0");
  if (argument != nullptr && sameRequest(HIDIOCGRAWUNIQ(0))) return copyString(description_.serial);
  if (_IOC_TYPE(request) == 'H') {
    // Feature, input and output reports by ioctl: the programmer has no such reports.
    *error = EPIPE;
    return -1;
  }
  *error = ENOTTY;
  return -1;
}

// Output reports from the program, in 65-byte units, to the model.
void EmulatedProgrammer::Relay() {
  uint8_t buffer[kOutputReportBytes * 4];
  size_t have = 0;
  while (!stopping_) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) {
      // Nobody holds the node open (POLLHUP on a pty master): wait for the next opener.
      if ((fds[0].revents & POLLHUP) != 0) {
        pollfd stop{stopFd_, POLLIN, 0};
        ::poll(&stop, 1, 2);
      }
      continue;
    }
    const ssize_t got = ::read(master_, buffer + have, sizeof buffer - have);
    if (got <= 0) continue;
    have += static_cast<size_t>(got);
    size_t used = 0;
    while (have - used >= kOutputReportBytes) {
      const uint8_t* report = buffer + used;
      if (tap_) tap_(false, report);
      if (echo_) {
        (void)!::write(master_, report + 1, kInputReportBytes);
      } else {
        model_->WriteReport(generation_, report);
      }
      used += kOutputReportBytes;
    }
    std::memmove(buffer, buffer + used, have - used);
    have -= used;
  }
}

// Input reports from the model to the program, without the report-id byte.
void EmulatedProgrammer::Deliver() {
  std::atomic<bool> never{false};
  uint8_t report[HID_REPORT_SIZE];
  while (!stopping_) {
    if (model_->ReadReport(generation_, never, report) != HID_REPORT_SIZE) return;
    if (tap_) tap_(true, report);
    const uint8_t* p = report + 1;
    size_t left = kInputReportBytes;
    while (left > 0 && !stopping_) {
      const ssize_t n = ::write(master_, p, left);
      if (n > 0) {
        p += n;
        left -= static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return;
      // Nobody reads: a device's reports are lost when no reader takes them, but a
      // report once begun is finished so that the next one starts on its boundary.
      pollfd fds[2] = {{master_, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
      if (::poll(fds, 2, 100) == 0 && left == kInputReportBytes) break;
    }
  }
}
