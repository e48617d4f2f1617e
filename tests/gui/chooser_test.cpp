// Qt's own dialogs as the operator meets them: the file chooser (title per purpose,
// documented filter names, Chinese buttons, the folder of the last chosen file, kept
// across runs) and the upgrade confirmation naming its file.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <filesystem>

#include "core/texts.h"
#include "gui_fixture.h"
#include "ui/file_dialog_window.h"

namespace {

struct SeenChooser {
  QString title;
  QString folder;
  QStringList filters;
  QString cancelText;
};

class ChooserTest : public GuiTest {
 protected:
  // A folder of its own for each case, with a file in it.
  std::string FileIn(const std::string& folder, const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(files_.path() + "/" + folder);
    return files_.Write(folder + "/" + name, bytes);
  }

  // The chooser answers with the pushed choices; message boxes stay real.
  void ScriptChooserOnly() {
    QuilletPromToolDlg::OperatorResponders scripted;
    scripted.chooseFile = [this](const std::string&) {
      FileChoice c = choices_.front();
      choices_.erase(choices_.begin());
      return c;
    };
    dlg_->SetOperatorResponders(scripted);
  }

  // The next real file chooser: what it shows, then path is chosen in it.
  void AnswerChooser(SeenChooser& seen, const std::string& path) {
    WhenModal([&seen, path](QWidget* w) {
      auto* chooser = qobject_cast<QFileDialog*>(w);
      if (chooser == nullptr) return false;
      seen.title = chooser->windowTitle();
      seen.folder = chooser->directory().absolutePath();
      if (auto* types = chooser->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
        for (int i = 0; i < types->count(); ++i) seen.filters << types->itemText(i);
      }
      if (auto* box = chooser->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
        if (QPushButton* cancel = box->button(QDialogButtonBox::Cancel))
          seen.cancelText = cancel->text();
      }
      chooser->selectFile(QString::fromStdString(path));
      static_cast<QDialog*>(chooser)->accept();  // as the Open button does
      return true;
    });
  }
};

TEST_F(ChooserTest, TitleFiltersAndButtonsPerPurpose) {
  Open(Timing{}, /*realBoxes=*/true);
  Chips()->setCurrentIndex(2);  // TQ3K7001: takes a pair
  const std::string chip = FileIn("chip", "abc.hex", ":03000000616263D4\r\n:00000001FF\r\n");
  const std::string boot = FileIn("pair", "boot.bin", std::string(100, '\x11'));
  const std::string app = FileIn("pair", "app.bin", std::string(200, '\x22'));
  const std::string programmer = FileIn("programmer", "fw.bin", std::string(4096, '\x33'));
  const QStringList hexFirst = {"HEX文件(*.hex)", "BIN文件(*.bin)", "所有文件(*.*)"};
  const QStringList binFirst = {"BIN文件(*.bin)", "HEX文件(*.hex)", "所有文件(*.*)"};

  SeenChooser chipSeen;
  AnswerChooser(chipSeen, chip);
  Click(rid::kLoadFirmware);
  EXPECT_EQ(chipSeen.title, QStringLiteral("选择MCU固件文件"));
  EXPECT_EQ(chipSeen.filters, hexFirst);
  EXPECT_EQ(chipSeen.cancelText, QStringLiteral("取消"));
  EXPECT_EQ(EditText(rid::kFirmwarePath).toStdString(), chip);
  EXPECT_EQ(LabelText(rid::kChecksumLabel), QStringLiteral("校验和：9D D6 "));

  // The pair dialog's two buttons, each with its own title.
  Click(rid::kSourcePair);
  SeenChooser bootSeen, appSeen;
  WhenModal([&](QWidget* w) {
    auto* pair = qobject_cast<FileDialogWindow*>(w);
    if (pair == nullptr) return false;
    AnswerChooser(bootSeen, boot);
    qobject_cast<QAbstractButton*>(pair->Control(rid::kPairBootLoad))->click();
    AnswerChooser(appSeen, app);
    qobject_cast<QAbstractButton*>(pair->Control(rid::kPairAppLoad))->click();
    qobject_cast<QAbstractButton*>(pair->Control(rid::kCancel))->click();
    return true;
  });
  Click(rid::kLoadPair);
  EXPECT_EQ(bootSeen.title, QStringLiteral("选择BOOT文件"));
  EXPECT_EQ(appSeen.title, QStringLiteral("选择APP文件"));
  EXPECT_EQ(bootSeen.filters, hexFirst);

  SeenChooser upgradeSeen;
  AnswerChooser(upgradeSeen, programmer);
  WhenModal([](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box == nullptr) return false;
    box->button(QMessageBox::Cancel)->click();
    return true;
  });
  Click(rid::kFirmwareUpgrade);
  EXPECT_EQ(upgradeSeen.title, QStringLiteral("选择烧录器固件升级文件"));
  EXPECT_EQ(upgradeSeen.filters, binFirst);
}

TEST_F(ChooserTest, OpensWhereTheLastFileWasChosenAlsoInTheNextRun) {
  Open(Timing{}, /*realBoxes=*/true);
  Chips()->setCurrentIndex(2);
  const std::string first = FileIn("固件 一", "abc.bin", "abc");
  const std::string second = FileIn("其他", "def.bin", "def");

  SeenChooser seen;
  AnswerChooser(seen, first);
  Click(rid::kLoadFirmware);
  AnswerChooser(seen, second);
  Click(rid::kLoadFirmware);
  EXPECT_EQ(seen.folder.toStdString(), files_.path() + "/固件 一");

  // The next run: a new window, and the settings file on disk names the folder.
  dlg_.reset();
  ResetProcessState();
  Open(Timing{}, /*realBoxes=*/true);
  AnswerChooser(seen, first);
  Click(rid::kLoadFirmware);
  EXPECT_EQ(seen.folder.toStdString(), files_.path() + "/其他");
  // Where the Linux dialog has always kept it.
  const QString file =
      qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/qarvel/QuilletPromTool.conf");
  QFile stored(file);
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly)) << file.toStdString();
  EXPECT_TRUE(QString::fromUtf8(stored.readAll()).contains(QStringLiteral("固件 一")));
}

TEST_F(ChooserTest, UpgradeConfirmationNamesTheFileAndItsSize) {
  Open(Timing{}, /*realBoxes=*/true);
  const std::string programmer = FileIn("programmer", "fw-2.bin", std::string(4096, '\x5A'));
  PushChoice(programmer);
  ScriptChooserOnly();

  QString text;
  QStringList buttons;
  WhenModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box == nullptr) return false;
    text = box->text();
    for (QAbstractButton* b : box->buttons()) buttons << b->text();
    box->button(QMessageBox::Cancel)->click();
    return true;
  });
  Click(rid::kFirmwareUpgrade);
  // The question as documented, then the file line.
  const QStringList lines = text.split(QLatin1Char('\n'));
  ASSERT_GE(lines.size(), 3) << text.toStdString();
  EXPECT_EQ(lines[0], QStringLiteral("请确认是否要进行烧录器固件升级！！！"));
  EXPECT_TRUE(text.contains(QString::fromStdString(programmer))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("4096 字节"))) << text.toStdString();
  buttons.sort();
  EXPECT_EQ(buttons, (QStringList{"取消", "确定"}));
  // Cancelled: nothing was sent.
  EXPECT_TRUE(IsIdle());
  EXPECT_EQ(Sim().ReceivedCount(), 0u);
}

// The file line is added to the documented question whatever language it is shown in.
TEST_F(ChooserTest, InEnglishTheUpgradeConfirmationNamesTheFileToo) {
  SetLanguage(Language::kEnglish);
  Open(Timing{}, /*realBoxes=*/true);
  PushChoice(FileIn("programmer", "fw-3.bin", std::string(2048, '\x5A')));
  ScriptChooserOnly();
  QString text;
  WhenModal([&](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box == nullptr) return false;
    text = box->text();
    box->button(QMessageBox::Cancel)->click();
    return true;
  });
  Click(rid::kFirmwareUpgrade);
  SetLanguage(Language::kChinese);
  EXPECT_TRUE(text.startsWith(QStringLiteral("Upgrade the programmer's firmware now?\n\n")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("fw-3.bin"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("2048 bytes"))) << text.toStdString();
}

}  // namespace
