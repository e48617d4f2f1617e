#include "ui/quilletpromtool_dlg.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTextCursor>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <thread>
#include <utility>

#include "core/resource_ids.h"
#include "core/texts.h"
#include "image/image_buffers.h"
#include "link/usb_hid_port.h"
#include "ui/about_dlg.h"
#include "ui/app_icon.h"
#include "ui/file_chooser.h"
#include "ui/file_dialog_window.h"
#include "ui/focus_ring.h"
#include "ui/settings.h"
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

// Controls of the window's own, placed like the template's: the connection status line
// runs under the progress bar, across the dialog, in the strip the template leaves free
// below its lowest controls (which end at 363), so no documented control gives up room.
constexpr ControlTemplate kOwnControls[] = {
    {kStatusLineId, ControlKind::kStatic, "", 12, 368, 416, 10, cs::kNoPrefix},
};

// Tab order in the order the operator reads the window: down the left column (chip, mode,
// options, then the commands as they stand), then the file rows, the upgrade button right
// of them, and the information window with its clear button below.
constexpr int kTabOrder[] = {
    rid::kChipList,        rid::kModeNormal,   rid::kModeIap,         rid::kAutoOffline,
    rid::kCountEnable,     rid::kCountEdit,    rid::kRollingEnable,   rid::kRollingStartEdit,
    rid::kRollingStepEdit, rid::kBlankCheck,   rid::kErase,           rid::kOnlineProgram,
    rid::kOfflineUpdate,   rid::kReadChecksum, rid::kReadRollingCode, rid::kCancel,
    rid::kSourceMcu,       rid::kLoadFirmware, rid::kFirmwarePath,    rid::kSourcePair,
    rid::kLoadPair,        rid::kBootPath,     rid::kAppPath,         rid::kFirmwareUpgrade,
    rid::kInfoWindow,      rid::kClearWindow,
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

QuilletPromToolDlg::QuilletPromToolDlg(QWidget* parent, std::optional<ScreenFit> fit)
    : QDialog(parent) {
  BuildOptions options;
  options.fit = fit ? *fit : FitForScreen(nullptr);
  options.extras = kOwnControls;
  controls_ = BuildDialog(*this, *FindDialogTemplate(rid::kMainDialog), options);
  statusLine_ = qobject_cast<QLabel*>(Control(kStatusLineId));
  statusLine_->setText(StatusText(shownStatus_));
  setWindowIcon(AppIcon());
  for (int id : kCommandControls) {
    auto* button = qobject_cast<QAbstractButton*>(Control(id));
    connect(button, &QAbstractButton::clicked, this, [this, id] { OnControlClicked(id); });
  }
  auto* exit = qobject_cast<QAbstractButton*>(Control(rid::kCancel));
  connect(exit, &QAbstractButton::clicked, this, &QuilletPromToolDlg::reject);

  for (const auto& [id, widget] : controls_) {
    const QString tip = ToolTipFor(id);
    if (!tip.isEmpty()) widget->setToolTip(tip);
  }
  new FocusRing(statusLine_->parentWidget());
  ApplyTabOrder();

  // Files are dropped on the window as a whole: no edit takes a dropped path as text.
  for (QWidget* child : findChildren<QWidget*>()) child->setAcceptDrops(false);
  setAcceptDrops(true);

  auto* info = qobject_cast<QPlainTextEdit*>(Control(rid::kInfoWindow));
  info->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(info, &QWidget::customContextMenuRequested, this, [this, info](const QPoint& at) {
    std::unique_ptr<QMenu> menu(CreateInfoMenu());
    menu->exec(info->viewport()->mapToGlobal(at));
  });

  // Device events come from the arrival watch; a programmer that goes away, or one that
  // is attached but cannot be opened, has no event of its own here: look regularly.
  connect(&statusTimer_, &QTimer::timeout, this, [this] { RefreshConnectionStatus(); });
}

QuilletPromToolDlg::~QuilletPromToolDlg() {
  Shutdown();
  session_.reset();
}

bool QuilletPromToolDlg::OnInitDialog(DeviceChoice choice, const Timing& timing) {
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
      if (!session_ || closing()) return;
      session_->HandleArrivalEvents();
      RefreshConnectionStatus(/*force=*/true);
    });
  }
  if (!session_->Start()) return false;
  RefreshConnectionStatus(/*force=*/true);
  // Twice per monitor period, at most every half second.
  const auto period = std::chrono::microseconds(timing.monitorPeriodMicros);
  statusTimer_.setInterval(std::clamp<std::chrono::milliseconds>(
      std::chrono::duration_cast<std::chrono::milliseconds>(period / 2),
      std::chrono::milliseconds(10), std::chrono::milliseconds(500)));
  statusTimer_.start();
  return true;
}

void QuilletPromToolDlg::SetOperatorResponders(OperatorResponders responders) {
  responders_ = std::move(responders);
}

QWidget* QuilletPromToolDlg::Control(int id) const {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

void QuilletPromToolDlg::OnControlClicked(int id) {
  if (!session_ || closing()) return;
  const int outer = std::exchange(chooserFor_, id);
  session_->logic().OnCommand(id);
  chooserFor_ = outer;
}

void QuilletPromToolDlg::ApplyTabOrder() {
  QWidget* previous = nullptr;
  for (int id : kTabOrder) {
    QWidget* widget = Control(id);
    if (previous != nullptr) setTabOrder(previous, widget);
    previous = widget;
  }
  // The window opens with the first control of that order, not with "退出" (first in the
  // template), so that a stray Space does not end the program.
  Control(kTabOrder[0])->setFocus();
}

QString QuilletPromToolDlg::ChooserTitle() const {
  switch (chooserFor_) {
    case rid::kLoadFirmware:
      return Tr(UiText::kChooseChipFirmware);
    case rid::kPairBootLoad:
      return Tr(UiText::kChooseBootFile);
    case rid::kPairAppLoad:
      return Tr(UiText::kChooseAppFile);
    case rid::kFirmwareUpgrade:
      return Tr(UiText::kChooseProgrammerFirmware);
    default:
      return Tr(UiText::kChooseAnyFile);
  }
}

// ---- connection status ------------------------------------------------------------------

void QuilletPromToolDlg::RefreshConnectionStatus(bool force) {
  if (!session_ || closing()) return;
  CUSBHidPort& port = session_->port();
  const std::shared_ptr<HidDevice> device = port.Device();
  const bool usable = device != nullptr && !device->IsGone();
  const uint64_t generation = port.DeviceGeneration();
  const auto now = std::chrono::steady_clock::now();
  // Enumerating costs a look at every HID node: do it when the port's device changed,
  // and while none is usable once per monitor period (the pace at which the monitor
  // itself looks), so that plugging one in, or giving this user access, shows without
  // a click.
  const bool probe =
      force || generation != probedGeneration_ || usable != probedUsable_ ||
      (!usable && now - lastProbe_ >= std::chrono::microseconds(port.timing().monitorPeriodMicros));
  if (!probe) return;
  probedGeneration_ = generation;
  probedUsable_ = usable;
  lastProbe_ = now;

  const bool simulated = session_->sim() != nullptr;
  std::vector<HidDeviceInfo> present;
  if (!(usable && simulated))
    present = port.access().Enumerate(PROGRAMMER_VENDOR_ID, PROGRAMMER_PRODUCT_ID);
  const ProgrammerStatus status =
      ClassifyProgrammer(usable ? device.get() : nullptr, simulated, present,
                         usable ? std::string() : port.OpenFailure());
  if (statusShown_ && status == shownStatus_) return;
  statusShown_ = true;
  shownStatus_ = status;
  statusLine_->setText(StatusText(status));
  statusLine_->setToolTip(StatusToolTip(status));
}

// ---- files dropped on the window -----------------------------------------------------

void QuilletPromToolDlg::dragEnterEvent(QDragEnterEvent* event) {
  if (closing() || !event->mimeData()->hasUrls()) return;
  const QList<QUrl> urls = event->mimeData()->urls();
  if (std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); }))
    event->acceptProposedAction();
}

void QuilletPromToolDlg::dropEvent(QDropEvent* event) {
  QStringList paths;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  if (paths.isEmpty() || closing()) return;
  event->acceptProposedAction();
  const bool onPairArea = InPairArea(event->position().toPoint());
  // Handled once the drop has returned, so that the program the file came from is not
  // kept waiting while a box of the load is open.
  QTimer::singleShot(0, this, [this, paths, onPairArea] { HandleDrop(paths, onPairArea); });
}

void QuilletPromToolDlg::HandleDrop(const QStringList& paths, bool onPairArea) {
  if (!session_ || closing()) return;
  if (paths.size() != 1) {
    MessageBox(ToUtf8(Tr(UiText::kDropOneFile)));
    return;
  }
  const QString& path = paths.front();
  // While an operation runs this falls through to the load button, which refuses with
  // its busy text, like every button.
  if (onPairArea && IsIdle() && IsChecked(rid::kSourcePair)) {
    const int answer = Ask(Tr(UiText::kDropWhich).arg(QFileInfo(path).fileName()),
                           {Tr(UiText::kDropBoot), Tr(UiText::kDropApp), Tr(UiText::kDropCancel)},
                           /*safeIndex=*/2);
    if (answer != 0 && answer != 1) return;
    pairPreset_ = PairPreset{answer == 0 ? rid::kPairBootLoad : rid::kPairAppLoad, path};
    OnControlClicked(rid::kLoadPair);
    pairPreset_.reset();
    return;
  }
  presetChoice_ = path;
  OnControlClicked(rid::kLoadFirmware);
  presetChoice_.reset();  // unused when the load refused before choosing
}

QWidget* QuilletPromToolDlg::PairArea() const {
  // The unnamed group box that frames the BOOT/APP row (the one around button 1062).
  QWidget* load = Control(rid::kLoadPair);
  QWidget* area = nullptr;
  for (QGroupBox* group : findChildren<QGroupBox*>()) {
    if (ControlId(group) != kNoControlId || group->parentWidget() != load->parentWidget() ||
        !group->geometry().contains(load->geometry())) {
      continue;
    }
    if (area == nullptr || group->width() * group->height() < area->width() * area->height())
      area = group;
  }
  return area;
}

bool QuilletPromToolDlg::InPairArea(const QPoint& dialogPos) const {
  QWidget* area = PairArea();
  return area != nullptr && area->rect().contains(area->mapFrom(this, dialogPos));
}

// ---- information window menu ------------------------------------------------------------

QMenu* QuilletPromToolDlg::CreateInfoMenu() {
  auto* info = qobject_cast<QPlainTextEdit*>(Control(rid::kInfoWindow));
  QMenu* menu = info->createStandardContextMenu();
  menu->addSeparator();
  QAction* save = menu->addAction(Tr(UiText::kSaveLogAs));
  save->setObjectName(QStringLiteral("saveLogAs"));
  connect(save, &QAction::triggered, this, &QuilletPromToolDlg::SaveLogAs);
  return menu;
}

void QuilletPromToolDlg::SaveLogAs() {
  if (closing()) return;
  QString path;
  if (responders_.chooseSaveFile) {
    path = FromUtf8(responders_.chooseSaveFile());
  } else {
    QFileDialog chooser(ModalParent(), Tr(UiText::kSaveLogTitle), LastFolder(FolderKind::kLogs));
    chooser.setOption(QFileDialog::DontUseNativeDialog);
    chooser.setOption(QFileDialog::HideNameFilterDetails);
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    chooser.setNameFilter(Tr(UiText::kSaveLogFilter) + QStringLiteral(" (*.txt)"));
    chooser.setDefaultSuffix(QStringLiteral("txt"));
    chooser.selectFile(
        QStringLiteral("qarvel-log-%1.txt")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"))));
    if (ExecModal(chooser) != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return;
    path = chooser.selectedFiles().first();
  }
  if (path.isEmpty()) return;
  RememberFolderOf(FolderKind::kLogs, path);
  const QByteArray bytes =
      qobject_cast<QPlainTextEdit*>(Control(rid::kInfoWindow))->toPlainText().toUtf8();
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    MessageBox(ToUtf8(Tr(UiText::kSaveLogFailed).arg(path, file.errorString())));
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
  statusTimer_.stop();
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

void QuilletPromToolDlg::MessageBox(const std::string& documented) {
  const std::string text = ShownText(documented);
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

bool QuilletPromToolDlg::Confirm(const std::string& documented) {
  const std::string text = ShownText(documented);
  return AskOnWindowThread(
      [&] {
        if (closing()) return false;
        if (responders_.confirm) return responders_.confirm(text);
        // The upgrade question keeps its text; the file it would send follows, so the
        // operator sees what is about to replace the programmer's firmware. All of it is
        // plain text: a file name is never read as markup.
        QString shown = ForDisplay(text);
        if (documented.rfind(kUpgradeQuestion, 0) == 0 && g_upgradeLength > 0) {
          shown += QStringLiteral("\n\n") + Tr(UiText::kUpgradeFileLine)
                                                .arg(QFile::decodeName(g_upgradePath.c_str()))
                                                .arg(g_upgradeLength);
        }
        QMessageBox box(QMessageBox::Question, MessageBoxCaption(), shown,
                        QMessageBox::Ok | QMessageBox::Cancel, ModalParent());
        box.setTextFormat(Qt::PlainText);
        box.setDefaultButton(QMessageBox::Ok);
        box.setEscapeButton(QMessageBox::Cancel);
        return ExecModal(box) == QMessageBox::Ok;
      },
      [] { return false; });
}

FileChoice QuilletPromToolDlg::ChooseFile(const std::string& documented) {
  const std::string filter = ShownText(documented);
  return AskOnWindowThread(
      [&]() -> FileChoice {
        if (closing()) return {};
        if (presetChoice_) {
          const QString path = *std::exchange(presetChoice_, std::nullopt);
          RememberFolderOf(FolderKind::kImages, path);
          return MakeFileChoice(path);
        }
        if (responders_.chooseFile) return responders_.chooseFile(filter);
        QFileDialog chooser(ModalParent(), ChooserTitle(), LastFolder(FolderKind::kImages));
        // Qt's own chooser, not the desktop's: it speaks the window's language and shows
        // the documented filter names as they are.
        chooser.setOption(QFileDialog::DontUseNativeDialog);
        // A filter reads "HEX文件(*.hex)" as documented; the pattern Qt needs follows it
        // in the filter and is not shown a second time.
        chooser.setOption(QFileDialog::HideNameFilterDetails);
        chooser.setAcceptMode(QFileDialog::AcceptOpen);
        chooser.setFileMode(QFileDialog::ExistingFile);
        const QStringList filters = NameFiltersFromPairs(filter);
        chooser.setNameFilters(filters);
        if (!filters.isEmpty()) chooser.selectNameFilter(filters.first());
        if (ExecModal(chooser) != QDialog::Accepted || chooser.selectedFiles().isEmpty()) {
          return {};
        }
        const QString path = chooser.selectedFiles().first();
        RememberFolderOf(FolderKind::kImages, path);
        return MakeFileChoice(path);
      },
      [] { return FileChoice{}; });
}

void QuilletPromToolDlg::RunPairDialog(FileDialog& dialog) {
  RunOnWindowThread([&] {
    FileDialogWindow window(dialog, ModalParent());
    window.SetBeforeLoad([this](int button) { chooserFor_ = button; });
    if (pairPreset_) {
      // A dropped file: its load button is pressed as soon as the dialog runs, with the
      // chooser answering that file; the operator goes on from there.
      const PairPreset preset = *std::exchange(pairPreset_, std::nullopt);
      QTimer::singleShot(0, &window, [this, &window, preset] {
        presetChoice_ = preset.path;
        qobject_cast<QAbstractButton*>(window.Control(preset.button))->click();
        presetChoice_.reset();
      });
    }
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
