// Every way out of the main dialog while an operation runs: the operator is asked first,
// and a programmer firmware upgrade is named as the dangerous case. (Idle closing:
// EveryWayOutEndsTheDialog.)
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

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

}  // namespace
