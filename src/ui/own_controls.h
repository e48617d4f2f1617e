// Controls of the window's own, added to template 102 by both toolkits' builders.
#pragma once

#include "ui/dialog_template.h"

// Resource id of the connection status line under the progress bar.
inline constexpr int kStatusLineId = 0x7F01;

// Placed like the template's controls: the status line runs under the progress bar,
// across the dialog, in the strip the template leaves free below its lowest controls
// (which end at 363), so no documented control gives up room.
inline constexpr ControlTemplate kOwnControls[] = {
    {kStatusLineId, ControlKind::kStatic, "", 12, 368, 416, 10, cs::kNoPrefix},
};
