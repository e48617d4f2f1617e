#include "ui/dialog_builder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStringList>
#include <QStyle>
#include <QVBoxLayout>
#include <optional>
#include <vector>

#include "core/texts.h"
#include "window/screen_fit.h"

namespace {

// A caption of a template, in the language the dialog is shown in.
QString Caption(const char* documented) {
  return QString::fromStdString(CaptionText(documented));
}

bool Has(uint32_t style, uint32_t flag) {
  return (style & flag) != 0;
}

// Rounds like the platform's MulDiv: to the nearest, halves away from zero.
int MulDivRound(int value, int numerator, int denominator) {
  long long product = static_cast<long long>(value) * numerator;
  long long half = denominator / 2;
  return static_cast<int>(product >= 0 ? (product + half) / denominator
                                       : (product - half) / denominator);
}

// A style whose fixed sizes (check box indicators, spacings, scroll bars, button
// margins) shrink with the font of a dialog made smaller to fit its screen. Without it a
// smaller font leaves the indicators at full size, and they crowd out the captions the
// dialog units were measured for.
class ScaledStyle : public QProxyStyle {
 public:
  explicit ScaledStyle(qreal factor) : factor_(factor) {}

  int pixelMetric(PixelMetric metric, const QStyleOption* option,
                  const QWidget* widget) const override {
    const int base = QProxyStyle::pixelMetric(metric, option, widget);
    switch (metric) {
      case PM_IndicatorWidth:
      case PM_IndicatorHeight:
      case PM_ExclusiveIndicatorWidth:
      case PM_ExclusiveIndicatorHeight:
      case PM_CheckBoxLabelSpacing:
      case PM_RadioButtonLabelSpacing:
      case PM_ButtonMargin:
      case PM_ScrollBarExtent:
      case PM_ScrollBarSliderMin:
      case PM_LayoutHorizontalSpacing:
      case PM_LayoutVerticalSpacing:
        return base <= 0 ? base : std::max(1, qRound(base * factor_));
      default:
        return base;
    }
  }

 private:
  qreal factor_;
};

QWidget* MakeButton(const ControlTemplate& c, const QRect& rect, QWidget& dialog, QStyle* scaled) {
  const QString caption = Caption(c.caption);
  QAbstractButton* button = nullptr;
  int textWidth = rect.width();
  if (c.kind == ControlKind::kAutoCheckBox) {
    auto* box = new QCheckBox(&dialog);
    if (scaled != nullptr) box->setStyle(scaled);
    QStyle* style = box->style();
    textWidth -= style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, box) +
                 style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, box);
    button = box;
  } else {
    auto* push = new QPushButton(&dialog);
    push->setDefault(c.kind == ControlKind::kDefPushButton);
    textWidth -= 8;  // the button's frame and margins
    button = push;
  }
  if (Has(c.style, cs::kMultiline)) button->setProperty("wrapWidth", textWidth);
  SetButtonCaption(*button, caption);
  return button;
}

QWidget* MakeStatic(const ControlTemplate& c, QWidget& dialog) {
  auto* label = new QLabel(&dialog);
  label->setTextFormat(Qt::PlainText);
  label->setText(Caption(c.caption));
  Qt::Alignment vertical = Has(c.style, cs::kCenterImage) ? Qt::AlignVCenter : Qt::AlignTop;
  label->setAlignment(Qt::AlignLeft | vertical);
  if (Has(c.style, cs::kBorder)) {
    label->setFrameShape(QFrame::Box);
    label->setLineWidth(1);
    label->setIndent(2);
  }
  return label;
}

QWidget* MakeEdit(const ControlTemplate& c, QWidget& dialog) {
  if (Has(c.style, cs::kMultiline)) {
    auto* edit = new QPlainTextEdit(&dialog);
    edit->setReadOnly(Has(c.style, cs::kReadOnly));
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit->setUndoRedoEnabled(false);
    edit->setVerticalScrollBarPolicy(Has(c.style, cs::kVScroll) ? Qt::ScrollBarAlwaysOn
                                                                : Qt::ScrollBarAlwaysOff);
    edit->setHorizontalScrollBarPolicy(Has(c.style, cs::kHScroll) ? Qt::ScrollBarAlwaysOn
                                                                  : Qt::ScrollBarAlwaysOff);
    if (!Has(c.style, cs::kBorder)) edit->setFrameShape(QFrame::NoFrame);
    return edit;
  }
  auto* edit = new QLineEdit(&dialog);
  edit->setReadOnly(Has(c.style, cs::kReadOnly));
  edit->setFrame(Has(c.style, cs::kBorder));
  return edit;
}

QWidget* MakeControl(const ControlTemplate& c, const QRect& rect, QWidget& dialog, QStyle* scaled) {
  switch (c.kind) {
    case ControlKind::kPushButton:
    case ControlKind::kDefPushButton:
    case ControlKind::kAutoCheckBox:
      return MakeButton(c, rect, dialog, scaled);
    case ControlKind::kStatic:
      return MakeStatic(c, dialog);
    case ControlKind::kIcon: {
      auto* icon = new QLabel(&dialog);
      icon->setObjectName(QStringLiteral("icon"));
      icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      return icon;
    }
    case ControlKind::kEdit:
      return MakeEdit(c, dialog);
    case ControlKind::kGroupBox: {
      auto* group = new QGroupBox(Caption(c.caption), &dialog);
      // A plain etched frame whose top line runs through the middle of the title, so the
      // frame fills the template rectangle the way the captions were placed for.
      group->setStyleSheet(QStringLiteral(
          "QGroupBox { border: 1px solid palette(mid); margin-top: 0.5em; }"
          "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 2px; }"));
      return group;
    }
    case ControlKind::kComboBox: {
      auto* combo = new QComboBox(&dialog);
      combo->setEditable(!Has(c.style, cs::kDropDownList));
      return combo;
    }
    case ControlKind::kProgressBar: {
      auto* bar = new QProgressBar(&dialog);
      bar->setRange(0, 100);
      bar->setValue(0);
      bar->setTextVisible(false);
      return bar;
    }
  }
  return nullptr;
}

QSize ClientSize(const DialogUnits& units, const DialogTemplate& tmpl) {
  return QSize(units.ToPixelsX(tmpl.width), units.ToPixelsY(tmpl.height));
}

// The template's font, made smaller in half-point steps until the dialog fits (the search
// is the window layer's); false when even the smallest legible size does not (the font is
// then that size).
bool ShrinkToFit(QFont& font, const DialogTemplate& tmpl, const ScreenFit& fit) {
  // Legibility is a matter of device pixels: at twice the scale a font may have half as
  // many logical pixels.
  auto at = [&font](int halfPoints) {
    QFont sized = font;
    sized.setPointSizeF(halfPoints / 2.0);
    return sized;
  };
  auto legible = [&fit](const QFont& f) {
    return QFontInfo(f).pixelSize() * fit.devicePixelRatio >= fit.minDevicePixelFont;
  };
  const int design = qRound(font.pointSizeF() * 2);
  int smallest = design;
  while (smallest > 2 && legible(at(smallest - 1))) --smallest;
  const std::optional<int> fitting = LargestFittingFont(
      design, smallest, {fit.available.width(), fit.available.height()}, [&](int halfPoints) {
        const QSize size = ClientSize(MeasureDialogUnits(at(halfPoints)), tmpl);
        return PixelSize{size.width(), size.height()};
      });
  font = at(fitting.value_or(smallest));
  return fitting.has_value();
}

void BuildControl(const ControlTemplate& c, const DialogUnits& units, QWidget& page, QStyle* scaled,
                  ControlMap& controls, std::vector<QWidget*>& groups) {
  const QRect rect = units.ToPixels(c.x, c.y, c.width, c.height);
  QWidget* widget = MakeControl(c, rect, page, scaled);
  if (scaled != nullptr) {
    // A widget's style does not pass to its children (scroll bars, a combo's parts).
    widget->setStyle(scaled);
    for (QWidget* part : widget->findChildren<QWidget*>()) part->setStyle(scaled);
  }
  widget->setProperty("rid", c.id);
  if (c.kind == ControlKind::kComboBox) {
    // The template height includes the dropped-down list; the closed box keeps the
    // height the style gives it.
    widget->setGeometry(rect.x(), rect.y(), rect.width(),
                        std::min(rect.height(), widget->sizeHint().height()));
  } else {
    widget->setGeometry(rect);
  }
  if (c.kind == ControlKind::kGroupBox) groups.push_back(widget);
  if (c.id != kNoControlId) controls[c.id] = widget;
}

}  // namespace

ScreenFit FitForScreen(const QScreen* screen) {
  ScreenFit fit;
  if (screen == nullptr) screen = QGuiApplication::screenAt(QCursor::pos());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return fit;
  // The frame is the window manager's and unknown before the window is shown: leave room
  // for a title bar and borders of the usual size.
  constexpr int kFrameWidth = 8;
  constexpr int kFrameHeight = 40;
  const QSize area = screen->availableGeometry().size();
  fit.available =
      QSize(std::max(1, area.width() - kFrameWidth), std::max(1, area.height() - kFrameHeight));
  fit.devicePixelRatio = screen->devicePixelRatio();
  return fit;
}

int DialogUnits::ToPixelsX(int du) const {
  return MulDivRound(du, baseX, 4);
}
int DialogUnits::ToPixelsY(int du) const {
  return MulDivRound(du, baseY, 8);
}

QRect DialogUnits::ToPixels(int x, int y, int width, int height) const {
  return QRect(ToPixelsX(x), ToPixelsY(y), ToPixelsX(width), ToPixelsY(height));
}

QFont DialogFont(const DialogTemplate& tmpl) {
  const QString face = QString::fromUtf8(tmpl.fontFace);
  QFont font(face, tmpl.fontPoints);
  // The templates name Windows faces. Where they are missing, prefer a font that covers
  // the Chinese captions over whatever fontconfig would substitute for an unknown name.
  QStringList families{face};
  if (face == QString::fromUtf8(kChineseDialogFace))
    families << "SimSun"
             << "NSimSun";
  if (face == QStringLiteral("MS Shell Dlg"))
    families << "MS Shell Dlg 2"
             << "Tahoma";
  families << "WenQuanYi Micro Hei"
           << "Noto Sans CJK SC"
           << "Source Han Sans SC"
           << "Droid Sans Fallback";
  font.setFamilies(families);
  return font;
}

DialogUnits MeasureDialogUnits(const QFont& font) {
  // The platform's definition: the width of the 52 Latin letters over 52, rounded, and
  // the full character height.
  QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  DialogUnits units;
  units.baseX = std::max(1, (letters / 26 + 1) / 2);
  units.baseY = std::max(1, metrics.height());
  return units;
}

QString WrapCaption(const QString& caption, const QFontMetrics& metrics, int width) {
  const QStringList words = caption.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  QStringList lines;
  QString line;
  for (const QString& word : words) {
    const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
    if (line.isEmpty() || metrics.horizontalAdvance(candidate) <= width) {
      line = candidate;
    } else {
      lines << line;
      line = word;
    }
  }
  if (!line.isEmpty()) lines << line;
  return lines.join(QLatin1Char('\n'));
}

void SetButtonCaption(QAbstractButton& button, const QString& caption) {
  button.setProperty("caption", caption);
  const QVariant wrapWidth = button.property("wrapWidth");
  button.setText(wrapWidth.isValid() ? WrapCaption(caption, button.fontMetrics(), wrapWidth.toInt())
                                     : caption);
}

int ControlId(const QWidget* widget) {
  QVariant id = widget ? widget->property("rid") : QVariant();
  return id.isValid() ? id.toInt() : kNoControlId;
}

ControlMap BuildDialog(QDialog& dialog, const DialogTemplate& tmpl, const BuildOptions& options) {
  dialog.setWindowTitle(Caption(tmpl.caption));
  const QFont natural = DialogFont(tmpl);
  QFont font = natural;
  const bool fits = ShrinkToFit(font, tmpl, options.fit);
  dialog.setFont(font);
  QStyle* scaled = nullptr;
  const int naturalPixels = QFontInfo(natural).pixelSize();
  const int fontPixels = QFontInfo(font).pixelSize();
  if (fontPixels < naturalPixels && naturalPixels > 0) {
    scaled = new ScaledStyle(qreal(fontPixels) / naturalPixels);
    scaled->setParent(&dialog);
  }
  const DialogUnits units = MeasureDialogUnits(dialog.font());
  const QSize client = ClientSize(units, tmpl);

  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
  if (tmpl.style & ds::kCaption) flags |= Qt::WindowTitleHint;
  if (tmpl.style & ds::kSysMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (tmpl.style & ds::kMinimizeBox) flags |= Qt::WindowMinimizeButtonHint;
  dialog.setWindowFlags(flags);

  QWidget* page = &dialog;
  if (fits) {
    dialog.setFixedSize(client);
  } else {
    auto* scroll = new QScrollArea(&dialog);
    scroll->setObjectName(QStringLiteral("dialogScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    page = new QWidget;
    page->setObjectName(QStringLiteral("dialogPage"));
    page->setFixedSize(client);
    scroll->setWidget(page);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);
    dialog.setFixedSize(client.boundedTo(options.fit.available));
  }

  ControlMap controls;
  std::vector<QWidget*> groups;
  for (const ControlTemplate& c : tmpl.controls)
    BuildControl(c, units, *page, scaled, controls, groups);
  for (const ControlTemplate& c : options.extras)
    BuildControl(c, units, *page, scaled, controls, groups);
  // Group boxes only frame their neighbours: keep them beneath every other control so
  // that they never take a click meant for a control they enclose.
  for (auto it = groups.rbegin(); it != groups.rend(); ++it) (*it)->lower();
  return controls;
}
