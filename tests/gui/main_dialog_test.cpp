// The main dialog on the virtual programmer: start state, selectors, boxes, the log and
// the About box, driven through its widgets.
#include <QAction>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <atomic>
#include <thread>

#include "gui_fixture.h"
#include "ui/about_dlg.h"

namespace {

constexpr int kChipCommands[] = {1059, 1058, 1048, 1030};
constexpr int kAllPushButtons[] = {2, 1030, 1031, 1036, 1047, 1048, 1051, 1057, 1058, 1059, 1062};

TEST_F(GuiTest, StartState) {
  Open();
  EXPECT_EQ(dlg_->windowTitle(), QStringLiteral("Qarvel Pro_1.1.1(2022-09-21)"));
  EXPECT_FALSE(dlg_->windowIcon().isNull());
  EXPECT_FALSE(dlg_->windowFlags() & Qt::WindowMaximizeButtonHint);

  QStringList chips;
  for (int i = 0; i < Chips()->count(); ++i) chips << Chips()->itemText(i);
  EXPECT_EQ(chips, QStringList({"TQ3K500X", "TQ3K50017", "TQ3K7001", "TQ3K7001B", "TQ3K3302",
                                "TQ3K60811"}));
  EXPECT_EQ(Chips()->currentText(), QStringLiteral("TQ3K500X"));

  for (int id : {1063, 1053}) EXPECT_TRUE(Checked(id)) << id;
  for (int id : {1038, 1041, 1052, 1061, 1064}) EXPECT_FALSE(Checked(id)) << id;
  EXPECT_EQ(EditText(1044), QStringLiteral("00000000"));
  EXPECT_EQ(EditText(1046), QStringLiteral("00000000"));
  for (int id : {1023, 1039, 1060, 1067}) EXPECT_TRUE(EditText(id).isEmpty()) << id;
  for (int id : kAllPushButtons) EXPECT_TRUE(Button(id)->isEnabled()) << id;
  EXPECT_EQ(LabelText(1049), QStringLiteral("0%"));
  EXPECT_EQ(LabelText(1050), QStringLiteral("校验和:0"));
  EXPECT_EQ(Bar()->value(), 0);
  EXPECT_TRUE(InfoEdit()->toPlainText().isEmpty());
  EXPECT_TRUE(IsIdle());

  // Another chip model changes nothing by itself and sends nothing.
  Chips()->setCurrentIndex(4);
  QTest::qWait(20);
  for (int id : {1063, 1053}) EXPECT_TRUE(Checked(id)) << id;
  for (int id : {1061, 1064}) EXPECT_FALSE(Checked(id)) << id;
  for (int id : kAllPushButtons) EXPECT_TRUE(Button(id)->isEnabled()) << id;
  EXPECT_TRUE(InfoTextSnapshot().empty());
  EXPECT_EQ(Sim().ReceivedCount(), 0u);
}

TEST_F(GuiTest, SelectorsKeepTheirPairsAfterEveryClick) {
  struct Case {
    std::vector<int> clicks;
    std::vector<int> ticked;  // of 1063, 1064, 1053, 1061 at the end
  };
  const Case cases[] = {
      {{1064}, {1064, 1053}},       {{1064, 1063}, {1063, 1053}}, {{1064, 1061}, {1064, 1053}},
      {{1061}, {1063, 1061}},       {{1061, 1053}, {1063, 1053}}, {{1063}, {1063, 1053}},
      {{1064, 1064}, {1064, 1053}}, {{1053}, {1063, 1053}},       {{1061, 1064}, {1064, 1053}},
      {{1061, 1061}, {1063, 1061}},
  };
  Open();
  for (const Case& c : cases) {
    // Back to the start state through the handlers themselves.
    Click(1063);
    Click(1053);
    for (int id : c.clicks) {
      Click(id);
      SCOPED_TRACE(id);
      EXPECT_NE(Checked(1063), Checked(1064));
      EXPECT_NE(Checked(1053), Checked(1061));
      if (Checked(1064)) {
        EXPECT_TRUE(Checked(1053));
        EXPECT_FALSE(Checked(1061));
      }
      for (int cmd : kChipCommands) EXPECT_EQ(Button(cmd)->isEnabled(), !Checked(1064)) << cmd;
      EXPECT_TRUE(Button(1031)->isEnabled());
      EXPECT_TRUE(Button(1047)->isEnabled());
    }
    std::vector<int> ticked;
    for (int id : {1063, 1064, 1053, 1061}) {
      if (Checked(id)) ticked.push_back(id);
    }
    std::vector<int> expected = c.ticked;
    std::sort(expected.begin(), expected.end());
    std::sort(ticked.begin(), ticked.end());
    EXPECT_EQ(ticked, expected) << "after clicks starting with " << c.clicks.front();
  }

  // A greyed-out command cannot be clicked: nothing is logged or sent.
  Click(1064);
  Click(1048);
  QTest::qWait(20);
  EXPECT_TRUE(InfoTextSnapshot().empty());
  EXPECT_EQ(Sim().ReceivedCount(), 0u);
  EXPECT_TRUE(IsIdle());
}

TEST_F(GuiTest, RefusedCommandShowsItsBoxOnTheWindowThread) {
  Open();
  Click(1031);
  Click(1047);
  EXPECT_EQ(boxes(),
            (std::vector<std::string>{"请选择需要下载的文件！", "请选择需要下载的文件！"}));
  EXPECT_TRUE(boxesOnWindowThread_);
  EXPECT_TRUE(InfoTextSnapshot().empty());
  EXPECT_TRUE(IsIdle());
  EXPECT_EQ(Sim().ReceivedCount(), 0u);
}

TEST_F(GuiTest, RealMessageBoxIsModalAndCaptionedWithTheProgramName) {
  Open(Timing{}, /*realBoxes=*/true);
  QString caption, text, okText;
  bool modal = false;
  WhenModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box == nullptr) return false;
    caption = box->windowTitle();
    text = box->text();
    modal = box->isModal();
    okText = box->button(QMessageBox::Ok)->text();
    box->button(QMessageBox::Ok)->click();
    return true;
  });
  Click(1031);  // returns once the box has been answered
  EXPECT_EQ(text, QStringLiteral("请选择需要下载的文件！"));
  EXPECT_EQ(caption, QFileInfo(QCoreApplication::applicationFilePath()).baseName());
  EXPECT_TRUE(modal);
  EXPECT_EQ(okText, QStringLiteral("确定"));  // Qt's own button text, in Chinese
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(GuiTest, ChecksumLineWithAFixedClock) {
  Open();
  SetInfoClock([] { return LocalTime(2024, 1, 2, 3, 4, 5); });
  Chips()->setCurrentIndex(2);  // TQ3K7001
  const std::string path = files_.Write("abc.bin", "abc");
  PushChoice(path);
  Click(1036);
  EXPECT_EQ(
      filters_,
      (std::vector<std::string>{"HEX文件(*.hex)|*.hex|BIN文件(*.bin)|*.bin|所有文件(*.*)|*.*|"}));
  EXPECT_EQ(EditText(1023).toStdString(), path);
  EXPECT_EQ(LabelText(1050), QStringLiteral("校验和：9D D6 "));
  EXPECT_EQ(InfoTextSnapshot(), "2024-01-02 03:04:05  APP校验和：9D D6 \r\n");
  EXPECT_EQ(ShownLog(), "2024-01-02 03:04:05  APP校验和：9D D6 \n");
  EXPECT_TRUE(boxes().empty());
}

TEST_F(GuiTest, InfoWindowShowsTheLogFromEveryThreadInOrder) {
  Open();
  constexpr int kLines = 300;
  std::atomic<int> running{2};
  auto writer = [this, &running](char tag) {
    for (int i = 0; i < kLines; ++i)
      AppendInfoText(*dlg_, {Msg::kChecksum, {std::string(1, tag) + std::to_string(i)}});
    --running;
  };
  std::thread a(writer, 'a');
  std::thread b(writer, 'b');
  for (int i = 0; i < kLines; ++i) {
    AppendInfoLine(*dlg_, {Msg::kRollingCode, {"w" + std::to_string(i)}});
    if (i == kLines / 2) Click(1051);  // clear in the middle of it all
    QCoreApplication::processEvents();
  }
  ASSERT_TRUE(WaitUntil([&] { return running == 0; }));
  a.join();
  b.join();
  QCoreApplication::processEvents();

  const std::string shown = ShownLog();
  EXPECT_EQ(shown, KeptLog());
  // Each writer's lines keep their order.
  for (const char* tag : {"\n校验和：a", "\n校验和：b", "滚码值：w"}) {
    int last = -1;
    size_t at = 0;
    while ((at = shown.find(tag, at)) != std::string::npos) {
      at += std::string(tag).size();
      const int n = std::stoi(shown.substr(at));
      EXPECT_GT(n, last) << tag;
      last = n;
    }
  }
  EXPECT_NE(shown.find("w" + std::to_string(kLines - 1)), std::string::npos);
  QScrollBar* bar = InfoEdit()->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(GuiTest, AboutBoxFromTheDialogMenu) {
  Open();
  QAction* about = dlg_->aboutAction();
  ASSERT_NE(about, nullptr);
  EXPECT_EQ(about->text(), QStringLiteral("&About QuilletPromTool..."));
  const QList<QAction*> actions = dlg_->actions();
  ASSERT_GE(actions.size(), 2);
  EXPECT_EQ(actions.back(), about);
  EXPECT_TRUE(actions[actions.size() - 2]->isSeparator());
  EXPECT_EQ(dlg_->contextMenuPolicy(), Qt::ActionsContextMenu);

  QString title;
  QStringList texts;
  bool hasIcon = false;
  WhenModal([&](QWidget* w) {
    auto* box = qobject_cast<CAboutDlg*>(w);
    if (box == nullptr) return false;
    title = box->windowTitle();
    for (QLabel* label : box->findChildren<QLabel*>()) {
      if (!label->pixmap().isNull()) hasIcon = true;
      if (!label->text().isEmpty()) texts << label->text();
    }
    for (QPushButton* b : box->findChildren<QPushButton*>()) {
      if (b->text() == QStringLiteral("OK")) b->click();
    }
    return true;
  });
  about->trigger();  // returns when OK has closed the box
  EXPECT_EQ(title, QStringLiteral("关于 MerivanePROM开发工具"));
  // From the keyboard: F1.
  QString byKey;
  WhenModal([&](QWidget* w) {
    auto* box = qobject_cast<CAboutDlg*>(w);
    if (box == nullptr) return false;
    byKey = box->windowTitle();
    box->reject();
    return true;
  });
  QTest::keyClick(Control(rid::kCountEdit), Qt::Key_F1);
  EXPECT_EQ(byKey, title);
  EXPECT_TRUE(texts.contains(QStringLiteral("Merivane, Version 1.0")));
  EXPECT_EQ(texts.size(), 2);
  EXPECT_TRUE(hasIcon);
  EXPECT_TRUE(dlg_->isVisible());
  EXPECT_FALSE(dlg_->closing());
}

}  // namespace
