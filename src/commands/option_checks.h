// The dialog's checks of the typed offline options (edit 1039; edits 1044 and 1046), over
// the typed forms (operations/offline_options.h): a refusal shows its one message box and
// clears the option's check box. The checks write nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "operations/offline_options.h"

class DialogSurface;

std::optional<uint32_t> CheckProgramCount(DialogSurface& dlg, const std::string& countText);
std::optional<RollingCode> CheckRollingCode(DialogSurface& dlg, const std::string& startText,
                                            const std::string& stepText);
