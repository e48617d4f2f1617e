// QuilletPromToolDlg on Windows: the main dialog as a native dialog (no class library),
// run from the in-memory template 102. The window's behaviour (the DialogSurface, its
// thread and closing rules, questions, drops, status, saving the log) is WindowSurface's;
// this class supplies the controls, boxes and choosers, sent messages into the window
// thread, and delivery of sent messages while the session stops.
#pragma once

#include <windows.h>
// After windows.h.
#include <shellapi.h>
// MessageBox is DialogSurface's member here, which the rest of the program names without
// windows.h; the Win32 function is called by its wide name.
#undef MessageBox

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ui/fitted_layout_win32.h"
#include "ui/posted_calls_win32.h"
#include "window/window_surface.h"

class QuilletPromToolDlg : public WindowSurface {
 public:
  struct Options {
    std::string screenshotPath;  // a PNG of the dialog as it is when it closes
    std::string reportPath;      // the dialog's state as text, rewritten on every change
    // Files dropped on the information window once the dialog runs, as the shell drops
    // them (WM_DROPFILES), for a test that has no shell to drag from.
    std::vector<std::string> dropPaths;
    // A DPI the window is told it moved to once it runs (WM_DPICHANGED with the rectangle
    // the system would suggest), for a test that has one monitor of one scale; 0: none.
    int dpiChange = 0;
  };

  QuilletPromToolDlg(DeviceChoice choice, Options options);
  ~QuilletPromToolDlg() override;

  // Runs the dialog modally until it is closed; returns the dialog's result, kStartFailed
  // when the session's threads could not be started (reported in a box already).
  INT_PTR DoModal();
  static constexpr INT_PTR kStartFailed = 3;

  // Posts a call to the window thread without waiting for it (any thread; dropped once the
  // window is gone). The poster holds what it needs, so it may outlive the dialog.
  using Poster = std::function<void(std::function<void()> call)>;
  Poster WindowThreadPoster() const;

  // The program cannot start as asked: the box that says why (reported, for the tests),
  // instead of the dialog.
  void RefuseStart(const std::string& text);

 protected:
  // WindowSurface: the toolkit's primitives.
  QP_WINDOW_TOOLKIT_PRIMITIVES

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  bool OnInitDialog();  // false when the session's threads could not all be started
  // A way out, or Enter, arrived as command id: closes when it is a way out and
  // WindowSurface::RequestClose agrees.
  void OnExitCommand(int id);
  void CloseNow();
  void OnAbout();
  void AddToolTips();
  void ApplyReadingOrder();
  // Options::dpiChange: WM_DPICHANGED as the system would send it for a move to dpi.
  void SendTestDpiChange(int dpi);
  // Tells the window a control of it took the focus, so that it is scrolled into view.
  static LRESULT CALLBACK FocusHook(int code, WPARAM wParam, LPARAM lParam);
  void OnDropFiles(HDROP drop);
  void PostDrop(const std::vector<std::string>& paths, POINT at);
  void ShowInfoMenu(POINT at);
  static LRESULT CALLBACK InfoEditProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam,
                                       UINT_PTR id, DWORD_PTR self);

  // The open or save chooser; the path chosen, empty for cancelled.
  std::string RunChooser(bool save, const std::string& filter, const std::string& title,
                         const std::string& folder, const std::string& suggested);
  // The innermost open modal window of this dialog, else the dialog.
  HWND ModalOwner() const;
  void WriteReport();
  void WriteReportFile(const std::string& text) const;
  void SetState(const char* state);
  void StartArrivalWatch();
  void StopArrivalWatch();

  DeviceChoice choice_;
  Options options_;
  std::vector<DWORD> template_;
  FittedLayout layout_;  // fitted to the monitor; scrolled below the smallest legible font
  HHOOK focusHook_ = nullptr;
  HWND hwnd_ = nullptr;
  DWORD windowThread_ = 0;
  HWND toolTips_ = nullptr;
  HICON iconLarge_ = nullptr, iconSmall_ = nullptr;
  HANDLE pumpWake_ = nullptr;
  std::shared_ptr<PostedCalls> posted_;
  std::vector<HWND> modals_;          // open modal windows of this dialog, innermost last
  std::vector<std::string> dropped_;  // a drop waiting to be handled
  bool droppedOnPair_ = false;

  // Arrival watch: a thread waits on the monitor and posts to the window thread.
  std::thread arrivalWatch_;
  HANDLE stopWatch_ = nullptr;
  HANDLE arrivalHandled_ = nullptr;

  // For --report: what the operator saw.
  int boxes_ = 0;
  std::string lastBox_;
  std::string lastQuestion_;
  int aboutRuns_ = 0;
  std::string state_ = "starting";
  std::string shownStatus_;
  std::string chooserTitle_, chooserFolder_;
};

// The caption of message boxes: the executable's base name, as the dialog framework
// would use it.
std::wstring MessageBoxCaptionW();
