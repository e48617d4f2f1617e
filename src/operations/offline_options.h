// The typed offline options checked as the dialog checks its edits: the programming count
// (decimal, at most seven digits) and the rolling code (start and step, eight hexadecimal
// digits each). Each runs its tests in a fixed order on the text's GBK bytes without
// spaces and answers the value, or the id of the message that refuses it. Nothing is shown.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/texts.h"

struct RollingCode {
  uint32_t start = 0;
  uint32_t step = 0;
};

// A typed option's verdict: its value, or the refusal's message id.
template <class T>
struct OptionVerdict {
  std::optional<T> value;
  std::optional<Msg> refusal;
  bool accepted() const { return value.has_value(); }
};

OptionVerdict<uint32_t> ParseProgramCount(const std::string& countText);
OptionVerdict<RollingCode> ParseRollingCode(const std::string& startText,
                                            const std::string& stepText);
