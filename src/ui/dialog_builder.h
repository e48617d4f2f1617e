// Builds the widgets of a dialog from its template: maps dialog units to pixels from the
// metrics of the dialog's font, creates one widget per control, tags each with its
// resource id (property "rid") and hands back the controls by id.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>
#include <span>
#include <unordered_map>

#include "ui/dialog_template.h"

class QAbstractButton;
class QDialog;
class QFontMetrics;
class QScreen;
class QWidget;

// Dialog base units of a font: four horizontal dialog units are baseX pixels, eight
// vertical ones baseY pixels.
struct DialogUnits {
  int baseX = 1;
  int baseY = 1;

  int ToPixelsX(int du) const;
  int ToPixelsY(int du) const;
  QRect ToPixels(int x, int y, int width, int height) const;
};

// The template's font: its face when installed, else a CJK font fontconfig offers.
QFont DialogFont(const DialogTemplate& tmpl);

// Base units from a font: the average width of the Latin letters, and the character
// height.
DialogUnits MeasureDialogUnits(const QFont& font);

// Controls with a resource id, by id (controls without one are built but not listed).
using ControlMap = std::unordered_map<int, QWidget*>;

// Where a dialog must fit, and how small its text may become to fit there.
struct ScreenFit {
  QSize available;               // logical pixels for the client area; invalid: no limit
  qreal devicePixelRatio = 1.0;  // of the screen the dialog opens on
  int minDevicePixelFont = 11;   // smallest legible character size, device pixels
};

// The client area a dialog opening now may take: the available part of the screen under
// the mouse pointer, less an allowance for the window frame.
ScreenFit FitForScreen(const QScreen* screen);

struct BuildOptions {
  ScreenFit fit;
  std::span<const ControlTemplate> extras;  // controls of our own, built after the template's
};

// Gives dialog its caption, font, fixed client size and window buttons, and builds the
// controls in template order, then the extras.
//
// A dialog keeps its dialog-unit layout everywhere. When it would not fit the available
// area, its font (and with it every dialog unit) is made smaller until it fits, so every
// control stays in view at once; only when even the smallest legible font does not fit,
// the controls sit on a page inside a scroll area (objectName "dialogScroll") that the
// dialog's fixed size shows part of.
ControlMap BuildDialog(QDialog& dialog, const DialogTemplate& tmpl,
                       const BuildOptions& options = {});

// The resource id a built widget carries, kNoControlId for none.
int ControlId(const QWidget* widget);

// Sets a button's caption (kept whole in its property "caption"); a multi-line button
// shows it wrapped to its width.
void SetButtonCaption(QAbstractButton& button, const QString& caption);

// A button caption broken into lines at blanks so that each line fits width pixels; a
// word wider than that keeps a line of its own, whole.
QString WrapCaption(const QString& caption, const QFontMetrics& metrics, int width);
