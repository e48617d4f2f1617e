#include "ui/quilletpromtool_dlg.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTextCursor>
#include <QThread>
#include <algorithm>
#include <thread>

#include "core/resource_ids.h"
#include "ui/about_dlg.h"
#include "ui/app_icon.h"
#include "ui/file_chooser.h"
#include "ui/file_dialog_window.h"
#include "ui/ui_texts.h"

namespace {

// Controls whose click goes to a handler of the logic (the message map); check boxes
// have toggled themselves by the time the click arrives. 1052 has no handler.
constexpr int kCommandControls[] = {
    rid::kOnlineProgram,   rid::kLoadFirmware, rid::kCountEnable,     rid::kRollingEnable,
    rid::kOfflineUpdate,   rid::kReadChecksum, rid::kReadRollingCode, rid::kClearWindow,
    rid::kFirmwareUpgrade, rid::kErase,        rid::kBlankCheck,      rid::kModeIap,
    rid::kLoadPair,        rid::kModeNormal,   rid::kSourcePair,      rid::kSourceMcu,
};

QString FromUtf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToUtf8(const QString& text) {
  return text.toUtf8().toStdString();
}

// The system's texts end their lines with "\r\n"; Qt's text widgets want '\n' alone.
QString ForDisplay(const std::string& text) {
  QString shown = FromUtf8(text);
  shown.remove(QLatin1Char('\r'));
  return shown;
}

}  // namespace

QuilletPromToolDlg::QuilletPromToolDlg(QWidget* parent) : QDialog(parent) {
  controls_ = BuildDialog(*this, *FindDialogTemplate(rid::kMainDialog));
  setWindowIcon(AppIcon());
  for (int id : kCommandControls) {
    auto* button = qobject_cast<QAbstractButton*>(Control(id));
    connect(button, &QAbstractButton::clicked, this, [this, id] { OnControlClicked(id); });
  }
  auto* exit = qobject_cast<QAbstractButton*>(Control(rid::kCancel));
  connect(exit, &QAbstractButton::clicked, this, &QuilletPromToolDlg::reject);
}

QuilletPromToolDlg::~QuilletPromToolDlg() {
  Shutdown();
  session_.reset();
}

void QuilletPromToolDlg::OnInitDialog(DeviceChoice choice, const Timing& timing) {
  // The platform's system menu has no counterpart on every desktop here, so the About
  // item sits in the dialog's context menu, after a separator like there.
  const char* aboutText = FindStringResource(rid::kAboutMenuString);
  if (aboutText != nullptr && *aboutText != '\0') {
    auto* separator = new QAction(this);
    separator->setSeparator(true);
    addAction(separator);
    aboutAction_ = new QAction(QString::fromUtf8(aboutText), this);
    connect(aboutAction_, &QAction::triggered, this, &QuilletPromToolDlg::OnAbout);
    addAction(aboutAction_);
    setContextMenuPolicy(Qt::ActionsContextMenu);
  }

  session_ = std::make_unique<ProgrammerSession>(*this, std::move(choice), timing);
  // Arrivals wait in the monitor's descriptor until the event loop reads them, so the
  // watch may be set up before the session starts without losing any.
  if (ArrivalMonitor* arrival = session_->arrival()) {
    arrivalNotifier_ = new QSocketNotifier(arrival->Fd(), QSocketNotifier::Read, this);
    connect(arrivalNotifier_, &QSocketNotifier::activated, this, [this] {
      if (session_ && !closing()) session_->HandleArrivalEvents();
    });
  }
  session_->Start();
}

void QuilletPromToolDlg::SetOperatorResponders(OperatorResponders responders) {
  responders_ = std::move(responders);
}

QWidget* QuilletPromToolDlg::Control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

void QuilletPromToolDlg::OnControlClicked(int id) {
  if (session_ && !closing()) session_->logic().OnCommand(id);
}

void QuilletPromToolDlg::OnAbout() {
  CAboutDlg about(this);
  ExecModal(about);
}

void QuilletPromToolDlg::reject() {
  if (!closing() && !IsIdle() && !OperatorAgreesToInterrupt()) return;
  BeginClosing();
  QDialog::reject();
}

bool QuilletPromToolDlg::OperatorAgreesToInterrupt() {
  // A second way out pressed while the question is up is the same request: the open
  // question answers it.
  if (asking_) return false;
  asking_ = true;
  // An upgrade cut short leaves the programmer without a whole firmware: say so.
  const bool upgrade = g_busyFirmwareUpgrade.load(std::memory_order_acquire) != 0;
  const int answer = Ask(Tr(upgrade ? UiText::kCloseQuestionUpgrade : UiText::kCloseQuestion),
                         {Tr(UiText::kCloseExit), Tr(UiText::kCloseContinue)},
                         /*safeIndex=*/1);
  asking_ = false;
  return answer == 0;
}

int QuilletPromToolDlg::Ask(const QString& text, const QStringList& buttons, int safeIndex) {
  if (closing()) return -1;
  if (responders_.ask) {
    std::vector<std::string> labels;
    for (const QString& b : buttons) labels.push_back(ToUtf8(b));
    return responders_.ask(ToUtf8(text), labels);
  }
  QMessageBox box(QMessageBox::Question, MessageBoxCaption(), text, QMessageBox::NoButton,
                  ModalParent());
  box.setTextFormat(Qt::PlainText);
  std::vector<QPushButton*> added;
  for (int i = 0; i < buttons.size(); ++i) {
    added.push_back(box.addButton(
        buttons[i], i == safeIndex ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
  }
  // Enter and Esc both take the safe answer; the other needs a deliberate click.
  if (safeIndex >= 0 && safeIndex < buttons.size()) {
    box.setDefaultButton(added[static_cast<size_t>(safeIndex)]);
    box.setEscapeButton(added[static_cast<size_t>(safeIndex)]);
  }
  ExecModal(box);
  const auto it = std::find(added.begin(), added.end(), box.clickedButton());
  return it == added.end() ? -1 : static_cast<int>(it - added.begin());
}

void QuilletPromToolDlg::BeginClosing() {
  if (closing()) return;  // closing_ is only ever written here, on the window thread
  for (const auto& [id, widget] : controls_) {
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      snapshot_.checked[id] = button->isChecked();
    }
    snapshot_.enabled[id] = widget->isEnabled();
    // The log is left out: nobody asks for it, and it may be long.
    if (id != rid::kInfoWindow) snapshot_.texts[id] = ControlText(id);
  }
  snapshot_.chipSelection = qobject_cast<QComboBox*>(Control(rid::kChipList))->currentIndex();
  closing_.store(true, std::memory_order_release);
  // Arrivals are no longer handled; an unread one must not keep the watch firing.
  if (arrivalNotifier_) arrivalNotifier_->setEnabled(false);

  // Innermost first; each rejected window ends its nested loop, and a surface call that
  // was waiting for it returns.
  const std::vector<QPointer<QDialog>> open = openModals_;
  for (auto it = open.rbegin(); it != open.rend(); ++it) {
    if (*it) (*it)->reject();
  }
}

void QuilletPromToolDlg::Shutdown() {
  BeginClosing();
  if (!session_ || sessionStopped_) return;
  sessionStopped_ = true;

  // Stop() joins threads that may be waiting for this thread right now: let a helper
  // thread wait for them while this one keeps delivering their queued calls, which
  // return at once because closing_ is set.
  QObject waker;
  std::atomic<bool> stopped{false};
  std::thread stopper([this, &waker, &stopped] {
    session_->Stop();
    stopped.store(true, std::memory_order_release);
    QMetaObject::invokeMethod(
        &waker, [] {}, Qt::QueuedConnection);
  });
  while (!stopped.load(std::memory_order_acquire)) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                    QEventLoop::WaitForMoreEvents);
  }
  stopper.join();  // before waker goes: the helper has posted to it by now
}

// ---- running on the window thread -------------------------------------------------------

template <typename Work>
void QuilletPromToolDlg::RunOnWindowThread(Work&& work) {
  if (QThread::currentThread() == thread()) {
    work();
    return;
  }
  if (closing()) return;
  QMetaObject::invokeMethod(
      this,
      [this, &work] {
        if (!closing()) work();
      },
      Qt::BlockingQueuedConnection);
}

template <typename Work, typename Closed>
auto QuilletPromToolDlg::AskOnWindowThread(Work&& work, Closed&& whenClosing) -> decltype(work()) {
  if (QThread::currentThread() == thread()) return work();
  if (closing()) return whenClosing();
  decltype(work()) result{};
  QMetaObject::invokeMethod(
      this, [this, &work, &whenClosing, &result] { result = closing() ? whenClosing() : work(); },
      Qt::BlockingQueuedConnection);
  return result;
}

int QuilletPromToolDlg::ExecModal(QDialog& dialog) {
  if (closing()) return QDialog::Rejected;
  openModals_.emplace_back(&dialog);
  const int result = dialog.exec();
  openModals_.erase(std::remove(openModals_.begin(), openModals_.end(), QPointer<QDialog>(&dialog)),
                    openModals_.end());
  return result;
}

QWidget* QuilletPromToolDlg::ModalParent() const {
  for (auto it = openModals_.rbegin(); it != openModals_.rend(); ++it) {
    if (*it && (*it)->isVisible()) return it->data();
  }
  return const_cast<QuilletPromToolDlg*>(this);
}

// ---- controls by id -----------------------------------------------------------------------

bool QuilletPromToolDlg::IsChecked(int id) {
  return AskOnWindowThread(
      [&] {
        auto* button = qobject_cast<QAbstractButton*>(Control(id));
        return button != nullptr && button->isChecked();
      },
      [&] {
        auto it = snapshot_.checked.find(id);
        return it != snapshot_.checked.end() && it->second;
      });
}

void QuilletPromToolDlg::SetChecked(int id, bool checked) {
  RunOnWindowThread([&] {
    if (auto* button = qobject_cast<QAbstractButton*>(Control(id))) button->setChecked(checked);
  });
}

std::string QuilletPromToolDlg::ControlText(int id) const {
  QWidget* w = Control(id);
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return ToUtf8(edit->text());
  if (auto* label = qobject_cast<QLabel*>(w)) return ToUtf8(label->text());
  if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    return ToUtf8(button->property("caption").toString());
  }
  if (auto* text = qobject_cast<QPlainTextEdit*>(w)) {
    return ToUtf8(text->toPlainText().replace(QLatin1Char('\n'), QStringLiteral("\r\n")));
  }
  if (auto* group = qobject_cast<QGroupBox*>(w)) return ToUtf8(group->title());
  if (auto* combo = qobject_cast<QComboBox*>(w)) return ToUtf8(combo->currentText());
  return {};
}

std::string QuilletPromToolDlg::Text(int id) {
  return AskOnWindowThread([&] { return ControlText(id); },
                           [&] {
                             auto it = snapshot_.texts.find(id);
                             return it == snapshot_.texts.end() ? std::string() : it->second;
                           });
}

void QuilletPromToolDlg::SetText(int id, const std::string& text) {
  RunOnWindowThread([&] {
    QWidget* w = Control(id);
    const QString value = FromUtf8(text);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      edit->setText(value);
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
      label->setText(value);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      SetButtonCaption(*button, value);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
      plain->setPlainText(ForDisplay(text));
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
      group->setTitle(value);
    }
  });
}

void QuilletPromToolDlg::Enable(int id, bool enabled) {
  RunOnWindowThread([&] {
    if (QWidget* w = Control(id)) w->setEnabled(enabled);
  });
}

bool QuilletPromToolDlg::IsEnabled(int id) {
  return AskOnWindowThread(
      [&] {
        QWidget* w = Control(id);
        return w != nullptr && w->isEnabled();
      },
      [&] {
        auto it = snapshot_.enabled.find(id);
        return it != snapshot_.enabled.end() && it->second;
      });
}

// ---- chip list ------------------------------------------------------------------------

void QuilletPromToolDlg::SetChipList(const std::vector<std::string>& names) {
  RunOnWindowThread([&] {
    auto* combo = qobject_cast<QComboBox*>(Control(rid::kChipList));
    combo->clear();
    for (const std::string& name : names) combo->addItem(FromUtf8(name));
    combo->setCurrentIndex(-1);
  });
}

int QuilletPromToolDlg::ChipSelection() {
  return AskOnWindowThread(
      [&] { return qobject_cast<QComboBox*>(Control(rid::kChipList))->currentIndex(); },
      [&] { return snapshot_.chipSelection; });
}

void QuilletPromToolDlg::SetChipSelection(int index) {
  RunOnWindowThread([&] {
    auto* combo = qobject_cast<QComboBox*>(Control(rid::kChipList));
    combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
  });
}

// ---- operator interaction -------------------------------------------------------------

void QuilletPromToolDlg::MessageBox(const std::string& text) {
  RunOnWindowThread([&] {
    if (closing()) return;
    if (responders_.messageBox) {
      responders_.messageBox(text);
      return;
    }
    QMessageBox box(QMessageBox::Warning, MessageBoxCaption(), ForDisplay(text), QMessageBox::Ok,
                    ModalParent());
    box.setTextFormat(Qt::PlainText);
    ExecModal(box);
  });
}

bool QuilletPromToolDlg::Confirm(const std::string& text) {
  return AskOnWindowThread(
      [&] {
        if (closing()) return false;
        if (responders_.confirm) return responders_.confirm(text);
        QMessageBox box(QMessageBox::Question, MessageBoxCaption(), ForDisplay(text),
                        QMessageBox::Ok | QMessageBox::Cancel, ModalParent());
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Cancel);
        return ExecModal(box) == QMessageBox::Ok;
      },
      [] { return false; });
}

FileChoice QuilletPromToolDlg::ChooseFile(const std::string& filter) {
  return AskOnWindowThread(
      [&]() -> FileChoice {
        if (closing()) return {};
        if (responders_.chooseFile) return responders_.chooseFile(filter);
        QFileDialog chooser(ModalParent());
        chooser.setAcceptMode(QFileDialog::AcceptOpen);
        chooser.setFileMode(QFileDialog::ExistingFile);
        const QStringList filters = NameFiltersFromPairs(filter);
        chooser.setNameFilters(filters);
        if (!filters.isEmpty()) chooser.selectNameFilter(filters.first());
        if (ExecModal(chooser) != QDialog::Accepted || chooser.selectedFiles().isEmpty()) {
          return {};
        }
        return MakeFileChoice(chooser.selectedFiles().first());
      },
      [] { return FileChoice{}; });
}

void QuilletPromToolDlg::RunPairDialog(FileDialog& dialog) {
  RunOnWindowThread([&] {
    FileDialogWindow window(dialog, ModalParent());
    // Once closing began ExecModal shows nothing; the dialog still ends as cancelled.
    if (ExecModal(window) != QDialog::Accepted) window.reject();
  });
}

// ---- progress and information window --------------------------------------------------

void QuilletPromToolDlg::SetProgressRange(int low, int high) {
  RunOnWindowThread(
      [&] { qobject_cast<QProgressBar*>(Control(rid::kProgress))->setRange(low, high); });
}

void QuilletPromToolDlg::SetProgressPos(int pos) {
  RunOnWindowThread([&] {
    auto* bar = qobject_cast<QProgressBar*>(Control(rid::kProgress));
    // Like the platform's bar, a position outside the range is clamped, not ignored.
    bar->setValue(std::clamp(pos, bar->minimum(), bar->maximum()));
  });
}

void QuilletPromToolDlg::RefreshInfoWindow() {
  RunOnWindowThread([&] { ShowInfoDelta(); });
}

void QuilletPromToolDlg::ShowInfoDelta() {
  auto* edit = qobject_cast<QPlainTextEdit*>(Control(rid::kInfoWindow));
  // Only what changed goes into the edit, so a line costs the same however long the log
  // has grown. While the text grows and the view follows it, the viewport is not
  // repainted or scrolled pixel by pixel for every line: it is drawn once, at the next
  // paint, however many lines came in between.
  QWidget* view = edit->viewport();
  const bool viewUpdates = view->updatesEnabled();
  view->setUpdatesEnabled(false);
  InfoTextDelta delta = TakeInfoTextDelta(infoCursor_);
  if (delta.reset) edit->clear();
  if (!delta.text.empty()) {
    QTextCursor end(edit->document());
    end.movePosition(QTextCursor::End);
    end.insertText(ForDisplay(delta.text));
  }
  QScrollBar* bar = edit->verticalScrollBar();
  bar->setValue(bar->maximum());
  view->setUpdatesEnabled(viewUpdates);
}
