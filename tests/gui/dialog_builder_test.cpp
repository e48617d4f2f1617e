// The dialog templates as data and the builder that turns them into widgets.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <map>

#include "core/resource_ids.h"
#include "ui/dialog_builder.h"
#include "ui/dialog_template.h"
#include "ui/file_chooser.h"

namespace {

// A rectangle in dialog units, the way the templates state positions and sizes. ExpectedPixels
// turns it into the QRect that a built widget's geometry is compared with, so the tables below can
// quote template numbers whatever font is installed.
struct Rect {
  int x, y, w, h;
};

// Dialog units to pixels as the platform defines them, worked out here from the font.
QRect ExpectedPixels(const QFont& font, Rect du) {
  QFontMetrics m(font);
  // The horizontal base is the average letter width, taken over the 52 letters. Dividing by 26
  // gives twice that average, and adding 1 before halving rounds it. These are integer divisions
  // and must stay so: a width of 364 gives 14, then 15, then 7, not 7.5.
  const int letters =
      m.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  const double bx = (letters / 26 + 1) / 2;
  const double by = m.height();
  // Adding a half and truncating rounds halves up, but only for values that are not negative,
  // which holds for the coordinates used here.
  auto round = [](double v) { return static_cast<int>(v + 0.5); };
  // A horizontal unit is a quarter of the base width and a vertical one an eighth of the font
  // height. With bases 7 and 15, {27, 343, 87, 20} becomes x 47 (47.25), y 643 (643.125), width
  // 152 (152.25) and height 38 (37.5).
  return QRect(round(du.x * bx / 4), round(du.y * by / 8), round(du.w * bx / 4),
               round(du.h * by / 8));
}

TEST(DialogTemplates, CaptionsSizesAndFonts) {
  struct Case {
    int id;
    const char* caption;
    int w, h;
    const char* face;
    int points;
  };
  // Widths and heights are in dialog units, so this test needs no font metrics and builds no
  // widget.
  const Case cases[] = {
      {100, "关于 MerivanePROM开发工具", 170, 62, "宋体", 10},
      {102, "Qarvel Pro_1.1.1(2022-09-21)", 440, 386, "宋体", 10},
      {156, "Dialog", 241, 106, "MS Shell Dlg", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const DialogTemplate* t = FindDialogTemplate(c.id);
    // The lines below dereference the result, so a missing template has to end the test here.
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->caption, c.caption);
    EXPECT_EQ(t->width, c.w);
    EXPECT_EQ(t->height, c.h);
    EXPECT_STREQ(t->fontFace, c.face);
    EXPECT_EQ(t->fontPoints, c.points);
  }
  // An id without a template gives null rather than some default. The other tests dereference the
  // lookup unchecked and so rely on 100, 102 and 156 being present.
  EXPECT_EQ(FindDialogTemplate(153), nullptr);
  EXPECT_STREQ(FindStringResource(101), "&About QuilletPromTool...");
}

TEST(DialogBuilder, MainDialogControlsSitWhereTheTemplateSaysWithTheirIds) {
  QDialog dialog;
  const ControlMap controls = BuildDialog(dialog, *FindDialogTemplate(102));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Qarvel Pro_1.1.1(2022-09-21)"));
  // The expectation is worked out from the font the dialog has after the build, because the pixel
  // size follows from that font. Reading it any earlier could measure a different one.
  EXPECT_EQ(dialog.size(), ExpectedPixels(dialog.font(), {0, 0, 440, 386}).size());
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());  // fixed frame
  EXPECT_TRUE(dialog.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(dialog.windowFlags() & Qt::WindowCloseButtonHint);

  struct Case {
    int id;
    Rect du;
  };
  const Case cases[] = {
      {2, {27, 343, 87, 20}},     {1001, {145, 123, 273, 199}}, {1017, {141, 348, 262, 14}},
      {1050, {350, 326, 62, 16}}, {1057, {355, 20, 73, 83}},    {1061, {146, 66, 44, 23}},
      {1067, {246, 81, 97, 16}},  {1049, {406, 351, 18, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Checked before at(), which would throw on a missing id instead of reporting which control is
    // absent.
    ASSERT_TRUE(controls.count(c.id));
    EXPECT_EQ(controls.at(c.id)->geometry(), ExpectedPixels(dialog.font(), c.du));
    // The way back from widget to id must agree with the map's key.
    EXPECT_EQ(ControlId(controls.at(c.id)), c.id);
  }

  // Every id the logic addresses in the main dialog is there, as the right kind.
  const int buttons[] = {1, 2, 1030, 1031, 1036, 1047, 1048, 1051, 1057, 1058, 1059, 1062};
  for (int id : buttons) {
    if (id == 1) continue;  // the main dialog has no OK
    SCOPED_TRACE(id);
    // The cast gives null for a widget of another class, so this checks the kind of control as
    // well as its presence.
    EXPECT_NE(qobject_cast<QPushButton*>(controls.at(id)), nullptr);
  }
  for (int id : {1038, 1041, 1052, 1053, 1061, 1063, 1064}) {
    SCOPED_TRACE(id);
    EXPECT_NE(qobject_cast<QCheckBox*>(controls.at(id)), nullptr);
  }
  for (int id : {1023, 1039, 1044, 1046, 1060, 1067}) {
    SCOPED_TRACE(id);
    EXPECT_NE(qobject_cast<QLineEdit*>(controls.at(id)), nullptr);
  }
  EXPECT_TRUE(qobject_cast<QPushButton*>(controls.at(2))->isDefault());
  EXPECT_NE(qobject_cast<QComboBox*>(controls.at(1000)), nullptr);
  EXPECT_NE(qobject_cast<QProgressBar*>(controls.at(1017)), nullptr);
  auto* info = qobject_cast<QPlainTextEdit*>(controls.at(1001));
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->isReadOnly());
  EXPECT_EQ(info->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(info->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(info->lineWrapMode(), QPlainTextEdit::NoWrap);
  auto* checksum = qobject_cast<QLabel*>(controls.at(1050));
  EXPECT_EQ(checksum->text(), QStringLiteral("校验和:0"));
  EXPECT_NE(checksum->frameShape(), QFrame::NoFrame);
  EXPECT_TRUE(checksum->alignment() & Qt::AlignVCenter);
  EXPECT_EQ(qobject_cast<QLabel*>(controls.at(1049))->text(), QStringLiteral("0%"));

  // Eight group boxes (four without an id) frame the controls but never take a click
  // meant for one of them.
  int groups = 0;
  // Counted among the dialog's direct children and not in the map, since boxes without an id have
  // no key to be found under.
  for (QWidget* w : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (w->inherits("QGroupBox")) ++groups;
  }
  EXPECT_EQ(groups, 8);
  for (const auto& [id, widget] : controls) {
    if (widget->inherits("QGroupBox")) continue;
    // Geometry is relative to the parent, which here is the dialog itself, so the centre can go
    // straight to childAt. That returns the topmost child at the point: a group box stacked above
    // a control would be returned in its place.
    QWidget* hit = dialog.childAt(widget->geometry().center());
    ASSERT_NE(hit, nullptr) << id;
    // A compound widget may answer with an inner part, such as the viewport of the text field, so
    // a descendant counts as a hit too.
    EXPECT_TRUE(hit == widget || widget->isAncestorOf(hit)) << id;
  }
}

TEST(DialogBuilder, MultiLineCaptionsKeepTheirTextAndBreakAtBlanks) {
  QDialog dialog;
  const ControlMap controls = BuildDialog(dialog, *FindDialogTemplate(102));
  auto* pair = qobject_cast<QAbstractButton*>(controls.at(1061));
  // The property keeps the caption as the template has it, with both blanks, while the button's
  // text has the whole run of blanks replaced by one line break.
  EXPECT_EQ(pair->property("caption").toString(), QStringLiteral("BOOT文件  APP文件"));
  EXPECT_EQ(pair->text(), QStringLiteral("BOOT文件\nAPP文件"));
  auto* automatic = qobject_cast<QAbstractButton*>(controls.at(1052));
  EXPECT_EQ(automatic->text(), QStringLiteral("自动离线烧录使能"));

  QFontMetrics m(dialog.font());
  // One pixel more than the text needs, so it stays on one line. Taking 2 off leaves it one pixel
  // short and forces the break at the blank.
  const int wide = m.horizontalAdvance(QStringLiteral("aaa bbb")) + 1;
  EXPECT_EQ(WrapCaption(QStringLiteral("aaa bbb"), m, wide), QStringLiteral("aaa bbb"));
  EXPECT_EQ(WrapCaption(QStringLiteral("aaa bbb"), m, wide - 2), QStringLiteral("aaa\nbbb"));
  // A word wider than the limit is not split: even with 1 pixel the only break is at the blank.
  EXPECT_EQ(WrapCaption(QStringLiteral("aaaaaaaa b"), m, 1), QStringLiteral("aaaaaaaa\nb"));
  EXPECT_EQ(WrapCaption(QString(), m, 10), QString());
}

TEST(DialogBuilder, PairAndAboutDialogs) {
  QDialog pair;
  const ControlMap p = BuildDialog(pair, *FindDialogTemplate(156));
  EXPECT_EQ(pair.windowTitle(), QStringLiteral("Dialog"));
  EXPECT_EQ(pair.size(), ExpectedPixels(pair.font(), {0, 0, 241, 106}).size());
  EXPECT_EQ(qobject_cast<QPushButton*>(p.at(1065))->text(), QStringLiteral("载入"));
  EXPECT_EQ(qobject_cast<QPushButton*>(p.at(1066))->text(), QStringLiteral("载入"));
  EXPECT_TRUE(qobject_cast<QPushButton*>(p.at(1))->isDefault());
  EXPECT_EQ(qobject_cast<QPushButton*>(p.at(1))->text(), QStringLiteral("确定"));
  EXPECT_EQ(qobject_cast<QPushButton*>(p.at(2))->text(), QStringLiteral("取消"));
  EXPECT_EQ(p.at(1023)->geometry(), ExpectedPixels(pair.font(), {126, 25, 93, 14}));
  EXPECT_EQ(p.at(1060)->geometry(), ExpectedPixels(pair.font(), {127, 47, 93, 14}));
  QStringList labels;
  // The captions are looked up by text among all labels, so their order and ids don't matter.
  for (QLabel* l : pair.findChildren<QLabel*>()) labels << l->text();
  EXPECT_TRUE(labels.contains(QStringLiteral("boot文件：")));
  EXPECT_TRUE(labels.contains(QStringLiteral("APP文件：")));

  QDialog about;
  const ControlMap a = BuildDialog(about, *FindDialogTemplate(100));
  EXPECT_EQ(about.windowTitle(), QStringLiteral("关于 MerivanePROM开发工具"));
  EXPECT_FALSE(about.windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(qobject_cast<QPushButton*>(a.at(1))->text(), QStringLiteral("OK"));
  // Only the OK button is in the map; the rest of this dialog can't be reached by id.
  EXPECT_EQ(a.size(), 1u);
}

// Every control of the main dialog, where its template puts it in the dialog's units.
void ExpectTemplateLayout(const QDialog& dialog, const ControlMap& controls) {
  const DialogTemplate& tmpl = *FindDialogTemplate(102);
  for (const ControlTemplate& c : tmpl.controls) {
    // Controls without an id can't be looked up in the map, and combo boxes are left out, so their
    // geometry is not covered by this check.
    if (c.id == kNoControlId || c.kind == ControlKind::kComboBox) continue;
    SCOPED_TRACE(c.id);
    // Uses the dialog's current font, so the same check holds for the natural, the shrunken and
    // the scrolled layout.
    EXPECT_EQ(controls.at(c.id)->geometry(),
              ExpectedPixels(dialog.font(), {c.x, c.y, c.width, c.height}));
  }
}

// The width a check box's indicator, spacing and longest caption line take.
int CheckBoxNeeds(const QCheckBox& box) {
  int text = 0;
  for (const QString& line : box.text().split(QLatin1Char('\n')))
    text = std::max(text, box.fontMetrics().horizontalAdvance(line));
  // With an indicator of 13, a spacing of 6 and a longest line of 80 the box needs 99 pixels; in a
  // box 90 wide the caption overflows by 9. The box is passed along so that a style set on it can
  // answer with its own sizes.
  return box.style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &box) +
         box.style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, &box) + text;
}

TEST(DialogBuilder, AScreenTooSmallShrinksTheLayoutWhole) {
  QDialog natural;
  const ControlMap naturalControls = BuildDialog(natural, *FindDialogTemplate(102));
  // How far each check box caption already runs past its box at the template's own size
  // (the template was laid out for another font).
  std::map<int, int> naturalOverflow;
  for (const auto& [id, w] : naturalControls) {
    if (auto* box = qobject_cast<QCheckBox*>(w))
      naturalOverflow[id] = std::max(0, CheckBoxNeeds(*box) - box->width());
  }

  // 1280x1024 at twice the scale, and 1920x1080 at 150 % and 200 %, less a window frame.
  struct Case {
    const char* name;
    QSize available;
    qreal ratio;
  };
  // Sizes are in logical pixels, the screen divided by its scale: 1280x1024 at 200 % is 640x512,
  // and less 8 and 40 for the frame that leaves 632x472.
  const Case cases[] = {
      {"200 % of 1280x1024", QSize(640 - 8, 512 - 40), 2.0},
      {"150 % of 1920x1080", QSize(1280 - 8, 720 - 40), 1.5},
      {"200 % of 1920x1080", QSize(960 - 8, 540 - 40), 2.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDialog dialog;
    BuildOptions options;
    options.fit.available = c.available;
    options.fit.devicePixelRatio = c.ratio;
    const ControlMap controls = BuildDialog(dialog, *FindDialogTemplate(102), options);
    EXPECT_LE(dialog.width(), c.available.width());
    EXPECT_LE(dialog.height(), c.available.height());
    // Shrinking the font has to be enough here; the scroll area is the fallback for still smaller
    // screens.
    EXPECT_EQ(dialog.findChild<QWidget*>(QStringLiteral("dialogScroll")), nullptr);
    EXPECT_LT(dialog.font().pointSizeF(), natural.font().pointSizeF());
    // Legible on the screen's own pixels.
    EXPECT_GE(QFontInfo(dialog.font()).pixelSize() * c.ratio, 11);
    ExpectTemplateLayout(dialog, controls);
    for (const auto& [id, w] : controls) {
      EXPECT_TRUE(dialog.rect().contains(w->geometry())) << id;
      // The style's own sizes (indicator, spacing) shrink too: no check box caption is
      // more crowded than at the template's size.
      if (auto* box = qobject_cast<QCheckBox*>(w)) {
        // The left side is negative when there is room to spare, and the natural overflow is never
        // below 0. A caption that fitted must therefore still fit, and one that ran 5 pixels over
        // may do so by 5 at most.
        EXPECT_LE(CheckBoxNeeds(*box) - box->width(), naturalOverflow[id]) << id;
      }
    }
  }

  // Room enough: the layout keeps its font.
  QDialog roomy;
  BuildOptions options;
  options.fit.available = QSize(4000, 3000);
  BuildDialog(roomy, *FindDialogTemplate(102), options);
  EXPECT_EQ(roomy.font().pointSizeF(), natural.font().pointSizeF());
  EXPECT_EQ(roomy.size(), natural.size());
}

TEST(DialogBuilder, BelowTheSmallestLegibleFontTheDialogScrolls) {
  QDialog dialog;
  BuildOptions options;
  // Far too small for the whole template, so the font stops at its lower limit of 11 pixels and
  // scrolling has to cover the rest.
  options.fit.available = QSize(300, 200);
  options.fit.devicePixelRatio = 1.0;
  const ControlMap controls = BuildDialog(dialog, *FindDialogTemplate(102), options);
  EXPECT_LE(dialog.width(), 300);
  EXPECT_LE(dialog.height(), 200);
  EXPECT_GE(QFontInfo(dialog.font()).pixelSize(), 11);
  auto* scroll = dialog.findChild<QScrollArea*>(QStringLiteral("dialogScroll"));
  ASSERT_NE(scroll, nullptr);
  QWidget* page = scroll->widget();
  // The page keeps the full template size in the chosen font; only the dialog around it is cut
  // down to the screen.
  EXPECT_EQ(page->size(), ExpectedPixels(dialog.font(), {0, 0, 440, 386}).size());
  ExpectTemplateLayout(dialog, controls);
  for (const auto& [id, w] : controls) {
    // The controls are children of the page and not of the dialog, so their geometry is relative
    // to the page and scrolls with it.
    EXPECT_EQ(w->parentWidget(), page) << id;
    EXPECT_TRUE(page->rect().contains(w->geometry())) << id;
  }
}

TEST(DialogUnits, RoundLikeMulDiv) {
  // Base units of 7 by 15 pixels: x values are multiplied by 7 and divided by 4, y values
  // multiplied by 15 and divided by 8, and halves go up.
  const DialogUnits u{7, 15};
  EXPECT_EQ(u.ToPixelsX(440), 770);
  EXPECT_EQ(u.ToPixelsY(386), 724);  // 723.75
  EXPECT_EQ(u.ToPixelsX(2), 4);      // 3.5 rounds up
  EXPECT_EQ(u.ToPixelsX(3), 5);      // 5.25
  EXPECT_EQ(u.ToPixelsY(4), 8);      // 7.5
  EXPECT_EQ(u.ToPixels(4, 8, 0, 0), QRect(7, 15, 0, 0));
}

TEST(FileChooser, FilterPairsBecomeQtNameFilters) {
  // The label is kept whole and the pattern added in parentheses of its own, since Qt reads the
  // patterns from the last pair. The catch-all becomes a bare star, because *.* would ask for a
  // dot in the name.
  EXPECT_EQ(
      NameFiltersFromPairs("HEX文件(*.hex)|*.hex|BIN文件(*.bin)|*.bin|所有文件(*.*)|*.*|"),
      QStringList({QStringLiteral("HEX文件(*.hex) (*.hex)"),
                   QStringLiteral("BIN文件(*.bin) (*.bin)"), QStringLiteral("所有文件(*.*) (*)")}));
  // Semicolons between patterns become blanks, and an empty label ends the list, so the pair after
  // it is dropped.
  EXPECT_EQ(NameFiltersFromPairs("Images|*.hex;*.bin||ignored|*.x|"),
            QStringList({QStringLiteral("Images (*.hex *.bin)")}));
  EXPECT_TRUE(NameFiltersFromPairs("").isEmpty());

  const FileChoice c = MakeFileChoice(QStringLiteral("/tmp/固件/abc.hex"));
  EXPECT_TRUE(c.accepted);
  EXPECT_EQ(c.path, "/tmp/固件/abc.hex");
  EXPECT_EQ(c.fileName, "abc.hex");
}

}  // namespace
