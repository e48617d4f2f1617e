#include "ui/quilletpromtool_dlg.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTextCursor>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <utility>

#include "core/resource_ids.h"
#include "core/texts.h"
#include "ui/about_dlg.h"
#include "ui/app_icon.h"
#include "ui/file_chooser.h"
#include "ui/file_dialog_window.h"
#include "ui/focus_ring.h"
#include "ui/ui_texts.h"

namespace {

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
    : QDialog(parent), WindowSurface(MakeSettingsFileStore(DefaultSettingsPath())) {
  BuildOptions options;
  options.fit = fit ? *fit : FitForScreen(nullptr);
  options.extras = kOwnControls;
  controls_ = BuildDialog(*this, *FindDialogTemplate(rid::kMainDialog), options);
  statusLine_ = qobject_cast<QLabel*>(Control(kStatusLineId));
  statusLine_->setText(FromUtf8(StatusText(connectionStatus())));
  setWindowIcon(AppIcon());
  for (const auto& [id, widget] : controls_) {
    if (!IsCommandControl(id)) continue;
    auto* button = qobject_cast<QAbstractButton*>(widget);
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
  pumpWaker_ = new QObject(this);
}

QuilletPromToolDlg::~QuilletPromToolDlg() {
  StopSession();
}

bool QuilletPromToolDlg::OnInitDialog(DeviceChoice choice, const Timing& timing) {
  // The platform's system menu has no counterpart on every desktop here, so the About
  // item sits in the dialog's context menu, after a separator like there; F1 opens it
  // from the keyboard.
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

  CreateSession(std::move(choice), timing);
  // Arrivals wait in the monitor's descriptor until the event loop reads them, so the
  // watch may be set up before the session starts without losing any.
  if (ArrivalMonitor* arrival = session()->arrival()) {
    arrivalNotifier_ = new QSocketNotifier(arrival->Fd(), QSocketNotifier::Read, this);
    connect(arrivalNotifier_, &QSocketNotifier::activated, this, [this] {
      if (!session() || closing()) return;
      session()->HandleArrivalEvents();
      RefreshConnectionStatus(/*force=*/true);
    });
  }
  if (!StartSession()) return false;
  statusTimer_.setInterval(StatusPollInterval());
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

void QuilletPromToolDlg::ApplyTabOrder() {
  QWidget* previous = nullptr;
  for (int id : ReadingOrder()) {
    QWidget* widget = Control(id);
    if (previous != nullptr) setTabOrder(previous, widget);
    previous = widget;
  }
  Control(ReadingOrder().front())->setFocus();
}

void QuilletPromToolDlg::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
    OnAbout();  // the About box from the keyboard, as F1 opens it on Windows
    event->accept();
    return;
  }
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    if (auto* button = qobject_cast<QPushButton*>(focusWidget()); button && button->isEnabled())
      button->click();
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

// ---- files dropped on the window -----------------------------------------------------

void QuilletPromToolDlg::dragEnterEvent(QDragEnterEvent* event) {
  if (closing() || !event->mimeData()->hasUrls()) return;
  const QList<QUrl> urls = event->mimeData()->urls();
  if (std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); }))
    event->acceptProposedAction();
}

void QuilletPromToolDlg::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls()) {
    if (url.isLocalFile()) paths.push_back(ToUtf8(url.toLocalFile()));
  }
  if (paths.empty() || closing()) return;
  event->acceptProposedAction();
  const bool onPairArea = InPairArea(event->position().toPoint());
  // Handled once the drop has returned, so that the program the file came from is not
  // kept waiting while a box of the load is open.
  QTimer::singleShot(0, this, [this, paths, onPairArea] { HandleDrop(paths, onPairArea); });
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
  QAction* save = menu->addAction(Tr(Msg::kSaveLogAs));
  save->setObjectName(QStringLiteral("saveLogAs"));
  connect(save, &QAction::triggered, this, [this] { SaveLogAs(); });
  return menu;
}

void QuilletPromToolDlg::OnAbout() {
  CAboutDlg about(this);
  ExecModal(about);
}

void QuilletPromToolDlg::reject() {
  if (RequestClose()) QDialog::reject();
}

void QuilletPromToolDlg::OnClosingBegan() {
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

// ---- the window thread ---------------------------------------------------------------------

bool QuilletPromToolDlg::OnWindowThread() const {
  return QThread::currentThread() == thread();
}

void QuilletPromToolDlg::CallOnWindowThread(const std::function<void()>& call) {
  QMetaObject::invokeMethod(
      this, [&call] { call(); }, Qt::BlockingQueuedConnection);
}

void QuilletPromToolDlg::WakePump() {
  QMetaObject::invokeMethod(
      pumpWaker_, [] {}, Qt::QueuedConnection);
}

void QuilletPromToolDlg::PumpUntil(const std::atomic<bool>& done) {
  while (!done.load(std::memory_order_acquire)) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                    QEventLoop::WaitForMoreEvents);
  }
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

std::vector<int> QuilletPromToolDlg::ControlIds() const {
  std::vector<int> ids;
  for (const auto& [id, widget] : controls_) ids.push_back(id);
  return ids;
}

bool QuilletPromToolDlg::ReadChecked(int id) {
  auto* button = qobject_cast<QAbstractButton*>(Control(id));
  return button != nullptr && button->isChecked();
}

void QuilletPromToolDlg::WriteChecked(int id, bool checked) {
  if (auto* button = qobject_cast<QAbstractButton*>(Control(id))) button->setChecked(checked);
}

std::string QuilletPromToolDlg::ReadText(int id) {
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

void QuilletPromToolDlg::WriteText(int id, const std::string& text) {
  QWidget* w = Control(id);
  const QString value = FromUtf8(text);
  if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    edit->setText(value);
    // A path shows its file name: the end of the text is what tells files apart.
    edit->end(false);
  } else if (auto* label = qobject_cast<QLabel*>(w)) {
    label->setText(value);
  } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    SetButtonCaption(*button, value);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
    plain->setPlainText(ForDisplay(text));
  } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
    group->setTitle(value);
  }
}

bool QuilletPromToolDlg::ReadEnabled(int id) {
  QWidget* w = Control(id);
  return w != nullptr && w->isEnabled();
}

void QuilletPromToolDlg::WriteEnabled(int id, bool enabled) {
  if (QWidget* w = Control(id)) w->setEnabled(enabled);
}

void QuilletPromToolDlg::FillChipList(const std::vector<std::string>& names) {
  auto* combo = qobject_cast<QComboBox*>(Control(rid::kChipList));
  combo->clear();
  for (const std::string& name : names) combo->addItem(FromUtf8(name));
  combo->setCurrentIndex(-1);
}

int QuilletPromToolDlg::ReadChipIndex() {
  return qobject_cast<QComboBox*>(Control(rid::kChipList))->currentIndex();
}

void QuilletPromToolDlg::SelectChip(int index) {
  auto* combo = qobject_cast<QComboBox*>(Control(rid::kChipList));
  combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

void QuilletPromToolDlg::WriteProgressRange(int low, int high) {
  qobject_cast<QProgressBar*>(Control(rid::kProgress))->setRange(low, high);
}

void QuilletPromToolDlg::WriteProgressPos(int pos) {
  auto* bar = qobject_cast<QProgressBar*>(Control(rid::kProgress));
  // Like the platform's bar, a position outside the range is clamped, not ignored.
  bar->setValue(std::clamp(pos, bar->minimum(), bar->maximum()));
}

void QuilletPromToolDlg::AppendLog(const std::string& text, bool reset) {
  auto* edit = qobject_cast<QPlainTextEdit*>(Control(rid::kInfoWindow));
  // While the text grows and the view follows it, the viewport is not repainted or
  // scrolled pixel by pixel for every line: it is drawn once, at the next paint, however
  // many lines came in between.
  QWidget* view = edit->viewport();
  const bool viewUpdates = view->updatesEnabled();
  view->setUpdatesEnabled(false);
  if (reset) edit->clear();
  if (!text.empty()) {
    QTextCursor end(edit->document());
    end.movePosition(QTextCursor::End);
    end.insertText(ForDisplay(text));
  }
  QScrollBar* bar = edit->verticalScrollBar();
  bar->setValue(bar->maximum());
  view->setUpdatesEnabled(viewUpdates);
}

std::string QuilletPromToolDlg::ShownLogText() {
  return ToUtf8(qobject_cast<QPlainTextEdit*>(Control(rid::kInfoWindow))->toPlainText());
}

void QuilletPromToolDlg::ShowStatus(const std::string& text, const std::string& toolTip) {
  statusLine_->setText(FromUtf8(text));
  statusLine_->setToolTip(FromUtf8(toolTip));
}

// ---- boxes and choosers -------------------------------------------------------------------

void QuilletPromToolDlg::ShowMessage(const std::string& text) {
  if (responders_.messageBox) {
    responders_.messageBox(text);
    return;
  }
  QMessageBox box(QMessageBox::Warning, MessageBoxCaption(), ForDisplay(text), QMessageBox::Ok,
                  ModalParent());
  box.setTextFormat(Qt::PlainText);
  ExecModal(box);
}

bool QuilletPromToolDlg::ShowConfirmation(const std::string& text) {
  if (responders_.confirm) return responders_.confirm(text);
  // Plain text: a file name in the upgrade question is never read as markup.
  QMessageBox box(QMessageBox::Question, MessageBoxCaption(), ForDisplay(text),
                  QMessageBox::Ok | QMessageBox::Cancel, ModalParent());
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Cancel);
  return ExecModal(box) == QMessageBox::Ok;
}

int QuilletPromToolDlg::ShowQuestion(const WindowQuestion& question) {
  if (closing()) return -1;
  if (responders_.ask) {
    if (question.stillNeeded && !question.stillNeeded()) return -1;
    return responders_.ask(question.text, question.buttons);
  }
  QMessageBox box(QMessageBox::Question, MessageBoxCaption(), FromUtf8(question.text),
                  QMessageBox::NoButton, ModalParent());
  box.setTextFormat(Qt::PlainText);
  std::vector<QPushButton*> added;
  for (size_t i = 0; i < question.buttons.size(); ++i) {
    const bool safe = static_cast<int>(i) == question.safeIndex;
    added.push_back(box.addButton(FromUtf8(question.buttons[i]),
                                  safe ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
  }
  // Enter and Esc both take the safe answer; the other needs a deliberate click.
  if (question.safeIndex >= 0 && question.safeIndex < static_cast<int>(added.size())) {
    box.setDefaultButton(added[static_cast<size_t>(question.safeIndex)]);
    box.setEscapeButton(added[static_cast<size_t>(question.safeIndex)]);
  }
  QTimer watch;
  if (question.stillNeeded) {
    // Withdrawn by ending the box with no button clicked.
    connect(&watch, &QTimer::timeout, &box, [&] {
      if (!question.stillNeeded()) box.done(QDialog::Rejected);
    });
    watch.start(50);
  }
  ExecModal(box);
  // A button clicked is the answer, even when the withdrawal came in the same turn of the
  // box's loop.
  const auto it = std::find(added.begin(), added.end(), box.clickedButton());
  return it == added.end() ? -1 : static_cast<int>(it - added.begin());
}

FileChoice QuilletPromToolDlg::ShowOpenChooser(const OpenChooserRequest& request) {
  if (responders_.chooseFile) return responders_.chooseFile(request.filter);
  QFileDialog chooser(ModalParent(), FromUtf8(request.title), FromUtf8(request.folder));
  // Qt's own chooser, not the desktop's: it speaks the window's language and shows
  // the documented filter names as they are.
  chooser.setOption(QFileDialog::DontUseNativeDialog);
  // A filter reads "HEX文件(*.hex)" as documented; the pattern Qt needs follows it
  // in the filter and is not shown a second time.
  chooser.setOption(QFileDialog::HideNameFilterDetails);
  chooser.setAcceptMode(QFileDialog::AcceptOpen);
  chooser.setFileMode(QFileDialog::ExistingFile);
  const QStringList filters = NameFiltersFromPairs(request.filter);
  chooser.setNameFilters(filters);
  if (!filters.isEmpty()) chooser.selectNameFilter(filters.first());
  if (ExecModal(chooser) != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return {};
  return MakeFileChoice(chooser.selectedFiles().first());
}

std::string QuilletPromToolDlg::ShowSaveChooser(const SaveChooserRequest& request) {
  if (responders_.chooseSaveFile) return responders_.chooseSaveFile();
  QFileDialog chooser(ModalParent(), FromUtf8(request.title), FromUtf8(request.folder));
  chooser.setOption(QFileDialog::DontUseNativeDialog);
  chooser.setOption(QFileDialog::HideNameFilterDetails);
  chooser.setAcceptMode(QFileDialog::AcceptSave);
  chooser.setNameFilter(FromUtf8(request.filterName + " (" + request.pattern + ")"));
  chooser.setDefaultSuffix(QStringLiteral("txt"));
  chooser.selectFile(FromUtf8(request.suggestedName));
  if (ExecModal(chooser) != QDialog::Accepted || chooser.selectedFiles().isEmpty()) return {};
  return ToUtf8(chooser.selectedFiles().first());
}

void QuilletPromToolDlg::ShowPairDialog(PairDialogHandlers& dialog,
                                        const std::optional<PairPreset>& preset) {
  FileDialogWindow window(dialog, ModalParent());
  window.SetLoadRunner([this](int button, const std::function<void()>& handler) {
    WithChooserFor(button, handler);
  });
  if (preset) {
    // A dropped file: its load button is pressed as soon as the dialog runs, with the
    // chooser answering that file; the operator goes on from there.
    QTimer::singleShot(0, &window, [this, &window, preset = *preset] {
      PressWithChoice(preset.path, [&] {
        qobject_cast<QAbstractButton*>(window.Control(preset.button))->click();
      });
    });
  }
  // Once closing began ExecModal shows nothing; the dialog still ends as cancelled.
  if (ExecModal(window) != QDialog::Accepted) window.reject();
}
