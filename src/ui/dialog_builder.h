// Builds the widgets of a dialog from its template: maps dialog units to pixels from the
// metrics of the dialog's font, creates one widget per control, tags each with its
// resource id (property "rid") and hands back the controls by id.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <unordered_map>

#include "ui/dialog_template.h"

class QAbstractButton;
class QDialog;
class QFontMetrics;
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

// Gives dialog its caption, font, fixed client size and window buttons, and builds the
// controls as its children, in template order (which is also the tab order).
ControlMap BuildDialog(QDialog& dialog, const DialogTemplate& tmpl);

// The resource id a built widget carries, kNoControlId for none.
int ControlId(const QWidget* widget);

// Sets a button's caption (kept whole in its property "caption"); a multi-line button
// shows it wrapped to its width.
void SetButtonCaption(QAbstractButton& button, const QString& caption);

// A button caption broken into lines at blanks so that each line fits width pixels; a
// word wider than that keeps a line of its own, whole.
QString WrapCaption(const QString& caption, const QFontMetrics& metrics, int width);
