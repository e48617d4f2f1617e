// The window in English: captions of every dialog, message boxes and the information
// window show no Chinese character, and the log keeps the lines as shown.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include "core/texts.h"
#include "gui_fixture.h"
#include "support/cjk.h"
#include "support/shown_text_id.h"
#include "ui/dialog_builder.h"
#include "ui/dialog_template.h"
#include "ui/qt_translations.h"
#include "ui/ui_texts.h"

namespace {

// Every text a built dialog shows: title, captions, group titles, labels.
std::vector<std::string> ShownTexts(const QWidget& dialog) {
  std::vector<std::string> texts = {dialog.windowTitle().toStdString()};
  for (const QWidget* w : dialog.findChildren<QWidget*>()) {
    if (auto* b = qobject_cast<const QAbstractButton*>(w)) texts.push_back(b->text().toStdString());
    if (auto* l = qobject_cast<const QLabel*>(w)) texts.push_back(l->text().toStdString());
    if (auto* g = qobject_cast<const QGroupBox*>(w)) texts.push_back(g->title().toStdString());
  }
  return texts;
}

class LanguageGuiTest : public GuiTest {
 protected:
  void TearDown() override {
    GuiTest::TearDown();
    SetLanguage(Language::kChinese);
    InstallQtTranslations(*qApp, Language::kChinese);
  }
};

TEST_F(LanguageGuiTest, EveryDialogIsBuiltWithEnglishCaptions) {
  for (int id : {rid::kMainDialog, rid::kPairDialog, rid::kAboutDialog}) {
    SCOPED_TRACE(id);
    SetLanguage(Language::kChinese);
    QDialog chinese;
    const ControlMap zhControls = BuildDialog(chinese, *FindDialogTemplate(id));
    SetLanguage(Language::kEnglish);
    QDialog english;
    const ControlMap controls = BuildDialog(english, *FindDialogTemplate(id));
    const std::vector<std::string> zh = ShownTexts(chinese), en = ShownTexts(english);
    ASSERT_EQ(en.size(), zh.size());
    for (size_t i = 0; i < en.size(); ++i) {
      EXPECT_EQ(FirstCjk(en[i]), "") << en[i];
      // Same control, same catalogue entry: the English caption is the Chinese one's.
      EXPECT_EQ(IdOfShownText(en[i]), IdOfShownText(zh[i])) << zh[i] << " / " << en[i];
    }
    // The layout does not change with the language.
    for (const auto& [control, widget] : controls)
      EXPECT_EQ(widget->geometry(), zhControls.at(control)->geometry()) << control;
  }
  SetLanguage(Language::kEnglish);
  QDialog main;
  const ControlMap m = BuildDialog(main, *FindDialogTemplate(rid::kMainDialog));
  EXPECT_EQ(main.windowTitle(), QStringLiteral("Qarvel Pro_1.1.1(2022-09-21)"));
  EXPECT_EQ(
      IdOfShownText(qobject_cast<QPushButton*>(m.at(rid::kOnlineProgram))->text().toStdString()),
      "caption_online_program");
}

TEST_F(LanguageGuiTest, BoxesAndLogLinesReachTheOperatorInEnglish) {
  SetLanguage(Language::kEnglish);
  Open();
  Click(rid::kOnlineProgram);  // no image loaded: refused with a box
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(FirstCjk(boxes()[0]), "") << boxes()[0];
  EXPECT_EQ(IdOfShownText(boxes()[0]), "no_image");

  Chips()->setCurrentIndex(2);
  Click(rid::kReadChecksum);
  ASSERT_TRUE(WaitUntil([&] {
    return IsIdle() && !LabelText(rid::kChecksumLabel).isEmpty() &&
           IdOfShownText(LabelText(rid::kChecksumLabel).toStdString()) == "checksum";
  }));
  EXPECT_EQ(FirstCjk(LabelText(rid::kChecksumLabel).toStdString()), "");
  ASSERT_TRUE(WaitUntil([&] { return ShownLog() == KeptLog(); }));
  const std::string log = ShownLog();
  EXPECT_EQ(FirstCjk(log), "") << log;
  EXPECT_NE(log.find('\n'), std::string::npos) << log;
  EXPECT_EQ(IdOfShownLogLine(log.substr(0, log.find('\n'))), "read_checksum_started") << log;
}

// The window's own additions (status line, questions, chooser titles, tooltips) follow the
// language too; in Chinese they are Chinese.
TEST_F(LanguageGuiTest, TheWindowsOwnTextsAndTooltipsFollowTheLanguage) {
  for (Language language : {Language::kEnglish, Language::kChinese}) {
    SetLanguage(language);
    for (int i = static_cast<int>(Msg::kCloseQuestion); i < static_cast<int>(Msg::kTipChipList);
         ++i) {
      const std::string text = Tr(static_cast<Msg>(i)).toStdString();
      EXPECT_FALSE(text.empty()) << i;
      if (language == Language::kEnglish) {
        EXPECT_EQ(FirstCjk(text), "") << text;
      }
    }
    int tips = 0;
    for (int id = rid::kChipList; id <= 1070; ++id) {
      const std::string tip = ToolTipFor(id).toStdString();
      if (tip.empty()) continue;
      ++tips;
      EXPECT_EQ(FirstCjk(tip).empty(), language == Language::kEnglish) << id << ": " << tip;
    }
    EXPECT_GT(tips, 20);
  }
  EXPECT_EQ(FirstCjk(Tr(Msg::kCloseQuestion).toStdString()), "操");
}

}  // namespace

// Qt's own texts follow the chosen language: a real box's button reads English in English
// and Chinese in Chinese (Qt's translations, as the Qt packages install them).
TEST_F(LanguageGuiTest, QtsOwnButtonsFollowTheLanguage) {
  for (const Language language : {Language::kEnglish, Language::kChinese}) {
    SCOPED_TRACE(language == Language::kEnglish ? "English" : "Chinese");
    SetLanguage(language);
    ASSERT_TRUE(InstallQtTranslations(*qApp, language));
    Open(Timing{}, /*realBoxes=*/true);
    QString okText, boxText;
    WhenModal([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      if (box == nullptr) return false;
      okText = box->button(QMessageBox::Ok)->text();
      boxText = box->text();
      box->button(QMessageBox::Ok)->click();
      return true;
    });
    Click(rid::kOnlineProgram);  // no image loaded: refused with a box
    if (language == Language::kEnglish) {
      EXPECT_EQ(okText.remove(QLatin1Char('&')), QStringLiteral("OK"));
      EXPECT_EQ(FirstCjk(boxText.toStdString()), "") << boxText.toStdString();
    } else {
      EXPECT_EQ(okText, QStringLiteral("确定"));
    }
    dlg_.reset();  // stops the session before the next language opens another
  }
}
