// Files dropped on the main dialog: the load button with that file chosen, with all of
// its checks and texts; on the BOOT/APP area with the pair ticked, the pair dialog with
// the file as BOOT or APP.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include "gui_fixture.h"
#include "ui/file_dialog_window.h"

namespace {

class DropTest : public GuiTest {
 protected:
  // Drags the files over the dialog and drops them at `at` (dialog coordinates); false
  // when the window refused the drag.
  bool Drop(const std::vector<std::string>& paths, QPoint at) {
    QMimeData mime;
    QList<QUrl> urls;
    for (const std::string& p : paths) urls << QUrl::fromLocalFile(QString::fromStdString(p));
    mime.setUrls(urls);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dlg_.get(), &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(dlg_.get(), &drop);
    QCoreApplication::processEvents();  // the drop is handled once it has returned
    return drop.isAccepted();
  }

  QPoint OnInfoWindow() { return Control(rid::kInfoWindow)->geometry().center(); }
  QPoint OnPairArea() {
    QWidget* load = Control(rid::kLoadPair);
    return load->mapTo(dlg_.get(), load->rect().center());
  }

  const std::string hex_ = files_.Write("abc.hex", ":03000000616263D4\r\n:00000001FF\r\n");
};

TEST_F(DropTest, AFileOnTheWindowIsLoadedLikeTheLoadButton) {
  Open();
  Chips()->setCurrentIndex(2);  // TQ3K7001
  ASSERT_TRUE(Drop({hex_}, OnInfoWindow()));
  EXPECT_EQ(EditText(rid::kFirmwarePath).toStdString(), hex_);
  EXPECT_EQ(LabelText(rid::kChecksumLabel), QStringLiteral("校验和：9D D6 "));
  EXPECT_TRUE(LogHas("  APP校验和：9D D6 \r\n"));
  EXPECT_TRUE(filters_.empty());  // no chooser was shown
  EXPECT_TRUE(boxes().empty());
}

TEST_F(DropTest, RefusalsAreTheLoadButtonsOrSayWhy) {
  const std::string text = files_.Write("notes.txt", "hello");
  const std::string bin = files_.Write("abc.bin", "abc");
  struct Case {
    const char* name;
    std::vector<std::string> files;
    bool busy;
    std::string box;
  };
  const Case cases[] = {
      {"a kind the loader does not know", {text}, false, "文件类型不支持！！！\r\n"},
      {"while an operation runs", {hex_}, true, "程序正在执行，请稍等！"},
      {"two files at once", {hex_, bin}, false, "请一次只拖入一个文件。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    if (c.busy) {
      Sim().SetResponseDelayMicros(3000000);
      Click(rid::kReadChecksum);
      ASSERT_FALSE(IsIdle());
    }
    EXPECT_TRUE(Drop(c.files, OnInfoWindow()));
    EXPECT_EQ(boxes(), std::vector<std::string>{c.box});
    if (c.busy) {
      EXPECT_TRUE(EditText(rid::kFirmwarePath).isEmpty());
    }
    dlg_.reset();
    boxes_.clear();
    ResetProcessState();
  }
}

TEST_F(DropTest, OnlyLocalFilesAreTaken) {
  Open();
  QMimeData words;
  words.setText(QStringLiteral("abc.hex"));
  QDragEnterEvent enter(OnInfoWindow(), Qt::CopyAction, &words, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(dlg_.get(), &enter);
  EXPECT_FALSE(enter.isAccepted());
  EXPECT_FALSE(Drop({}, OnInfoWindow()));
  // No control takes a dropped path as text: the window as a whole gets every drop.
  EXPECT_TRUE(dlg_->acceptDrops());
  for (int id : {rid::kFirmwarePath, rid::kBootPath, rid::kAppPath, rid::kCountEdit})
    EXPECT_FALSE(Control(id)->acceptDrops()) << id;
}

TEST_F(DropTest, OnThePairAreaAsksBootOrApp) {
  Open();
  Chips()->setCurrentIndex(2);
  const std::string boot = files_.Write("boot.bin", std::string(100, '\x11'));

  // Without the pair ticked, the area is just part of the window: the chip image loads.
  ASSERT_TRUE(Drop({hex_}, OnPairArea()));
  EXPECT_TRUE(asks().empty());
  EXPECT_EQ(EditText(rid::kFirmwarePath).toStdString(), hex_);

  Click(rid::kSourcePair);
  ASSERT_TRUE(Checked(rid::kSourcePair));
  askPick_ = "取消";
  ASSERT_TRUE(Drop({boot}, OnPairArea()));
  ASSERT_EQ(asks().size(), 1u);
  EXPECT_EQ(asks()[0].buttons, (std::vector<std::string>{"BOOT文件", "APP文件", "取消"}));
  EXPECT_NE(asks()[0].text.find("boot.bin"), std::string::npos) << asks()[0].text;
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // BOOT: the pair dialog opens with the file loaded as its BOOT file; the operator goes
  // on from there (here: cancels).
  askPick_ = "BOOT";
  QString bootShown, appShown;
  WhenModal([&](QWidget* w) {
    auto* pair = qobject_cast<FileDialogWindow*>(w);
    if (pair == nullptr) return false;
    bootShown = qobject_cast<QLineEdit*>(pair->Control(rid::kPairBootEdit))->text();
    if (bootShown.isEmpty()) return false;  // the load runs once the dialog is up
    appShown = qobject_cast<QLineEdit*>(pair->Control(rid::kPairAppEdit))->text();
    qobject_cast<QAbstractButton*>(pair->Control(rid::kCancel))->click();
    return true;
  });
  ASSERT_TRUE(Drop({boot}, OnPairArea()));
  ASSERT_TRUE(WaitUntil([&] { return !bootShown.isEmpty(); }));
  EXPECT_EQ(bootShown.toStdString(), boot);
  EXPECT_TRUE(appShown.isEmpty());
  EXPECT_EQ(g_bootPath, boot);
  EXPECT_TRUE(boxes().empty());
  EXPECT_TRUE(filters_.empty());
}

}  // namespace
