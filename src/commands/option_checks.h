// Validation of the typed offline options: the programming count (edit 1039, decimal,
// at most seven digits) and the rolling code (edits 1044 and 1046, eight hexadecimal
// digits each). Each runs its tests in a fixed order on a copy without spaces; a refusal
// shows one message box and clears the option's check box. The checks write nothing else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class DialogSurface;

struct RollingCode {
  uint32_t start = 0;
  uint32_t step = 0;
};

std::optional<uint32_t> CheckProgramCount(DialogSurface& dlg, const std::string& countText);
std::optional<RollingCode> CheckRollingCode(DialogSurface& dlg, const std::string& startText,
                                            const std::string& stepText);
