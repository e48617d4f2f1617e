#include <windows.h>
// After windows.h: the device-change message's event types and broadcast records.
#include <dbt.h>

#include <future>
#include <system_error>
#include <thread>

#include "link/hid_win32.h"
#include "link/hid_win32_api.h"
#include "link/pending_events.h"

namespace {

class WindowsArrivalMonitor final : public ArrivalMonitor {
 public:
  WindowsArrivalMonitor() = default;

  ~WindowsArrivalMonitor() override {
    if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
  }

  // Starts the window's thread and waits until the window and the registration exist.
  bool Start() {
    std::promise<bool> ready;
    std::future<bool> started = ready.get_future();
    thread_ = std::thread([this, &ready] { Run(ready); });
    if (started.get()) return true;
    thread_.join();
    return false;
  }

  int Fd() const override { return -1; }
  void* WaitHandle() const override { return pending_.WaitHandle(); }
  int DrainEvents() override { return pending_.Take(); }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<WindowsArrivalMonitor*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
      case WM_DEVICECHANGE:
        // Arrivals only; removals change nothing (a dead handle fails on its own).
        if (self != nullptr && wParam == DBT_DEVICEARRIVAL) self->pending_.Raise();
        return TRUE;
      case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
      case WM_DESTROY:
        if (self != nullptr && self->notification_)
          UnregisterDeviceNotification(self->notification_);
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(hwnd, message, wParam, lParam);
    }
  }

  void Run(std::promise<bool>& ready) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = WindowProc;
    cls.hInstance = instance;
    cls.lpszClassName = kArrivalWindowClass;
    if (!RegisterClassExW(&cls) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      ready.set_value(false);
      return;
    }
    // A message-only window: never shown, receives what is sent or posted to it.
    window_ = CreateWindowExW(0, kArrivalWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              instance, this);
    if (window_ == nullptr) {
      ready.set_value(false);
      return;
    }
    // Arrivals and removals of HID-class device interfaces, sent to this window.
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    HidD_GetHidGuid(&filter.dbcc_classguid);
    notification_ = RegisterDeviceNotificationA(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (notification_ == nullptr) {
      DestroyWindow(window_);
      window_ = nullptr;
      ready.set_value(false);
      return;
    }
    ready.set_value(true);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  PendingEvents pending_;
  HWND window_ = nullptr;
  HDEVNOTIFY notification_ = nullptr;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<ArrivalMonitor> MakeWindowsArrivalMonitor() {
  try {
    auto monitor = std::make_unique<WindowsArrivalMonitor>();
    if (!monitor->Start()) return nullptr;
    return monitor;
  } catch (const std::system_error&) {
    return nullptr;  // no event or no thread: the port's monitor still retries
  }
}
