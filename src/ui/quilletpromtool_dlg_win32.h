// QuilletPromToolDlg on Windows: the main dialog as a native dialog (no class library),
// run from the in-memory template 102, and the DialogSurface through which the command
// handlers, the worker and the receive thread reach it.
//
// Threads. Every surface call runs on the window thread: directly when made there, else
// as a sent window message, so that the calling thread waits until the window thread has
// handled it. A message box raised by the worker is modal on the window thread and holds
// the worker alone.
//
// Closing ("退出", Esc, Enter, the close box): during an operation the operator is asked
// first, and "No" (the default) goes on with it. Then closing_ is set on the window thread with a
// snapshot of the controls; from then on a surface call from another thread returns at
// once (questions are answered from the snapshot, boxes as cancelled) and touches no
// control. The session is then stopped on a helper thread while the window thread goes on
// answering sent messages, and only then does the dialog end.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "commands/session.h"
#include "core/dialog_surface.h"
#include "core/info_window.h"

class QuilletPromToolDlg : public DialogSurface {
 public:
  struct Options {
    std::string screenshotPath;  // a PNG of the dialog as it is when it closes
    std::string reportPath;      // the dialog's state as text, rewritten on every change
  };

  QuilletPromToolDlg(DeviceChoice choice, Options options);
  ~QuilletPromToolDlg() override;

  // Runs the dialog modally until it is closed; returns the dialog's result, kStartFailed
  // when the session's threads could not be started (reported in a box already).
  INT_PTR DoModal();
  static constexpr INT_PTR kStartFailed = 3;

  // DialogSurface.
  bool IsChecked(int id) override;
  void SetChecked(int id, bool checked) override;
  std::string Text(int id) override;
  void SetText(int id, const std::string& text) override;
  void Enable(int id, bool enabled) override;
  bool IsEnabled(int id) override;
  void SetChipList(const std::vector<std::string>& names) override;
  int ChipSelection() override;
  void SetChipSelection(int index) override;
  // These take the documented texts and show them in the window's language.
  void MessageBox(const std::string& documented) override;
  bool Confirm(const std::string& documented) override;
  FileChoice ChooseFile(const std::string& documented) override;
  void RunPairDialog(FileDialog& dialog) override;
  void SetProgressRange(int low, int high) override;
  void SetProgressPos(int pos) override;
  void RefreshInfoWindow() override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  INT_PTR OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
  bool OnInitDialog();  // false when the session's threads could not all be started
  void OnClose();
  // During an operation: whether the operator agrees to interrupt it by closing.
  bool OperatorAgreesToInterrupt();
  void OnAbout();

  bool OnWindowThread() const;
  template <typename Work>
  void RunOnWindowThread(Work&& work);
  template <typename Work, typename Closed>
  auto AskOnWindowThread(Work&& work, Closed&& whenClosing) -> decltype(work());

  // Runs a modal window owned by the innermost open one; nothing once closing began.
  HWND ModalOwner() const;
  std::string ControlText(int id) const;
  void ShowInfoDelta();
  void WriteReport();
  void StartArrivalWatch();
  void StopArrivalWatch();

  struct ControlSnapshot {
    std::unordered_map<int, bool> checked;
    std::unordered_map<int, bool> enabled;
    std::unordered_map<int, std::string> texts;
    int chipSelection = -1;
  };

  DeviceChoice choice_;
  Options options_;
  std::vector<DWORD> template_;
  HWND hwnd_ = nullptr;
  DWORD windowThread_ = 0;
  std::unique_ptr<ProgrammerSession> session_;
  std::atomic<bool> closing_{false};
  ControlSnapshot snapshot_;  // written once, before closing_ is published
  InfoTextCursor infoCursor_;
  std::vector<HWND> modals_;  // open modal windows of this dialog, innermost last

  // Arrival watch: a thread waits on the monitor and posts to the window thread.
  std::thread arrivalWatch_;
  HANDLE stopWatch_ = nullptr;
  HANDLE arrivalHandled_ = nullptr;

  // For --report: what the operator saw.
  bool asking_ = false;  // the close question is up
  int boxes_ = 0;
  std::string lastBox_;
  int aboutRuns_ = 0;
  std::string state_ = "starting";
};

// The caption of message boxes: the executable's base name, as the dialog framework
// would use it.
std::wstring MessageBoxCaptionW();
