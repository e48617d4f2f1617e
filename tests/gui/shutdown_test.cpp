// Closing the main dialog while the worker and the receive thread are busy with it: the
// session stops in order, no thread is left waiting for the window, nothing hangs.
#include <QMessageBox>

#include "gui_fixture.h"

namespace {

TEST_F(GuiTest, ClosingDuringATransferStopsInOrder) {
  Open(Timing{}, /*realBoxes=*/true);
  Sim().SetResponseDelayMicros(20000);  // 64 blocks: well over a second of transfer
  Chips()->setCurrentIndex(2);          // TQ3K7001, 16,384 bytes fit
  std::string image(16384, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 7);
  FileChoice choice;
  choice.accepted = true;
  choice.path = files_.Write("big.bin", image);
  choice.fileName = "big.bin";
  QuilletPromToolDlg::OperatorResponders responders;
  responders.chooseFile = [choice](const std::string&) { return choice; };
  dlg_->SetOperatorResponders(responders);
  Click(1036);
  Click(1031);
  ASSERT_TRUE(WaitUntil([&] { return Bar()->value() > 0; }));
  ASSERT_FALSE(IsIdle());

  // The close box; the operator confirms interrupting the transfer.
  WhenModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box == nullptr) return false;
    for (QAbstractButton* b : box->buttons())
      if (b->text() == QStringLiteral("退出")) b->click();
    return true;
  });
  dlg_->close();
  EXPECT_TRUE(dlg_->closing());
  EXPECT_FALSE(dlg_->isVisible());
  {
    HangWatchdog watchdog(std::chrono::seconds(60));
    dlg_->Shutdown();
  }
  // The worker is gone: the transfer never finished and no box was raised for it.
  EXPECT_FALSE(LogHas("在线烧录成功！！！"));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  dlg_.reset();
}

TEST_F(GuiTest, ClosingWhileTheWorkersBoxIsOpen) {
  Timing quick;
  quick.waitLimitPolls = 50;
  Open(quick, /*realBoxes=*/true);
  Sim().SetFaults({SimFault{SimFault::Kind::kDrop, SimFault::kEveryMessage}});
  bool boxSeen = false;
  // The worker still holds the operation while its box is up, so closing asks first; the
  // operator confirms.
  WhenModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box == nullptr || box->buttons().size() != 2) return false;
    for (QAbstractButton* b : box->buttons())
      if (b->text() == QStringLiteral("退出")) b->click();
    return true;
  });
  WhenModal([&](QWidget* w) {
    if (qobject_cast<QMessageBox*>(w) == nullptr) return false;
    boxSeen = true;
    dlg_->close();  // from inside the box's own loop, as a window manager's close would
    return true;
  });
  Click(1048);
  ASSERT_TRUE(WaitUntil([&] { return boxSeen && !dlg_->isVisible(); }));
  {
    HangWatchdog watchdog(std::chrono::seconds(60));
    dlg_->Shutdown();
  }
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // Once closing began, nothing more opens, from any thread.
  dlg_->MessageBox(Msg::kBusy);
  EXPECT_FALSE(dlg_->Confirm(Msg::kUpgradeConfirm));
  EXPECT_FALSE(dlg_->ChooseFile(Msg::kFilterHexFirst).accepted);
}

TEST_F(GuiTest, DestroyingTheDialogMidOperationStopsTheSession) {
  Open();
  Sim().SetResponseDelayMicros(200000);
  Click(1048);
  ASSERT_FALSE(IsIdle());
  HangWatchdog watchdog(std::chrono::seconds(60));
  dlg_.reset();  // no close first: the destructor runs the orderly stop itself
}

}  // namespace

namespace {

TEST_F(GuiTest, EveryWayOutEndsTheDialog) {
  const std::vector<std::pair<const char*, std::function<void()>>> ways = {
      {"exit button", [this] { Click(rid::kCancel); }},
      {"Esc", [this] { QTest::keyClick(dlg_.get(), Qt::Key_Escape); }},
      {"close box", [this] { dlg_->close(); }},
      {"Space on the focused exit button",
       [this] {
         Button(rid::kCancel)->setFocus();
         QTest::keyClick(Button(rid::kCancel), Qt::Key_Space);
       }},
  };
  for (const auto& [name, leave] : ways) {
    SCOPED_TRACE(name);
    Open();
    Control(rid::kCountEdit)->setFocus();
    leave();
    EXPECT_TRUE(asks().empty());  // idle: no question
    EXPECT_TRUE(dlg_->closing());
    EXPECT_FALSE(dlg_->isVisible());
    EXPECT_EQ(dlg_->result(), QDialog::Rejected);
    HangWatchdog watchdog(std::chrono::seconds(60));
    dlg_.reset();
  }
}

// Enter typed into an edit or on a check box never ends the window (idle, it used to quit
// and lose the loaded image, the options and the log); Enter on a focused push button
// presses that button.
TEST_F(GuiTest, EnterInAnEditOrOnACheckBoxNeverCloses) {
  Open();
  for (int id : {rid::kCountEdit, rid::kRollingStartEdit, rid::kCountEnable, rid::kAutoOffline,
                 rid::kModeIap}) {
    SCOPED_TRACE(id);
    const bool checked = Button(id) != nullptr && Button(id)->isChecked();
    Control(id)->setFocus();
    QTest::keyClick(Control(id), Qt::Key_Return);
    QTest::keyClick(Control(id), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_TRUE(dlg_->isVisible());
    EXPECT_FALSE(dlg_->closing());
    if (Button(id) != nullptr) {
      EXPECT_EQ(Button(id)->isChecked(), checked);
    }
  }
  EXPECT_TRUE(boxes().empty());
  Button(rid::kClearWindow)->setFocus();
  AppendInfoLine(*dlg_, Msg::kEraseOk);
  QTest::keyClick(Button(rid::kClearWindow), Qt::Key_Return);
  EXPECT_TRUE(ShownLog().empty()) << ShownLog();
  EXPECT_FALSE(dlg_->closing());
}

TEST_F(GuiTest, OtherThreadsGetTheControlsAsTheyWereWhenClosingBegan) {
  Open();
  Click(rid::kModeIap);
  Chips()->setCurrentIndex(3);
  dlg_->close();

  bool iap = false, normal = true, readChecksumEnabled = true;
  std::string start, checksum;
  int chip = -1;
  FileChoice chosen;
  chosen.accepted = true;
  std::thread asker([&] {
    iap = dlg_->IsChecked(rid::kModeIap);
    normal = dlg_->IsChecked(rid::kModeNormal);
    readChecksumEnabled = dlg_->IsEnabled(rid::kReadChecksum);
    start = dlg_->Text(rid::kRollingStartEdit);
    checksum = dlg_->Text(rid::kChecksumLabel);
    chip = dlg_->ChipSelection();
    dlg_->SetText(rid::kRollingStartEdit, "dropped");
    dlg_->MessageBox(Msg::kBusy);
    chosen = dlg_->ChooseFile(Msg::kFilterHexFirst);
  });
  // Answered without the window thread: this thread does not run the event loop here.
  HangWatchdog watchdog(std::chrono::seconds(60));
  asker.join();
  EXPECT_TRUE(iap);
  EXPECT_FALSE(normal);
  EXPECT_FALSE(readChecksumEnabled);
  EXPECT_EQ(start, "00000000");
  EXPECT_EQ(checksum, "校验和:0");
  EXPECT_EQ(chip, 3);
  EXPECT_FALSE(chosen.accepted);
  EXPECT_EQ(EditText(rid::kRollingStartEdit), QStringLiteral("00000000"));
}

}  // namespace
