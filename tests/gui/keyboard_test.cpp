// The main dialog from the keyboard and the mouse's hints: tab order in reading order,
// a visible mark on the focused control, tooltips, and the information window's menu.
#include <QAction>
#include <QFile>
#include <QImage>
#include <QMenu>

#include "gui_fixture.h"

namespace {

// Every control that takes the keyboard focus, in the order the operator reads the
// window: down the left column, then the file rows left to right and top to bottom, the
// upgrade button right of them, and the information window with its clear button.
constexpr int kReadingOrder[] = {
    1000, 1063, 1064, 1052, 1038, 1039, 1041, 1044, 1046, 1059, 1058, 1031, 1047,
    1048, 1030, 2,    1053, 1036, 1023, 1061, 1062, 1060, 1067, 1057, 1001, 1051,
};

TEST_F(GuiTest, TabFollowsTheReadingOrder) {
  Open();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dlg_.get()));
  std::vector<int> order;
  for (size_t i = 0; i < std::size(kReadingOrder); ++i) {
    order.push_back(ControlId(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  EXPECT_EQ(order, std::vector<int>(std::begin(kReadingOrder), std::end(kReadingOrder)));
  EXPECT_EQ(ControlId(QApplication::focusWidget()), kReadingOrder[0]);  // round again

  // Down the left column the controls are met top to bottom.
  const int leftColumnEnd = 16;
  for (int i = 1; i < leftColumnEnd; ++i) {
    EXPECT_LE(Control(kReadingOrder[i - 1])->y(), Control(kReadingOrder[i])->y())
        << kReadingOrder[i];
  }
}

TEST_F(GuiTest, TheFocusedControlIsMarked) {
  Open();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dlg_.get()));
  // The window as the operator sees it around one control, a few pixels beyond its edge.
  auto around = [this](int id) {
    QWidget* w = Control(id);
    const QRect r(w->mapTo(dlg_.get(), QPoint(0, 0)), w->size());
    return dlg_->grab(r.adjusted(-4, -4, 4, 4)).toImage();
  };
  // Each control is drawn with the focus and again with the focus elsewhere, given by
  // the mouse and by the Tab key: the pictures differ.
  for (const Qt::FocusReason reason : {Qt::MouseFocusReason, Qt::TabFocusReason}) {
    for (int id : kReadingOrder) {
      Control(id == 1000 ? 1063 : 1000)->setFocus(reason);
      QCoreApplication::processEvents();
      const QImage without = around(id);
      Control(id)->setFocus(reason);
      QCoreApplication::processEvents();
      ASSERT_TRUE(Control(id)->hasFocus()) << id;
      EXPECT_NE(around(id), without) << id << " focus reason " << reason;
    }
  }
}

TEST_F(GuiTest, OptionsAndCommandsHaveTooltips) {
  Open();
  for (int id : kReadingOrder) {
    EXPECT_FALSE(Control(id)->toolTip().isEmpty()) << id;
  }
}

TEST_F(GuiTest, InformationWindowMenuSavesTheLogAsShown) {
  Open();
  SetInfoClock([] { return LocalTime(2024, 1, 2, 3, 4, 5); });
  AppendInfoLine(*dlg_, Msg::kReadChecksumStarted);
  AppendInfoText(*dlg_, {Msg::kImageChecksum, {"12 34 "}});
  const std::string path = files_.path() + "/日志.txt";
  QuilletPromToolDlg::OperatorResponders scripted;
  scripted.chooseSaveFile = [path] { return path; };
  dlg_->SetOperatorResponders(scripted);

  std::unique_ptr<QMenu> menu(dlg_->CreateInfoMenu());
  QAction* save = nullptr;
  QStringList texts;
  for (QAction* a : menu->actions()) {
    texts << a->text();
    if (a->text() == QStringLiteral("日志另存为…")) save = a;
  }
  ASSERT_NE(save, nullptr) << texts.join(QLatin1Char('|')).toStdString();
  // The edit's own entries stay, in Chinese.
  EXPECT_TRUE(texts.filter(QStringLiteral("复制")).size() == 1) << texts.join('|').toStdString();
  save->trigger();

  QFile file(QString::fromStdString(path));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll().toStdString(),
            "2024-01-02 03:04:05正在读取校验和...\n  APP校验和：12 34 \n");
}

}  // namespace
