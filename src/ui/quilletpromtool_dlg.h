// QuilletPromToolDlg: the main dialog with Qt, built from template 102. The window's
// behaviour (the DialogSurface, its thread and closing rules, questions, drops, status,
// saving the log) is WindowSurface's; this class supplies Qt's widgets, boxes and
// choosers, blocking queued calls into the window thread, and event delivery while the
// session stops.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ui/dialog_builder.h"
#include "ui/own_controls.h"
#include "window/window_surface.h"

class QAction;
class QLabel;
class QMenu;
class QSocketNotifier;

class QuilletPromToolDlg : public QDialog, public WindowSurface {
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
  // control start states, worker, receive thread), the arrival watch and the status line.
  // False when start-up cannot go on (a thread the program needs could not be created;
  // the operator has been told): the application then ends.
  bool OnInitDialog(DeviceChoice choice, const Timing& timing = Timing{});

  // Orderly stop of the session. Window thread; safe to call more than once.
  void Shutdown() { StopSession(); }

  void SetOperatorResponders(OperatorResponders responders);

  QWidget* Control(int id) const;
  QAction* aboutAction() const { return aboutAction_; }

  // Runs the About box modally (the About item of the dialog's menu, or F1).
  void OnAbout();

  // The information window's context menu: the edit's own actions and "save log as".
  // The caller owns it.
  QMenu* CreateInfoMenu();

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // Enter presses the focused push button and nothing else: typed into an edit or on a
  // check box it never reaches the default button "退出". F1 opens the About box.
  void keyPressEvent(QKeyEvent* event) override;

  // WindowSurface: the toolkit's primitives.
  QP_WINDOW_TOOLKIT_PRIMITIVES

 public slots:
  // "退出" (2), Esc and the close box: closes when WindowSurface::RequestClose agrees.
  void reject() override;

 private:
  void ApplyTabOrder();
  bool InPairArea(const QPoint& dialogPos) const;
  QWidget* PairArea() const;
  // Runs a modal window, tracked so that closing can end it; Rejected once closing began.
  int ExecModal(QDialog& dialog);
  QWidget* ModalParent() const;

  ControlMap controls_;
  QSocketNotifier* arrivalNotifier_ = nullptr;
  QAction* aboutAction_ = nullptr;
  QLabel* statusLine_ = nullptr;
  QTimer statusTimer_;
  OperatorResponders responders_;
  std::vector<QPointer<QDialog>> openModals_;
  QObject* pumpWaker_ = nullptr;
};
