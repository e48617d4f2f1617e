// The window's own texts as the Qt dialog uses them (the table is window/window_texts.h).
#pragma once

#include <QString>

#include "window/window_texts.h"

// The text in the window's language. Placeholders %1, %2 are filled with QString::arg.
QString Tr(UiText id);

// The tooltip of a main-dialog control, empty for none.
QString ToolTipFor(int controlId);
