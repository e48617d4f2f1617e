// The tooltips of the main dialog's controls, for both toolkits. The texts themselves are
// catalogue texts (core/texts.h); this names the one each control shows.
#pragma once

#include <optional>

#include "core/texts.h"

// The tooltip of a main-dialog control, nullopt for none.
std::optional<Msg> ToolTipOf(int controlId);
