// Shared set-up of the GUI tests: a fresh operation, image and log state, the real main
// dialog on the in-process virtual programmer, scripted operator answers, and waits that
// keep the window thread's event loop running (the worker and the receiver reach the
// dialog through it).
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/file_dialog.h"
#include "commands/session.h"
#include "core/info_window.h"
#include "core/resource_ids.h"
#include "core/state.h"
#include "image/image_buffers.h"
#include "sim/virtual_programmer.h"
#include "support/process_state.h"
#include "support/temp_dir.h"
#include "ui/quilletpromtool_dlg.h"

// Runs the event loop until pred() holds or the limit passes; true when it held.
inline bool WaitUntil(const std::function<bool()>& pred,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QTest::qWait(5);
  }
  return true;
}

inline std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// Aborts the test program when a step that must end (a shutdown) hangs, so that a
// deadlock fails loudly instead of running into the CTest time-out.
class HangWatchdog {
 public:
  explicit HangWatchdog(std::chrono::seconds limit)
      : thread_([this, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "HangWatchdog: step did not end within %lld s\n",
                         static_cast<long long>(limit.count()));
            std::abort();
          }
        }) {}
  ~HangWatchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

inline bool OnWindowThread() {
  return QThread::currentThread() == qApp->thread();
}

class GuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProcessState();
    SetInfoClock(nullptr);
  }

  void TearDown() override {
    dlg_.reset();  // stops the session first
    SetInfoClock(nullptr);
  }

  // The dialog on the virtual programmer, shown, with scripted answers unless realBoxes.
  void Open(const Timing& timing = Timing{}, bool realBoxes = false,
            DeviceChoice device = MakeDeviceChoice("sim")) {
    dlg_ = std::make_unique<QuilletPromToolDlg>();
    if (!realBoxes) {
      QuilletPromToolDlg::OperatorResponders responders;
      responders.messageBox = [this](const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        boxes_.push_back(text);
        boxesOnWindowThread_ = boxesOnWindowThread_ && OnWindowThread();
      };
      responders.confirm = [this](const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        boxes_.push_back(text);
        return confirmAnswer_;
      };
      responders.ask = [this](const std::string& text, const std::vector<std::string>& buttons) {
        std::lock_guard<std::mutex> lock(mutex_);
        asks_.push_back({text, buttons});
        for (size_t i = 0; i < buttons.size(); ++i) {
          if (!askPick_.empty() && buttons[i].find(askPick_) != std::string::npos)
            return static_cast<int>(i);
        }
        return -1;
      };
      responders.chooseFile = [this](const std::string& filter) {
        std::lock_guard<std::mutex> lock(mutex_);
        filters_.push_back(filter);
        if (choices_.empty()) return FileChoice{};
        FileChoice choice = choices_.front();
        choices_.erase(choices_.begin());
        return choice;
      };
      dlg_->SetOperatorResponders(std::move(responders));
    }
    dlg_->OnInitDialog(std::move(device), timing);
    dlg_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg_.get()));
  }

  // Calls act with the active modal window (a box, the pair dialog, the About box) as soon
  // as one is up, on every tick until act answers true.
  void WhenModal(std::function<bool(QWidget*)> act) {
    auto* timer = new QTimer(dlg_.get());
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal != nullptr && modal->isVisible() && act(modal)) {
        timer->stop();
        timer->deleteLater();
      }
    });
    timer->start();
  }

  void PushChoice(const std::string& path) {
    FileChoice choice;
    choice.accepted = true;
    choice.path = path;
    choice.fileName = path.substr(path.find_last_of('/') + 1);
    std::lock_guard<std::mutex> lock(mutex_);
    choices_.push_back(choice);
  }

  std::vector<std::string> boxes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return boxes_;
  }

  struct Asked {
    std::string text;
    std::vector<std::string> buttons;
  };
  std::vector<Asked> asks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asks_;
  }

  QWidget* Control(int id) { return dlg_->Control(id); }
  QAbstractButton* Button(int id) { return qobject_cast<QAbstractButton*>(Control(id)); }
  void Click(int id) { QTest::mouseClick(Button(id), Qt::LeftButton); }
  bool Checked(int id) { return Button(id)->isChecked(); }
  QString LabelText(int id) { return qobject_cast<QLabel*>(Control(id))->text(); }
  QString EditText(int id) { return qobject_cast<QLineEdit*>(Control(id))->text(); }
  QProgressBar* Bar() { return qobject_cast<QProgressBar*>(Control(rid::kProgress)); }
  QPlainTextEdit* InfoEdit() { return qobject_cast<QPlainTextEdit*>(Control(rid::kInfoWindow)); }
  QComboBox* Chips() { return qobject_cast<QComboBox*>(Control(rid::kChipList)); }
  VirtualProgrammer& Sim() { return *dlg_->session()->sim(); }

  // The log as the operator sees it, and as the program keeps it (line ends as shown).
  std::string ShownLog() { return InfoEdit()->toPlainText().toStdString(); }
  static std::string KeptLog() {
    std::string text = InfoTextSnapshot();
    std::string shown;
    for (char c : text) {
      if (c != '\r') shown += c;
    }
    return shown;
  }
  static bool LogHas(const std::string& piece) {
    return InfoTextSnapshot().find(piece) != std::string::npos;
  }

  std::unique_ptr<QuilletPromToolDlg> dlg_;
  TempDir files_;
  std::mutex mutex_;
  std::vector<std::string> boxes_;
  bool boxesOnWindowThread_ = true;
  bool confirmAnswer_ = false;
  std::vector<Asked> asks_;
  std::string askPick_;  // a question is answered with the button whose text holds this
  std::vector<std::string> filters_;
  std::vector<FileChoice> choices_;
};
