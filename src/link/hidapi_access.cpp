#include "link/hidapi_access.h"

#include <hidapi.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace {

// hid_read_timeout slices: short enough that Interrupt() is honoured promptly, long
// enough that an idle programmer costs next to no CPU.
constexpr int kReadSliceMs = 50;

std::string Narrow(const wchar_t* text) {
  std::string out;
  if (text == nullptr) return out;
  for (; *text; ++text) {
    const wchar_t c = *text;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { hid_init(); });
}

class HidapiDevice : public HidDevice {
 public:
  HidapiDevice(hid_device* handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~HidapiDevice() override { hid_close(handle_); }

  int Write(const uint8_t* report, int /*timeoutMs*/) override {
    // hidraw writes complete or fail at once; there is no pending state to wait for.
    if (gone_.load()) return -1;
    const int n = hid_write(handle_, report, HID_REPORT_SIZE);
    if (n < 0) {
      if (errno == ENODEV || errno == EIO || errno == ENOENT) gone_.store(true);
      return -1;
    }
    return n >= HID_REPORT_SIZE ? HID_REPORT_SIZE : 0;
  }

  int Read(uint8_t* report) override {
    while (!interrupted_.load()) {
      if (gone_.load()) return -1;
      // hidraw hands up unnumbered reports without the report id: put the 0 in front.
      // errno is cleared first: hidapi reports a hang-up as -1 without setting it.
      errno = 0;
      const int n = hid_read_timeout(handle_, report + 1, HID_REPORT_SIZE - 1, kReadSliceMs);
      if (n < 0 && errno == EINTR) continue;  // a signal, not the device
      if (n < 0) {
        gone_.store(true);
        return -1;
      }
      if (n > 0) {
        report[0] = 0;
        if (n < HID_REPORT_SIZE - 1) std::memset(report + 1 + n, 0, HID_REPORT_SIZE - 1 - n);
        return HID_REPORT_SIZE;
      }
      // n == 0: the slice ended without data; not an empty read.
    }
    return 0;
  }

  void Interrupt() override { interrupted_.store(true); }
  bool IsGone() const override { return gone_.load(); }
  std::string Describe() const override { return path_; }

 private:
  hid_device* handle_;
  std::string path_;
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> gone_{false};
};

class HidapiAccess : public HidAccess {
 public:
  explicit HidapiAccess(std::string filter) : filter_(std::move(filter)) { InitOnce(); }

  std::shared_ptr<HidDevice> OpenFirst(uint16_t vendorId, uint16_t productId) override {
    for (const Candidate& c : Candidates(vendorId, productId)) {
      if (hid_device* handle = hid_open_path(c.path.c_str()))
        return std::make_shared<HidapiDevice>(handle, c.path);
    }
    return nullptr;
  }

  std::vector<HidDeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId) override {
    std::vector<HidDeviceInfo> out;
    for (const Candidate& c : Candidates(vendorId, productId)) {
      HidDeviceInfo info = c.info;
      errno = 0;
      if (hid_device* handle = hid_open_path(c.path.c_str())) {
        info.canOpen = true;
        hid_close(handle);
      } else {
        const int err = errno;
        info.canOpen = false;
        info.openError = err ? std::strerror(err) : Narrow(hid_error(nullptr));
      }
      out.push_back(std::move(info));
    }
    return out;
  }

 private:
  struct Candidate {
    std::string path;
    HidDeviceInfo info;
  };

  // Present programmers in enumeration order, each path once (hidapi on hidraw lists a
  // device once per top-level usage), narrowed by the filter.
  std::vector<Candidate> Candidates(uint16_t vendorId, uint16_t productId) {
    std::vector<Candidate> out;
    std::set<std::string> seen;
    hid_device_info* list = hid_enumerate(vendorId, productId);
    for (hid_device_info* d = list; d != nullptr; d = d->next) {
      if (d->path == nullptr || !seen.insert(d->path).second) continue;
      Candidate c;
      c.path = d->path;
      c.info.path = d->path;
      c.info.serial = Narrow(d->serial_number);
      c.info.manufacturer = Narrow(d->manufacturer_string);
      c.info.product = Narrow(d->product_string);
      if (!filter_.empty() && filter_ != c.path && filter_ != c.info.serial) continue;
      out.push_back(std::move(c));
    }
    hid_free_enumeration(list);
    return out;
  }

  std::string filter_;
};

}  // namespace

std::unique_ptr<HidAccess> MakeHidapiAccess(const std::string& filter) {
  return std::make_unique<HidapiAccess>(filter);
}
