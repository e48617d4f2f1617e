// Every way out of the main dialog while an operation runs: the operator is asked first,
// and a programmer firmware upgrade is named as the dangerous case. (Idle closing:
// EveryWayOutEndsTheDialog.)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <filesystem>

#include "gui_fixture.h"

namespace {

class ClosingTest : public GuiTest {
 protected:
  // Each of the documented ways to end the dialog.
  std::vector<std::pair<const char*, std::function<void()>>> Ways() {
    return {
        {"Esc", [this] { QTest::keyClick(dlg_.get(), Qt::Key_Escape); }},
        {"Space on the focused exit button",
         [this] {
           Button(rid::kCancel)->setFocus();
           QTest::keyClick(Button(rid::kCancel), Qt::Key_Space);
         }},
        {"close box", [this] { dlg_->close(); }},
    };
  }

  // Starts a programmer firmware upgrade that runs for a good while.
  void StartSlowUpgrade() {
    Sim().SetResponseDelayMicros(20000);  // 64 blocks of 1 KiB: well over a second
    std::string firmware(64 * 1024, '\0');
    for (size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<char>(i * 13);
    PushChoice(files_.Write("programmer.bin", firmware));
    confirmAnswer_ = true;
    Click(rid::kFirmwareUpgrade);
    ASSERT_TRUE(WaitUntil([&] { return Bar()->value() > 0; }));
    ASSERT_FALSE(IsIdle());
  }
};

TEST_F(ClosingTest, DuringAnUpgradeEveryWayOutAsksFirst) {
  for (size_t way = 0; way < Ways().size(); ++way) {
    SCOPED_TRACE(Ways()[way].first);
    Open();
    StartSlowUpgrade();
    auto leave = [&] { Ways()[way].second(); };

    askPick_ = "继续";
    leave();
    ASSERT_EQ(asks().size(), 1u);
    EXPECT_NE(asks()[0].text.find("固件升级"), std::string::npos) << asks()[0].text;
    EXPECT_NE(asks()[0].text.find("无法使用"), std::string::npos) << asks()[0].text;
    EXPECT_TRUE(dlg_->isVisible());
    EXPECT_FALSE(dlg_->closing());
    const int before = Bar()->value();
    ASSERT_TRUE(WaitUntil([&] { return Bar()->value() > before; }));  // it went on

    askPick_ = "退出";
    leave();
    EXPECT_EQ(asks().size(), 2u);
    EXPECT_TRUE(dlg_->closing());
    EXPECT_FALSE(dlg_->isVisible());
    {
      HangWatchdog watchdog(std::chrono::seconds(60));
      dlg_.reset();
    }
    boxes_.clear();
    asks_.clear();
    ResetProcessState();
  }
}

TEST_F(ClosingTest, AnotherOperationAsksWithoutTheUpgradeWarning) {
  Open();
  Sim().SetResponseDelayMicros(3000000);  // the checksum answer is 3 s away
  Click(rid::kReadChecksum);
  ASSERT_FALSE(IsIdle());
  askPick_ = "退出";
  dlg_->close();
  ASSERT_EQ(asks().size(), 1u);
  EXPECT_EQ(asks()[0].text.find("无法使用"), std::string::npos) << asks()[0].text;
  EXPECT_TRUE(dlg_->closing());
  EXPECT_FALSE(dlg_->isVisible());
}

TEST_F(ClosingTest, RealQuestionDefaultsToGoingOn) {
  Open(Timing{}, /*realBoxes=*/true);
  Sim().SetResponseDelayMicros(3000000);
  Click(rid::kReadChecksum);
  ASSERT_FALSE(IsIdle());
  QString caption;
  QStringList buttons;
  bool modal = false;
  WhenModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box == nullptr) return false;
    caption = box->windowTitle();
    modal = box->isModal();
    for (QAbstractButton* b : box->buttons()) buttons << b->text();
    QTest::keyClick(box, Qt::Key_Return);  // Enter takes the default: go on
    return true;
  });
  dlg_->close();
  EXPECT_TRUE(modal);
  EXPECT_EQ(caption, QFileInfo(QCoreApplication::applicationFilePath()).baseName());
  EXPECT_EQ(buttons.size(), 2);
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_FALSE(dlg_->closing());

  WhenModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box == nullptr) return false;
    QTest::keyClick(box, Qt::Key_Escape);  // Esc in the question does not close either
    return true;
  });
  QTest::keyClick(dlg_.get(), Qt::Key_Escape);
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_FALSE(dlg_->closing());
}

// The question is about the operation: when that ends while the question is up, the
// question goes and the window stays, with its log; the next way out closes at once.
TEST_F(ClosingTest, TheQuestionIsWithdrawnWhenTheOperationEnds) {
  Open(Timing{}, /*realBoxes=*/true);
  Sim().SetResponseDelayMicros(800000);  // the checksum answer is 0.8 s away
  Click(rid::kReadChecksum);
  ASSERT_FALSE(IsIdle());
  QPointer<QMessageBox> question;
  WhenModal([&](QWidget* w) {
    question = qobject_cast<QMessageBox*>(w);
    return question != nullptr;  // left unanswered
  });
  dlg_->close();  // returns when the question has gone
  EXPECT_TRUE(IsIdle());
  EXPECT_TRUE(question.isNull() || !question->isVisible());
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_FALSE(dlg_->closing());
  EXPECT_TRUE(WaitUntil([&] { return ShownLog().find("校验和") != std::string::npos; }))
      << ShownLog();

  QTest::keyClick(dlg_.get(), Qt::Key_Escape);
  EXPECT_TRUE(dlg_->closing());
  EXPECT_FALSE(dlg_->isVisible());
}

// "Quit" clicked as the operation ends: the click and the end reach the question in one
// turn of its loop (here the operator's click is followed, before the box's loop runs
// again, by the end of the operation). The operator's answer stands: the window closes.
TEST_F(ClosingTest, QuitGivenAsTheOperationEndsStillCloses) {
  Open(Timing{}, /*realBoxes=*/true);
  Sim().SetResponseDelayMicros(300000);  // the checksum answer is 0.3 s away
  Click(rid::kReadChecksum);
  ASSERT_FALSE(IsIdle());
  bool clicked = false, endedBehindTheClick = false;
  WhenModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box == nullptr || box->buttons().size() != 2) return false;
    for (QAbstractButton* b : box->buttons())
      if (b->text() == QStringLiteral("退出")) {
        QTest::mouseClick(b, Qt::LeftButton);
        clicked = true;
      }
    // The box's loop has been told to end but has not returned yet: the operation ends,
    // and the question's poll (every 50 ms) sees it before the loop returns.
    endedBehindTheClick = WaitUntil([] { return IsIdle(); });
    QTest::qWait(500);
    return true;
  });
  dlg_->close();
  EXPECT_TRUE(clicked);
  EXPECT_TRUE(endedBehindTheClick);
  EXPECT_TRUE(dlg_->closing());
  EXPECT_FALSE(dlg_->isVisible());
}

// The virtual programmer as a process of its own at a socket: it can die and come back.
class ProgrammerProcess {
 public:
  ProgrammerProcess(const std::string& socket, std::vector<std::string> options) {
    std::vector<std::string> args = {QP_VIRTUAL_PROGRAMMER_PATH, "--socket", socket};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~ProgrammerProcess() { Kill(); }
  bool running() const { return pid_ > 0; }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// A question that was answered "keep running" earlier in the session, a programmer lost and
// found again in between: "Quit" in the next question still ends the window, and the
// upgrade with it.
TEST_F(ClosingTest, QuitEndsTheUpgradeAfterAnEarlierQuestionWasAnsweredKeepRunning) {
  SetLanguage(Language::kEnglish);
  const std::string socket = files_.path() + "/p.sock";
  auto programmer = std::make_unique<ProgrammerProcess>(
      socket, std::vector<std::string>{"--erase-interval-us", "800000"});
  ASSERT_TRUE(programmer->running());
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(socket); }));
  Timing quick;
  quick.monitorPeriodMicros = 50000;
  Open(quick, /*realBoxes=*/true, MakeDeviceChoice("socket:" + socket));
  ASSERT_TRUE(WaitUntil(
      [&] { return dlg_->connectionStatus().kind == ProgrammerStatus::Kind::kConnected; }));
  Chips()->setCurrentIndex(2);  // TQ3K7001
  // The question as the operator meets it: a real box, answered by keys and clicks.
  auto answerQuestion = [this](std::function<void(QMessageBox*)> answer) {
    WhenModal([answer](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (box == nullptr || box->buttons().size() != 2) return false;
      answer(box);
      return true;
    });
  };

  Click(rid::kErase);
  ASSERT_TRUE(WaitUntil([&] { return !IsIdle(); }));
  answerQuestion([](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Return); });  // Keep running
  QTest::keyClick(dlg_.get(), Qt::Key_Escape);
  ASSERT_TRUE(dlg_->isVisible());
  ASSERT_FALSE(dlg_->closing());
  ASSERT_FALSE(IsIdle());

  // The programmer dies mid-erase; the box that says so is dismissed.
  bool lostBoxSeen = false;
  WhenModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box == nullptr || box->buttons().size() != 1) return false;
    lostBoxSeen = true;
    QTest::keyClick(box, Qt::Key_Return);
    return true;
  });
  programmer->Kill();
  ASSERT_TRUE(WaitUntil([&] { return lostBoxSeen && IsIdle(); }));

  programmer = std::make_unique<ProgrammerProcess>(
      socket, std::vector<std::string>{"--response-delay-us", "30000"});
  ASSERT_TRUE(programmer->running());
  ASSERT_TRUE(WaitUntil(
      [&] { return dlg_->connectionStatus().kind == ProgrammerStatus::Kind::kConnected; }));

  // An upgrade with a 200,000-byte firmware: some 200 blocks, several seconds at 30 ms.
  std::string firmware(200000, '\0');
  for (size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<char>(i * 13);
  const FileChoice chosen = FileChoiceFor(files_.Write("programmer.bin", firmware));
  QuilletPromToolDlg::OperatorResponders responders;
  responders.chooseFile = [chosen](const std::string&) { return chosen; };
  dlg_->SetOperatorResponders(responders);
  WhenModal([](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box == nullptr || box->defaultButton() == nullptr) return false;
    QTest::keyClick(box, Qt::Key_Return);  // the upgrade's confirmation: OK
    return true;
  });
  Click(rid::kFirmwareUpgrade);
  ASSERT_TRUE(WaitUntil([&] { return Bar()->value() > 0; }));
  ASSERT_FALSE(IsIdle());

  std::string asked;
  answerQuestion([&asked](QMessageBox* box) {
    asked = box->text().toStdString();
    for (QAbstractButton* b : box->buttons())
      if (b->text() == QStringLiteral("Quit")) QTest::mouseClick(b, Qt::LeftButton);
  });
  QTest::keyClick(dlg_.get(), Qt::Key_Escape);
  EXPECT_NE(asked.find("upgrade"), std::string::npos) << asked;
  EXPECT_TRUE(dlg_->closing());
  EXPECT_FALSE(dlg_->isVisible());
  {
    HangWatchdog watchdog(std::chrono::seconds(60));
    dlg_->Shutdown();
  }
  // Stopped, not run to its end.
  EXPECT_FALSE(IsIdle() &&
               static_cast<OperationOutcome>(g_lastOutcome.load()) == OperationOutcome::kSucceeded);
  EXPECT_LT(Bar()->value(), Bar()->maximum());
  dlg_.reset();
}

}  // namespace
