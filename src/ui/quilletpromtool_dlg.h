// QuilletPromToolDlg: the main dialog, built from template 102, and the DialogSurface
// through which the command handlers, the worker and the receive thread reach it.
//
// Threads. Every surface call runs on the window thread: directly when made there, else
// as a blocking queued call (the synchronous window message), so the calling thread waits
// until the window thread has handled it. A message box raised by the worker is modal on
// the window thread and holds the worker alone.
//
// Shutdown without deadlock. ProgrammerSession::Stop() joins the worker and the receive
// thread, and either may be blocked at that moment in a blocking queued call that waits
// for the window thread. A window thread that simply joined would wait for ever. So:
//  1. Closing begins in reject() ("退出", Esc, close box): closing_ is set on the window
//     thread, and every modal window this dialog has open (message box, file chooser, pair
//     dialog, About box) is rejected, so that no nested loop keeps a call pending.
//  2. From then on a surface call from another thread returns at once and touches no
//     widget: a question about a control is answered from a snapshot of the controls
//     taken when closing began (so a worker still reading, say, the IAP box in its last
//     step gets the true answer), a change is dropped, and a box, a confirmation or a
//     file chooser gets the answer of a cancelled one. A call already queued finds
//     closing_ set when the window thread delivers it and is answered the same way. No
//     new modal window opens, on any thread.
//  3. Shutdown() runs Stop() on a helper thread while the window thread goes on
//     delivering queued calls (user input excluded) until Stop() has returned. Only then
//     may the dialog and its widgets go away; the destructor runs Shutdown() itself.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands/session.h"
#include "core/dialog_surface.h"
#include "core/info_window.h"
#include "ui/connection_status.h"
#include "ui/dialog_builder.h"

class QAction;
class QLabel;
class QMenu;
class QSocketNotifier;

// Resource id of the connection status line under the progress bar: a control of the
// Qt window's own, not of the dialog template.
inline constexpr int kStatusLineId = 0x7F01;

class QuilletPromToolDlg : public QDialog, public DialogSurface {
  Q_OBJECT

 public:
  // Stand-ins for the operator's answers (tests). Each runs on the window thread in place
  // of the real box or chooser; an empty member keeps the real one.
  struct OperatorResponders {
    std::function<void(const std::string& text)> messageBox;
    std::function<bool(const std::string& text)> confirm;
    std::function<FileChoice(const std::string& filter)> chooseFile;
    // A question of the window's own: the index of the button chosen, -1 for none.
    std::function<int(const std::string& text, const std::vector<std::string>& buttons)> ask;
    // The save chooser of "save log as": the path chosen, empty for cancelled.
    std::function<std::string()> chooseSaveFile;
  };

  // fit: where the window must fit; by default the screen under the mouse pointer.
  explicit QuilletPromToolDlg(QWidget* parent = nullptr, std::optional<ScreenFit> fit = {});
  ~QuilletPromToolDlg() override;

  // Dialog initialisation: the About item, the session on the chosen device (monitor,
  // control start states, worker, receive thread), the arrival watch and the icon.
  // False when start-up cannot go on (a thread the program needs could not be created;
  // the operator has been told): the application then ends.
  bool OnInitDialog(DeviceChoice choice, const Timing& timing = Timing{});

  // Orderly stop of the session (see above). Window thread; safe to call more than once.
  void Shutdown();

  void SetOperatorResponders(OperatorResponders responders);

  ProgrammerSession* session() { return session_.get(); }
  QWidget* Control(int id) const;
  QAction* aboutAction() const { return aboutAction_; }
  bool closing() const { return closing_.load(std::memory_order_acquire); }

  // Runs the About box modally (the About item of the dialog's menu).
  void OnAbout();

  // The connection status as shown; RefreshConnectionStatus brings it up to date now
  // (it also runs by itself on a timer and on device events).
  const ProgrammerStatus& connectionStatus() const { return shownStatus_; }
  void RefreshConnectionStatus(bool force = false);

  // The information window's context menu: the edit's own actions and "save log as".
  // The caller owns it.
  QMenu* CreateInfoMenu();
  // Writes the information window's lines, as shown, to a UTF-8 file the operator picks.
  void SaveLogAs();

  // The title the file chooser has for the command now running.
  QString ChooserTitle() const;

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
  void MessageBox(const std::string& text) override;
  bool Confirm(const std::string& text) override;
  FileChoice ChooseFile(const std::string& filter) override;
  void RunPairDialog(FileDialog& dialog) override;
  void SetProgressRange(int low, int high) override;
  void SetProgressPos(int pos) override;
  void RefreshInfoWindow() override;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 public slots:
  // "退出" (2), Esc, Enter outside a push button and the close box. Idle, closing begins
  // and the modal run ends at once; while an operation runs, only when the operator
  // confirms interrupting it.
  void reject() override;

 private:
  template <typename Work>
  void RunOnWindowThread(Work&& work);
  template <typename Work, typename Closed>
  auto AskOnWindowThread(Work&& work, Closed&& whenClosing) -> decltype(work());

  // The state of the controls when closing began, for questions from other threads.
  struct ControlSnapshot {
    std::unordered_map<int, bool> checked;
    std::unordered_map<int, bool> enabled;
    std::unordered_map<int, std::string> texts;
    int chipSelection = -1;
  };
  std::string ControlText(int id) const;

  void BeginClosing();
  bool OperatorAgreesToInterrupt();
  // A question of the window's own (window thread): the index of the button chosen, -1
  // when none was. Enter and Esc pick buttons[safeIndex].
  int Ask(const QString& text, const QStringList& buttons, int safeIndex);
  void OnControlClicked(int id);
  void ShowInfoDelta();
  void ApplyTabOrder();
  // A file dropped on the window: the load button with that file chosen (or, on the
  // BOOT/APP area with the pair ticked, the pair dialog with it as BOOT or APP).
  void HandleDrop(const QStringList& paths, bool onPairArea);
  bool InPairArea(const QPoint& dialogPos) const;
  QWidget* PairArea() const;
  // Runs a modal window, tracked so that closing can end it; Rejected once closing began.
  int ExecModal(QDialog& dialog);
  QWidget* ModalParent() const;

  ControlMap controls_;
  std::unique_ptr<ProgrammerSession> session_;
  QSocketNotifier* arrivalNotifier_ = nullptr;
  QAction* aboutAction_ = nullptr;
  std::atomic<bool> closing_{false};
  ControlSnapshot snapshot_;  // written once, before closing_ is published
  bool sessionStopped_ = false;
  bool asking_ = false;  // the interrupt question is open

  // The file chooser's purpose: the command (or pair dialog button) that asks for it.
  int chooserFor_ = 0;
  // A file the next chooser answers with, without showing itself (a dropped file).
  std::optional<QString> presetChoice_;
  // A pair dialog to open with one of its load buttons pressed for a dropped file.
  struct PairPreset {
    int button;
    QString path;
  };
  std::optional<PairPreset> pairPreset_;

  QLabel* statusLine_ = nullptr;
  QTimer statusTimer_;
  ProgrammerStatus shownStatus_;
  bool statusShown_ = false;
  uint64_t probedGeneration_ = ~uint64_t{0};
  bool probedUsable_ = false;
  std::chrono::steady_clock::time_point lastProbe_{};
  InfoTextCursor infoCursor_;
  OperatorResponders responders_;
  std::vector<QPointer<QDialog>> openModals_;
};
