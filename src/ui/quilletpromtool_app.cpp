#include "ui/quilletpromtool_app.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSysInfo>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <functional>

#include "commands/session.h"
#include "core/info_window.h"
#include "core/resource_ids.h"
#include "ui/app_icon.h"
#include "ui/qt_translations.h"
#include "ui/quilletpromtool_dlg.h"
#include "window/dialog_ledger.h"
#include "window/dialog_options.h"

#include "core/texts.h"

namespace {

struct Options {
  std::string device = "auto";
  bool usbTiming = false;
  Language language = Language::kChinese;
  std::string ledger;  // --ledger; empty: the default file
  bool noLedger = false;
  QString screenshot;        // hidden: write a picture of the dialog and quit
  QString screenshotBox;     // hidden: and one of the screen with a message box over it
  bool startupTime = false;  // hidden: print the time to the first paint and quit
  int benchLines = 0;        // hidden: append this many log lines, print the time and quit
  int closeAfterMs = -1;     // hidden: close the window this long after it shows, as the
                             // close box would, and print the wall-clock time of the close
};

// Fills options from the command line (the dialog's options, parsed as the Windows dialog
// parses them); false (after telling why) when it is not usable, and after --help or
// --version, which print their text.
bool ParseOptions(const QCoreApplication& app, Options& options, int& status) {
  std::vector<std::string> args;
  const QStringList arguments = app.arguments();
  for (qsizetype i = 1; i < arguments.size(); ++i) args.push_back(arguments[i].toStdString());
  const DialogOptionsParse parsed = ParseDialogOptions(args);
  if (!parsed.ok()) {
    std::fprintf(stderr, "%s: %s\n\n%s", qPrintable(MessageBoxCaption()), parsed.error.c_str(),
                 DialogUsageText().c_str());
    status = 2;
    return false;
  }
  const DialogOptions& o = parsed.options;
  if (o.help || o.version) {
    if (o.help) std::fputs(DialogUsageText().c_str(), stdout);
    if (o.version && !o.help)
      std::printf("%s %s\n", qPrintable(MessageBoxCaption()),
                  qPrintable(QCoreApplication::applicationVersion()));
    status = 0;
    return false;
  }
  options.device = o.device;
  options.usbTiming = o.usbTiming;
  options.language = o.language.value_or(SystemLanguage());
  options.ledger = o.ledger;
  options.noLedger = o.noLedger;
  options.screenshot = QString::fromStdString(o.screenshot);
  options.screenshotBox = QString::fromStdString(o.screenshotBox);
  options.startupTime = o.startupTime;
  options.benchLines = o.benchLines;
  options.closeAfterMs = o.closeAfterMs;
  return true;
}

// Prints the time from process start to the dialog's first paint, then ends the run.
// VmHWM of this process, for the start-up figure.
long PeakRssKb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  std::fclose(f);
  return kb;
}

class FirstPaintProbe : public QObject {
 public:
  FirstPaintProbe(QuilletPromToolDlg& dlg, const QElapsedTimer& since) : dlg_(dlg), since_(since) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      std::printf("first paint after %lld ms, peak RSS %ld kB\n",
                  static_cast<long long>(since_.elapsed()), PeakRssKb());
      std::fflush(stdout);
      QTimer::singleShot(0, &dlg_, &QuilletPromToolDlg::reject);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QuilletPromToolDlg& dlg_;
  const QElapsedTimer& since_;
  bool seen_ = false;
};

// Runs the event loop until done() holds (or a few seconds pass, on a display that never
// shows the window).
bool SpinUntil(const std::function<bool()>& done) {
  QElapsedTimer waited;
  waited.start();
  while (!done()) {
    if (waited.elapsed() > 5000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

// The pictures of the README: the dialog as it starts, and (on a display that can be
// read back) the screen around it with one of the documented message boxes up.
bool TakeScreenshots(QuilletPromToolDlg& dlg, const QString& dialogFile, const QString& boxFile) {
  dlg.show();
  SpinUntil([&] { return dlg.windowHandle() != nullptr && dlg.windowHandle()->isExposed(); });
  QCoreApplication::processEvents();
  bool saved = true;
  if (!dialogFile.isEmpty() && !dlg.grab().save(dialogFile)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(dialogFile));
    saved = false;
  }
  if (boxFile.isEmpty()) return saved;
  // "在线烧录" without an image: its refusal box. The click returns when the box has
  // closed; a timer inside the box's own loop takes the picture and closes it.
  bool boxSaved = false;
  QElapsedTimer waited;
  waited.start();
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, &dlg, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    const bool shown =
        box != nullptr && box->windowHandle() != nullptr && box->windowHandle()->isExposed();
    if (!shown) {
      if (waited.elapsed() > 5000 && box != nullptr) box->reject();
      return;
    }
    poll.stop();
    const QRect area = dlg.frameGeometry().united(box->frameGeometry());
    boxSaved =
        dlg.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).save(boxFile);
    box->accept();
  });
  poll.start();
  qobject_cast<QAbstractButton*>(dlg.Control(rid::kOnlineProgram))->click();
  if (!boxSaved) std::fprintf(stderr, "cannot write %s\n", qPrintable(boxFile));
  return saved && boxSaved;
}

bool AsksForTextOnly(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const QByteArray arg(argv[i]);
    if (arg == "-h" || arg == "--help" || arg == "-v" || arg == "--version") {
      return true;
    }
  }
  return false;
}

}  // namespace

CQuilletPromToolApp::CQuilletPromToolApp(int& argc, char** argv)
    : sinceStart_([] {
        QElapsedTimer t;
        t.start();
        return t;
      }()) {
  QCoreApplication::setApplicationVersion(QStringLiteral("1.1.1"));
  if (AsksForTextOnly(argc, argv)) {
    app_ = std::make_unique<QCoreApplication>(argc, argv);
    return;
  }
  app_ = std::make_unique<QApplication>(argc, argv);
  // No application name is set: message boxes take the executable's base name.
  QApplication::setWindowIcon(AppIcon());
  QApplication::setDesktopFileName(QStringLiteral("quilletpromtool"));
  // The modal run of the dialog is the program; the session stop after it needs the
  // event loop, which must not have been told to quit by the last window closing.
  QApplication::setQuitOnLastWindowClosed(false);
}

int CQuilletPromToolApp::InitInstance() {
  Options options;
  int status = 0;
  if (!ParseOptions(*app_, options, status)) return status;
  // Before any window is built: the captions are chosen as the widgets are made, and Qt's
  // own buttons and chooser speak the same language.
  SetLanguage(options.language);
  if (!InstallQtTranslations(*app_, options.language))
    std::fprintf(stderr,
                 "%s: Qt's Chinese translations are not installed (qt6-translations-l10n)\n",
                 qPrintable(MessageBoxCaption()));

  DeviceChoice choice = MakeDeviceChoice(options.device, options.usbTiming);
  if (!choice.error.empty()) {
    QMessageBox::critical(nullptr, MessageBoxCaption(), QString::fromStdString(choice.error));
    return 1;
  }

  QuilletPromToolDlg dlg;
  // The production ledger an offline update with rolling codes takes its range in; a
  // ledger asked for that cannot be opened is said at once, not at the first update.
  const std::string refusal = ConnectDialogLedger(
      dlg, options.ledger, options.noLedger, QSysInfo::machineHostName().toStdString(),
      // Posted, not waited for.
      [&dlg](const Message& text) {
        QMetaObject::invokeMethod(
            &dlg, [&dlg, text] { dlg.MessageBox(text); }, Qt::QueuedConnection);
      });
  if (!refusal.empty()) {
    QMessageBox::critical(nullptr, MessageBoxCaption(), QString::fromStdString(refusal));
    return 1;
  }
  if (!dlg.OnInitDialog(std::move(choice))) {
    dlg.Shutdown();
    return 1;
  }

  if (!options.screenshot.isEmpty() || !options.screenshotBox.isEmpty()) {
    const bool saved = TakeScreenshots(dlg, options.screenshot, options.screenshotBox);
    dlg.reject();
    dlg.Shutdown();
    return saved ? 0 : 1;
  }
  if (options.benchLines > 0) {
    dlg.show();
    QCoreApplication::processEvents();
    QElapsedTimer timer;
    timer.start();
    // Time per thousand lines at the start and at the end: a log that re-set its whole
    // text per line would grow slower with every line.
    qint64 firstThousandNs = -1, lastThousandNs = -1, lastStart = 0;
    const int lastFrom = options.benchLines >= 2000 ? options.benchLines - 1000 : -1;
    for (int i = 0; i < options.benchLines; ++i) {
      if (i == lastFrom) lastStart = timer.nsecsElapsed();
      AppendComposedInfoLine(dlg, TextOf(Msg::kReadChecksumStarted) + " line " + std::to_string(i),
                             MessageId(Msg::kReadChecksumStarted));
      if (i == 999) firstThousandNs = timer.nsecsElapsed();
    }
    if (lastFrom >= 0) lastThousandNs = timer.nsecsElapsed() - lastStart;
    dlg.repaint();  // the window as the operator would see it, laid out and drawn
    std::printf("appended %d lines in %lld ms; first 1000: %.1f ms; last 1000: %.1f ms\n",
                options.benchLines, static_cast<long long>(timer.elapsed()), firstThousandNs / 1e6,
                lastThousandNs / 1e6);
    dlg.reject();
    dlg.Shutdown();
    return 0;
  }
  FirstPaintProbe probe(dlg, sinceStart_);
  if (options.startupTime) dlg.installEventFilter(&probe);
  if (options.closeAfterMs >= 0) {
    // For the close-to-exit figure: the wall clock (as `date +%s%3N` reads it) when the
    // window is told to close, then the window's own close path.
    QTimer::singleShot(options.closeAfterMs, &dlg, [&dlg] {
      std::printf("closing at %lld ms\n",
                  static_cast<long long>(QDateTime::currentMSecsSinceEpoch()));
      std::fflush(stdout);
      dlg.close();
    });
  }

  dlg.show();
  dlg.raise();
  dlg.activateWindow();
  dlg.exec();
  dlg.Shutdown();
  return 0;
}
