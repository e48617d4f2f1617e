// Catalogue texts as the Qt dialog uses them (core/texts.h, window/window_texts.h).
#pragma once

#include <QString>

#include "core/texts.h"

// The text in the window's language, values filled in one pass.
QString Tr(const Message& text);

// The tooltip of a main-dialog control, empty for none.
QString ToolTipFor(int controlId);
