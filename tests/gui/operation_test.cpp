// Whole operations through the main dialog's buttons against the virtual programmer:
// the worker and the receive thread report through the dialog from their own threads.
#include <QMessageBox>
#include <QPushButton>

#include "gui_fixture.h"
#include "link/usb_hid_port.h"
#include "sim/sim_hid_access.h"
#include "ui/file_dialog_window.h"

namespace {

// CRC-16 poly 0x1021, init 0, MSB first, bit by bit: the checksum the operator is shown.
uint16_t ReferenceCrc(const std::vector<uint8_t>& bytes) {
  uint16_t reg = 0;
  for (uint8_t b : bytes) {
    reg ^= static_cast<uint16_t>(b << 8);
    for (int bit = 0; bit < 8; ++bit)
      reg = static_cast<uint16_t>((reg & 0x8000) ? (reg << 1) ^ 0x1021 : reg << 1);
  }
  return reg;
}

DeviceChoice SimWith(SimOptions options) {
  DeviceChoice choice;
  choice.sim = std::make_shared<VirtualProgrammer>(options);
  choice.access = MakeSimHidAccess(choice.sim);
  choice.arrival = MakeSimArrivalMonitor(choice.sim);
  return choice;
}

TEST_F(GuiTest, OnlineProgrammingFromLoadToSuccess) {
  Open();
  Chips()->setCurrentIndex(2);  // TQ3K7001
  // Three data bytes "abc" at address 0, then the end record.
  const std::string path = files_.Write("abc.hex", ":03000000616263D4\r\n:00000001FF\r\n");
  PushChoice(path);
  Click(1036);
  EXPECT_EQ(LabelText(1050), QStringLiteral("校验和：9D D6 "));

  Click(1031);
  EXPECT_EQ(Bar()->value(), 0);
  EXPECT_TRUE(LogHas("正在进行在线烧录...\r\n"));
  ASSERT_TRUE(WaitUntil([] { return LogHas("在线烧录成功！！！\r\n"); }));
  ASSERT_TRUE(WaitUntil([] { return IsIdle(); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(Bar()->value(), 100);
  EXPECT_EQ(Bar()->maximum(), 100);
  EXPECT_EQ(LabelText(1049), QStringLiteral("100%"));
  EXPECT_EQ(Sim().LastImage(), (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ(ShownLog(), KeptLog());
  EXPECT_LT(InfoTextSnapshot().find("正在进行在线烧录..."),
            InfoTextSnapshot().find("在线烧录成功！！！"));
}

TEST_F(GuiTest, ClearingTheWindowDuringAnErase) {
  SimOptions slow;
  slow.eraseIntervalMicros = 150000;  // 16 progress steps for TQ3K7001: about 2.4 s
  Open(Timing{}, false, SimWith(slow));
  Chips()->setCurrentIndex(2);
  Click(1058);
  ASSERT_TRUE(LogHas("正在擦除MCU...\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return Bar()->value() > 0; }));
  ASSERT_FALSE(IsIdle());

  Click(1051);
  EXPECT_TRUE(InfoTextSnapshot().empty());
  EXPECT_TRUE(InfoEdit()->toPlainText().isEmpty());
  EXPECT_EQ(Bar()->value(), 0);
  EXPECT_EQ(LabelText(1049), QStringLiteral("0%"));

  // The running erase goes on: it moves the bar again and its last line starts a new log.
  ASSERT_TRUE(WaitUntil([&] { return Bar()->value() > 0; }));
  ASSERT_TRUE(WaitUntil([] { return LogHas("擦除完成！！！\r\n"); }));
  // The end of an erase fills the bar and writes "100" into the label, without a percent
  // sign.
  ASSERT_TRUE(WaitUntil([&] { return Bar()->value() == 100 && LabelText(1049) == "100"; }));
  EXPECT_TRUE(IsIdle());
  EXPECT_FALSE(LogHas("正在擦除MCU..."));
  EXPECT_EQ(ShownLog(), KeptLog());
}

TEST_F(GuiTest, TimeOutBoxFromTheWorkerIsAnsweredOnTheWindowThread) {
  Timing quick;
  quick.waitLimitPolls = 50;
  Open(quick);
  Sim().SetFaults({SimFault{SimFault::Kind::kDrop, 1}});
  Click(1048);
  ASSERT_TRUE(WaitUntil([&] { return !boxes().empty(); }));
  EXPECT_EQ(boxes(), (std::vector<std::string>{"接收返回数据超时！\r\n"}));
  EXPECT_TRUE(boxesOnWindowThread_);
  ASSERT_TRUE(WaitUntil([] { return IsIdle(); }));
  EXPECT_EQ(g_lastOutcome.load(), static_cast<uint32_t>(OperationOutcome::kTimedOut));
}

TEST_F(GuiTest, RealTimeOutBoxHoldsOnlyTheWorker) {
  Timing quick;
  quick.waitLimitPolls = 50;
  Open(quick, /*realBoxes=*/true);
  Sim().SetFaults({SimFault{SimFault::Kind::kDrop, 1}});
  QString text;
  bool windowResponsive = false;
  WhenModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box == nullptr) return false;
    text = box->text();
    // While the worker waits for the box, the window thread still serves the dialog.
    Chips()->setCurrentIndex(1);
    windowResponsive = Chips()->currentIndex() == 1;
    box->button(QMessageBox::Ok)->click();
    return true;
  });
  Click(1048);
  ASSERT_TRUE(WaitUntil([&] { return !text.isEmpty() && IsIdle(); }));
  EXPECT_EQ(text, QStringLiteral("接收返回数据超时！\n"));
  EXPECT_TRUE(windowResponsive);
}

TEST_F(GuiTest, ArrivalReopensAReplugedProgrammer) {
  Open();
  Sim().Unplug();
  Sim().Replug();
  // The arrival reaches the session through the dialog's watch on the monitor.
  ASSERT_TRUE(WaitUntil([&] {
    auto device = dlg_->session()->port().Device();
    return device != nullptr && !device->IsGone();
  }));
  Click(1048);
  ASSERT_TRUE(WaitUntil([] { return IsIdle() && g_lastOutcome.load() != 0; }));
  EXPECT_EQ(g_lastOutcome.load(), static_cast<uint32_t>(OperationOutcome::kSucceeded));
  EXPECT_TRUE(boxes().empty());
}

TEST_F(GuiTest, PairDialogChoosesBothFilesAndComposesTheImage) {
  Open();
  Chips()->setCurrentIndex(2);  // TQ3K7001
  Click(1061);
  ASSERT_TRUE(Checked(1061));
  std::string bootBytes(100, '\0'), appBytes(200, '\0');
  for (size_t i = 0; i < bootBytes.size(); ++i) bootBytes[i] = static_cast<char>(i + 1);
  for (size_t i = 0; i < appBytes.size(); ++i) appBytes[i] = static_cast<char>(0xA0 ^ i);
  const std::string boot = files_.Write("boot.bin", bootBytes);
  const std::string app = files_.Write("app.bin", appBytes);

  // First showing: Esc cancels and nothing changes.
  WhenModal([&](QWidget* w) {
    if (qobject_cast<FileDialogWindow*>(w) == nullptr) return false;
    QTest::keyClick(w, Qt::Key_Escape);
    return true;
  });
  Click(1062);
  EXPECT_EQ(g_pairDialogResult, 0);
  EXPECT_TRUE(EditText(1060).isEmpty());

  PushChoice(boot);
  PushChoice(app);
  QString pairTitle, bootShown, appShown;
  WhenModal([&](QWidget* w) {
    auto* pair = qobject_cast<FileDialogWindow*>(w);
    if (pair == nullptr) return false;
    pairTitle = pair->windowTitle();
    qobject_cast<QAbstractButton*>(pair->Control(1065))->click();
    qobject_cast<QAbstractButton*>(pair->Control(1066))->click();
    bootShown = qobject_cast<QLineEdit*>(pair->Control(1023))->text();
    appShown = qobject_cast<QLineEdit*>(pair->Control(1060))->text();
    qobject_cast<QAbstractButton*>(pair->Control(1))->click();
    return true;
  });
  Click(1062);
  EXPECT_EQ(pairTitle, QStringLiteral("Dialog"));
  EXPECT_EQ(bootShown.toStdString(), boot);
  EXPECT_EQ(appShown.toStdString(), app);
  EXPECT_EQ(g_pairDialogResult, 1);
  EXPECT_EQ(EditText(1060).toStdString(), boot);
  EXPECT_EQ(EditText(1067).toStdString(), app);
  EXPECT_TRUE(boxes().empty());

  std::vector<uint8_t> composed(1536 + appBytes.size(), 0);
  std::copy(bootBytes.begin(), bootBytes.end(), composed.begin());
  std::copy(appBytes.begin(), appBytes.end(), composed.begin() + 1536);
  char digits[16];
  const uint16_t crc = ReferenceCrc(composed);
  std::snprintf(digits, sizeof digits, "%02X %02X ", crc >> 8, crc & 0xFF);
  EXPECT_EQ(LabelText(1050), QStringLiteral("校验和：") + QString::fromLatin1(digits));
}

}  // namespace
