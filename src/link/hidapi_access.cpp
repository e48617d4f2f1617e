#include "link/hidapi_access.h"

#include <fcntl.h>
#include <hidapi.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/shared_library.h"
#include "link/hidapi_device.h"

namespace {

// The hidapi functions the backend calls, resolved once, when the first programmer is
// looked for: a run that opens no programmer never loads the HID stack.
struct Libhidapi {
  decltype(&::hid_init) init = nullptr;
  decltype(&::hid_enumerate) enumerate = nullptr;
  decltype(&::hid_free_enumeration) freeEnumeration = nullptr;
  decltype(&::hid_open_path) openPath = nullptr;
  decltype(&::hid_write) write = nullptr;
  decltype(&::hid_close) close = nullptr;
  decltype(&::hid_error) error = nullptr;
  std::string loadError;  // empty when every function is there
};

const Libhidapi& Hidapi() {
  static const Libhidapi hidapi = [] {
    Libhidapi t;
    SharedLibrary library("HID library", "libhidapi-hidraw.so.0");
    library.Find(t.init, "hid_init");
    library.Find(t.enumerate, "hid_enumerate");
    library.Find(t.freeEnumeration, "hid_free_enumeration");
    library.Find(t.openPath, "hid_open_path");
    library.Find(t.write, "hid_write");
    library.Find(t.close, "hid_close");
    library.Find(t.error, "hid_error");
    t.loadError = library.Error();
    return t;
  }();
  return hidapi;
}

bool HidapiLoaded() {
  return Hidapi().loadError.empty();
}

// Pause between attempts of a write that failed without the device being gone.
constexpr auto kWriteRetryPause = std::chrono::milliseconds(1);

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

// One lock for the whole process around every hidapi call and around the nodes this
// process holds. Debian's hidapi calls hid_init() from hid_enumerate and hid_open_path,
// and it frees a process-wide error string without a lock: the device monitor's
// discovery and an enumeration on another thread must never be inside hidapi together.
// Under the same lock a probe of a node and our own open of it run one after the other,
// so neither ever finds the other's flock and takes it for another program's.
std::mutex& HidapiLock() {
  static std::mutex lock;
  return lock;
}

void InitOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!HidapiLoaded()) return;
    std::lock_guard<std::mutex> lock(HidapiLock());
    Hidapi().init();
  });
}

// A programmer held open by another program may just be probed by a program of ours
// (its shared lock lasts microseconds): the exclusive lock is tried this many more times,
// kInUsePause apart, before the node counts as in use.
constexpr int kInUseRetries = 3;
constexpr auto kInUsePause = std::chrono::milliseconds(1);

// Errors of a write that mean the device is no longer there (hidraw answers ENODEV once
// the device is unplugged, and EIO from a descriptor whose device has vanished, as its
// reads do); any other failure is worth another attempt.
bool MeansGone(int error) {
  return error == ENODEV || error == EIO || error == ENXIO || error == ENOENT ||
         error == ESHUTDOWN || error == EBADF;
}

// Hidraw nodes this process holds open, with how often. Guarded by HidapiLock().
std::multiset<std::string>& HeldNodes() {
  static std::multiset<std::string> held;
  return held;
}

class HidapiDevice : public HidDevice {
 public:
  // Called under HidapiLock(); path enters HeldNodes() with it.
  HidapiDevice(const HidapiCalls& calls, hid_device* handle, int fd, std::string path)
      : calls_(calls), handle_(handle), fd_(fd), path_(std::move(path)) {
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  }

  ~HidapiDevice() override {
    {
      // The node leaves the registry only together with its flock, so a probe never
      // finds the lock of a node no longer counted as ours.
      std::lock_guard<std::mutex> lock(HidapiLock());
      calls_.close(handle_);
      close(fd_);  // releases the flock
      auto& held = HeldNodes();
      if (auto it = held.find(path_); it != held.end()) held.erase(it);
    }
    if (wakeFd_ >= 0) close(wakeFd_);
  }

  int Write(const uint8_t* report, int timeoutMs) override {
    // hidraw writes complete or fail at once; there is no pending state to wait for. A
    // failure that does not mean the device is gone is tried again until the time limit.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (gone_.load()) return -1;
      int n = 0;
      int error = 0;
      {
        std::lock_guard<std::mutex> lock(HidapiLock());
        errno = 0;
        n = calls_.write(handle_, report, HID_REPORT_SIZE);
        error = errno;
      }
      if (n >= HID_REPORT_SIZE) return HID_REPORT_SIZE;
      if (n < 0 && MeansGone(error)) {
        gone_.store(true);
        return -1;
      }
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) return 0;
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(kWriteRetryPause, until - now));
    }
  }

  int Read(uint8_t* report) override {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const nfds_t count = wakeFd_ >= 0 ? 2 : 1;
    for (;;) {
      if (interrupted_.load()) return 0;
      if (gone_.load()) return -1;
      // Without a wake-up descriptor, wait in slices so that Interrupt() is honoured.
      const int ready = poll(p, count, wakeFd_ >= 0 ? -1 : 50);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return MarkGone();
      if (ready == 0) continue;
      if (count == 2 && p[1].revents != 0) continue;  // Interrupt(): checked at the top
      if (p[0].revents == 0) continue;
      const int n = TakeReport(report);
      if (n != 0) return n;
    }
  }

  int Poll(uint8_t* report) override {
    if (gone_.load()) return -1;
    return TakeReport(report);
  }

  void Interrupt() override {
    interrupted_.store(true);
    if (wakeFd_ >= 0) {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
    }
  }
  bool IsGone() const override { return gone_.load(); }
  std::string Describe() const override { return path_; }

 private:
  int MarkGone() {
    gone_.store(true);
    return -1;
  }

  // One report from our descriptor (non-blocking): HID_REPORT_SIZE, 0 when none is
  // waiting, -1 when the device is gone.
  int TakeReport(uint8_t* report) {
    for (;;) {
      // hidraw hands up unnumbered reports without the report id: put the 0 in front.
      const ssize_t n = read(fd_, report + 1, HID_REPORT_SIZE - 1);
      if (n > 0) {
        report[0] = 0;
        if (n < HID_REPORT_SIZE - 1)
          std::memset(report + 1 + n, 0, static_cast<size_t>(HID_REPORT_SIZE - 1 - n));
        return HID_REPORT_SIZE;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return 0;
      // 0 (end of file) or an error: hidraw answers EIO once the device is unplugged.
      return MarkGone();
    }
  }

  const HidapiCalls calls_;
  hid_device* handle_;
  const int fd_;
  int wakeFd_ = -1;
  const std::string path_;
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> gone_{false};
};

struct Candidate {
  std::string path;
  HidDeviceInfo info;
};

// Where a chain of symlinks at the end of path leads (a relative link is resolved in its
// own folder); path itself when it is no symlink.
std::string FollowLinks(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    char target[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) break;
    target[n] = '\0';
    std::filesystem::path next(target);
    if (next.is_relative()) next = std::filesystem::path(path).parent_path() / next;
    path = next.lexically_normal().string();
  }
  return path;
}

// Whether path names the hidraw node at node by another name (a symlink udev made, a
// path through another folder): the same character device, or the same end of their
// symlinks.
bool SameNode(const std::string& path, const std::string& node) {
  if (path.find('/') == std::string::npos) return false;
  struct stat a;
  struct stat b;
  if (stat(path.c_str(), &a) != 0 || stat(node.c_str(), &b) != 0) return false;
  if (!S_ISCHR(a.st_mode) || !S_ISCHR(b.st_mode)) return false;
  return (a.st_rdev != 0 && a.st_rdev == b.st_rdev) || FollowLinks(path) == FollowLinks(node);
}

// Present programmers in enumeration order, each path once (hidapi on hidraw lists a
// device once per top-level usage), narrowed by the filter: "" for all, else a path of
// the node or the serial number.
std::vector<Candidate> Candidates(uint16_t vendorId, uint16_t productId,
                                  const std::string& filter) {
  std::vector<Candidate> out;
  if (!HidapiLoaded()) return out;
  std::set<std::string> seen;
  std::lock_guard<std::mutex> lock(HidapiLock());
  hid_device_info* list = Hidapi().enumerate(vendorId, productId);
  for (hid_device_info* d = list; d != nullptr; d = d->next) {
    if (d->path == nullptr || !seen.insert(d->path).second) continue;
    Candidate c;
    c.path = d->path;
    c.info.path = d->path;
    c.info.serial = Narrow(d->serial_number);
    c.info.manufacturer = Narrow(d->manufacturer_string);
    c.info.product = Narrow(d->product_string);
    if (!filter.empty() && filter != c.path && filter != c.info.serial && !SameNode(filter, c.path))
      continue;
    out.push_back(std::move(c));
  }
  Hidapi().freeEnumeration(list);
  return out;
}

class HidapiAccess : public HidAccess {
 public:
  explicit HidapiAccess(std::string filter)
      : filter_(std::move(filter)), lastFailure_(Hidapi().loadError) {
    InitOnce();
  }

  std::shared_ptr<HidDevice> OpenFirst(uint16_t vendorId, uint16_t productId) override {
    lastFailure_ = Hidapi().loadError;
    if (!lastFailure_.empty()) return nullptr;
    std::string failure;
    for (const Candidate& c : Candidates(vendorId, productId, filter_)) {
      std::string why;
      if (auto device = OpenHidrawProgrammer(c.path, RealHidapiCalls(), &why)) return device;
      if (failure.empty()) failure = why;
    }
    lastFailure_ = failure;
    return nullptr;
  }

  std::string LastOpenFailure() const override { return lastFailure_; }

  std::vector<HidDeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId) override {
    std::vector<HidDeviceInfo> out;
    for (const Candidate& c : Candidates(vendorId, productId, filter_)) {
      HidDeviceInfo info = c.info;
      Probe(c.path, info);
      out.push_back(std::move(info));
    }
    return out;
  }

 private:
  // Whether this process could open the programmer at path: one we hold is ours; else
  // the node must open for reading and writing, no other program may hold its lock, and
  // hidapi must open it. The probe takes a shared lock, so that two programs probing at
  // once do not take each other for a user, and lets go of it at once.
  static void Probe(const std::string& path, HidDeviceInfo& info) {
    std::lock_guard<std::mutex> lock(HidapiLock());
    info.canOpen = false;
    if (HeldNodes().count(path) > 0) {
      info.canOpen = true;  // ours, open
      return;
    }
    errno = 0;
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      info.openError = err ? std::strerror(err) : Narrow(Hidapi().error(nullptr));
      return;
    }
    const bool free = flock(fd, LOCK_SH | LOCK_NB) == 0;
    close(fd);
    if (!free) {
      info.openError = kInUseReason;
    } else if (hid_device* handle = Hidapi().openPath(path.c_str())) {
      info.canOpen = true;
      Hidapi().close(handle);
    } else {
      const int err = errno;
      info.openError = err ? std::strerror(err) : Narrow(Hidapi().error(nullptr));
    }
  }

  std::string filter_;
  std::string lastFailure_;  // of the last OpenFirst; the port discovers one at a time
};

}  // namespace

const HidapiCalls& RealHidapiCalls() {
  // A device exists only once the library is loaded: openPath is the only guard needed.
  static const HidapiCalls calls = {
      [](const char* path) { return HidapiLoaded() ? Hidapi().openPath(path) : nullptr; },
      [](hid_device* device, const unsigned char* data, size_t length) {
        return Hidapi().write(device, data, length);
      },
      [](hid_device* device) { Hidapi().close(device); },
  };
  return calls;
}

std::shared_ptr<HidDevice> OpenHidrawProgrammer(const std::string& path, const HidapiCalls& calls,
                                                std::string* failure) {
  failure->clear();
  for (int attempt = 0;; ++attempt) {
    {
      std::lock_guard<std::mutex> lock(HidapiLock());
      // One programmer, one user: a second open in this process is told at once.
      if (HeldNodes().count(path) > 0) {
        *failure = kInUseReason;
        return nullptr;
      }
      const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return nullptr;
      // The lock is taken before anything is sent, and held for as long as the device is
      // open: another program is told at once.
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        hid_device* handle = calls.openPath(path.c_str());
        if (handle == nullptr) {
          close(fd);
          return nullptr;
        }
        auto device = std::make_shared<HidapiDevice>(calls, handle, fd, path);
        HeldNodes().insert(path);
        return device;
      }
      const int error = errno;
      close(fd);
      if (error != EWOULDBLOCK) return nullptr;
    }
    if (attempt == kInUseRetries) {
      *failure = kInUseReason;
      return nullptr;
    }
    std::this_thread::sleep_for(kInUsePause);
  }
}

bool HidrawHeldHere(const std::string& path) {
  std::lock_guard<std::mutex> lock(HidapiLock());
  return HeldNodes().count(path) > 0;
}

std::string FindHidrawProgrammer(const std::string& filter) {
  InitOnce();
  const auto found = Candidates(PROGRAMMER_VENDOR_ID, PROGRAMMER_PRODUCT_ID, filter);
  return found.empty() ? std::string() : found.front().path;
}

std::unique_ptr<HidAccess> MakeHidapiAccess(const std::string& filter) {
  return std::make_unique<HidapiAccess>(filter);
}
