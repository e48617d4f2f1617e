// The window's own texts as the Qt dialog uses them (the table is ui_text_table.h).
#pragma once

#include <QString>

#include "ui/ui_text_table.h"

// The text in the window's language. Placeholders %1, %2 are filled with QString::arg.
QString Tr(UiText id);

// The tooltip of a main-dialog control, empty for none.
QString ToolTipFor(int controlId);
