#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cwctype>
#include <mutex>
#include <set>
#include <vector>

#include "core/utf16_win32.h"
#include "link/hid_win32.h"
#include "link/hid_win32_api.h"

namespace {

// A report buffer larger than any input report the device may declare: ReadFile on a HID
// handle fails when the buffer is smaller than the device's input report.
constexpr DWORD kReadBufferSize = 1024;

bool SameDevicePath(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::towlower(static_cast<unsigned char>(x)) ==
                  std::towlower(static_cast<unsigned char>(y));
         });
}

// Errors after which the handle is dead: the device was unplugged or the handle is gone.
bool MeansGone(DWORD error) {
  return error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_INVALID_HANDLE ||
         error == ERROR_DEV_NOT_EXIST || error == ERROR_FILE_NOT_FOUND ||
         error == ERROR_BAD_COMMAND;
}

std::string LowerCase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// One program at a time on a programmer, as on Linux (where the node is locked): while a
// program of ours holds a device, a named event exists for its path, in this session's
// namespace. Like the Linux lock it is advisory: programs that do not look for it are not
// kept out, and the device stays shared for the system's own users of HID devices.
std::wstring HoldName(const std::string& path) {
  // Paths are compared without regard to case; a name may hold no backslash and is
  // limited in length, so it carries a hash of the path (FNV-1a, 64 bits).
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : LowerCase(path)) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  wchar_t name[64];
  std::swprintf(name, 64, L"Local\\qarvel-programmer-%016llx",
                static_cast<unsigned long long>(hash));
  return name;
}

// The hold on path for this program, or nullptr when another program (or another user in
// this one) holds the device.
HANDLE TakeHold(const std::string& path) {
  const HANDLE h = CreateEventW(nullptr, TRUE, FALSE, HoldName(path).c_str());
  if (h == nullptr) return nullptr;
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(h);
    return nullptr;
  }
  return h;
}

bool HeldByAnyone(const std::string& path) {
  const HANDLE h = OpenEventW(SYNCHRONIZE, FALSE, HoldName(path).c_str());
  if (h == nullptr) return false;
  CloseHandle(h);
  return true;
}

// The paths this process holds, for Enumerate to tell "ours, open" from "in use".
class HeldHere {
 public:
  static HeldHere& Instance() {
    static HeldHere held;
    return held;
  }
  void Add(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    paths_.insert(LowerCase(path));
  }
  void Remove(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    paths_.erase(LowerCase(path));
  }
  bool Holds(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_.count(LowerCase(path)) != 0;
  }

 private:
  std::mutex mutex_;
  std::set<std::string> paths_;
};

std::string HidString(HANDLE h, decltype(&HidD_GetSerialNumberString) get) {
  // The HID strings are at most 126 wide characters plus the terminator (USB string
  // descriptors); the call wants the buffer's size in bytes.
  wchar_t buf[256] = {};
  if (!get(h, buf, sizeof buf - sizeof(wchar_t))) return {};
  return WideToUtf8(buf);
}

class WindowsHidDevice final : public HidDevice {
 public:
  // hold: the device's hold (TakeHold), released with the device; nullptr for none.
  WindowsHidDevice(HANDLE handle, std::string path, HANDLE hold = nullptr)
      : handle_(handle), path_(std::move(path)), hold_(hold) {
    if (hold_ != nullptr) HeldHere::Instance().Add(path_);
    writeEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    readEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    interruptEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!writeEvent_ || !readEvent_ || !interruptEvent_) gone_.store(true);
  }

  ~WindowsHidDevice() override {
    // Nobody reads or writes any more (users hold the device while they do).
    CloseHandle(handle_);
    for (HANDLE e : {writeEvent_, readEvent_, interruptEvent_})
      if (e) CloseHandle(e);
    if (hold_ != nullptr) {
      HeldHere::Instance().Remove(path_);
      CloseHandle(hold_);
    }
  }

  int Write(const uint8_t* report, int timeoutMs) override {
    if (gone_.load(std::memory_order_acquire)) return -1;
    uint8_t out[HID_REPORT_SIZE];
    std::copy(report, report + HID_REPORT_SIZE, out);
    OVERLAPPED ov{};
    ov.hEvent = writeEvent_;
    ResetEvent(writeEvent_);
    DWORD written = 0;
    if (WriteFile(handle_, out, HID_REPORT_SIZE, &written, &ov))
      return written == HID_REPORT_SIZE ? HID_REPORT_SIZE : 0;
    DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
      if (WaitForSingleObject(writeEvent_, static_cast<DWORD>(std::max(timeoutMs, 0))) !=
          WAIT_OBJECT_0) {
        // Not done within the bound: cancel it, and wait until the cancellation has
        // finished, since the record and the buffer live on this stack. A write that
        // completed meanwhile did go out and is not written again.
        CancelIoEx(handle_, &ov);
      }
      if (GetOverlappedResult(handle_, &ov, &written, TRUE))
        return written == HID_REPORT_SIZE ? HID_REPORT_SIZE : 0;
      error = GetLastError();
      if (error == ERROR_OPERATION_ABORTED) return 0;
    }
    // Any other failure is written again by the port, unless the device is gone.
    if (MeansGone(error)) {
      gone_.store(true, std::memory_order_release);
      return -1;
    }
    return 0;
  }

  int Read(uint8_t* report) override {
    uint8_t buf[kReadBufferSize];
    for (;;) {
      if (interrupted_.load(std::memory_order_acquire)) return 0;
      if (gone_.load(std::memory_order_acquire)) return -1;
      OVERLAPPED ov{};
      ov.hEvent = readEvent_;
      ResetEvent(readEvent_);
      DWORD got = 0;
      BOOL done = ReadFile(handle_, buf, sizeof buf, &got, &ov);
      if (!done && GetLastError() == ERROR_IO_PENDING) {
        const HANDLE waits[2] = {readEvent_, interruptEvent_};
        const DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        if (which != WAIT_OBJECT_0) CancelIoEx(handle_, &ov);
        // Waits for the cancellation too: the record and buffer are on this stack.
        done = GetOverlappedResult(handle_, &ov, &got, TRUE);
        if (which != WAIT_OBJECT_0) return 0;
      }
      if (!done) {
        const DWORD error = GetLastError();
        if (error == ERROR_OPERATION_ABORTED) continue;  // someone else's cancel; read on
        gone_.store(true, std::memory_order_release);
        return -1;
      }
      if (got == 0) continue;  // never an empty read for the caller
      // Byte 0 is the report id, as the contract wants; a shorter report ends in zeros.
      const DWORD n = std::min<DWORD>(got, HID_REPORT_SIZE);
      std::copy(buf, buf + n, report);
      std::fill(report + n, report + HID_REPORT_SIZE, 0);
      return HID_REPORT_SIZE;
    }
  }

  void Interrupt() override {
    interrupted_.store(true, std::memory_order_release);
    SetEvent(interruptEvent_);
  }

  bool IsGone() const override { return gone_.load(std::memory_order_acquire); }
  std::string Describe() const override { return path_; }

 private:
  HANDLE handle_;
  std::string path_;
  HANDLE hold_ = nullptr;
  HANDLE writeEvent_ = nullptr;  // one write at a time: the worker's
  HANDLE readEvent_ = nullptr;   // one read at a time: the receive thread's
  HANDLE interruptEvent_ = nullptr;
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> gone_{false};
};

class WindowsHidAccess final : public HidAccess {
 public:
  explicit WindowsHidAccess(std::string filter) : filter_(std::move(filter)) {}

  // Interface order; the first matching device that opens is taken. As documented, a
  // device whose interface detail or attributes cannot be read ends the search.
  // A programmer another program holds is passed over (LastOpenFailure() says so).
  std::shared_ptr<HidDevice> OpenFirst(uint16_t vendorId, uint16_t productId) override {
    std::shared_ptr<HidDevice> found;
    lastFailure_.clear();
    ForEachInterface([&](const std::string& path) {
      const HANDLE h = OpenPath(path, GENERIC_READ | GENERIC_WRITE);
      if (h == INVALID_HANDLE_VALUE) return Step::kNext;
      HIDD_ATTRIBUTES attributes{};
      attributes.Size = sizeof attributes;
      if (!HidD_GetAttributes(h, &attributes)) {
        CloseHandle(h);
        return Step::kStop;
      }
      if (attributes.VendorID == vendorId && attributes.ProductID == productId &&
          PassesFilter(h, path)) {
        if (const HANDLE hold = TakeHold(path)) {
          found = std::make_shared<WindowsHidDevice>(h, path, hold);
          return Step::kStop;
        }
        if (lastFailure_.empty()) lastFailure_ = kInUseReason;
      }
      CloseHandle(h);
      return Step::kNext;
    });
    return found;
  }

  std::string LastOpenFailure() const override { return lastFailure_; }

  // Every present device with these ids, opened for its attributes and strings only
  // (no read or write access is needed for that), then tried for reading and writing.
  std::vector<HidDeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId) override {
    std::vector<HidDeviceInfo> out;
    ForEachInterface([&](const std::string& path) {
      const HANDLE h = OpenPath(path, 0);
      if (h == INVALID_HANDLE_VALUE) return Step::kNext;
      HIDD_ATTRIBUTES attributes{};
      attributes.Size = sizeof attributes;
      if (HidD_GetAttributes(h, &attributes) && attributes.VendorID == vendorId &&
          attributes.ProductID == productId && PassesFilter(h, path)) {
        HidDeviceInfo info;
        info.path = path;
        info.serial = HidString(h, HidD_GetSerialNumberString);
        info.manufacturer = HidString(h, HidD_GetManufacturerString);
        info.product = HidString(h, HidD_GetProductString);
        if (HeldHere::Instance().Holds(path)) {
          info.canOpen = true;  // ours, open
        } else if (HeldByAnyone(path)) {
          info.openError = kInUseReason;
        } else {
          const HANDLE rw = OpenPath(path, GENERIC_READ | GENERIC_WRITE);
          info.canOpen = rw != INVALID_HANDLE_VALUE;
          if (info.canOpen) {
            CloseHandle(rw);
          } else {
            info.openError = WindowsErrorText(GetLastError());
          }
        }
        out.push_back(std::move(info));
      }
      CloseHandle(h);
      return Step::kNext;
    });
    return out;
  }

 private:
  enum class Step { kNext, kStop };

  template <typename Visit>
  void ForEachInterface(Visit&& visit) {
    GUID hidGuid;
    HidD_GetHidGuid(&hidGuid);
    const HDEVINFO set =
        SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return;
    for (DWORD index = 0;; ++index) {
      SP_DEVICE_INTERFACE_DATA data{};
      data.cbSize = sizeof data;
      if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, index, &data)) break;
      // First call: the size; second call: the detail in a block of that size.
      DWORD size = 0;
      SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
      if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) break;
      std::vector<uint8_t> block(size);
      auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(block.data());
      detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
      if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr)) break;
      if (visit(std::string(detail->DevicePath)) == Step::kStop) break;
    }
    SetupDiDestroyDeviceInfoList(set);
  }

  // Overlapped, shared for reading and writing: a read and a write may be outstanding at
  // the same time, and the system's own users of HID devices are not locked out (ours
  // keep to one at a time through the hold).
  static HANDLE OpenPath(const std::string& path, DWORD access) {
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  }

  bool PassesFilter(HANDLE h, const std::string& path) const {
    if (filter_.empty()) return true;
    if (SameDevicePath(filter_, path)) return true;
    return HidString(h, HidD_GetSerialNumberString) == filter_;
  }

  std::string filter_;
  std::string lastFailure_;
};

}  // namespace

std::shared_ptr<HidDevice> MakeWindowsHidDevice(void* handle, const std::string& path) {
  return std::make_shared<WindowsHidDevice>(static_cast<HANDLE>(handle), path);
}

std::unique_ptr<HidAccess> MakeWindowsHidAccess(const std::string& filter) {
  return std::make_unique<WindowsHidAccess>(filter);
}
