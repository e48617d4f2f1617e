#include "operations/offline_options.h"

#include <algorithm>

#include "operations/gbk_text.h"

namespace {

constexpr size_t kCountDigits = 7;
constexpr size_t kRollingDigits = 8;

// The typed text as the checks see it: its GBK bytes (so that a character outside ASCII
// counts two bytes, as on the programmer's home platform), without spaces. A space is
// never part of a GBK double-byte character, so removing it after the conversion is the
// same as before.
std::string GbkWithoutSpaces(const std::string& text) {
  std::string copy = Utf8ToGbk(text);
  copy.erase(std::remove(copy.begin(), copy.end(), ' '), copy.end());
  return copy;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool IsHexText(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return HexValue(c) >= 0; });
}

// Eight digits, most significant first.
uint32_t ParseHex32(const std::string& digits) {
  uint32_t value = 0;
  for (char c : digits) value = (value << 4) | static_cast<uint32_t>(HexValue(c));
  return value;
}

}  // namespace

OptionVerdict<uint32_t> ParseProgramCount(const std::string& countText) {
  const std::string digits = GbkWithoutSpaces(countText);
  if (digits.empty()) return {std::nullopt, Msg::kCountEmpty};
  if (digits.size() > kCountDigits) return {std::nullopt, Msg::kCountTooLarge};
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return {std::nullopt, Msg::kCountInvalid};
  uint32_t value = 0;
  for (char c : digits) value = value * 10 + static_cast<uint32_t>(c - '0');
  return {value, std::nullopt};
}

OptionVerdict<RollingCode> ParseRollingCode(const std::string& startText,
                                            const std::string& stepText) {
  const std::string start = GbkWithoutSpaces(startText);
  const std::string step = GbkWithoutSpaces(stepText);
  if (start.empty() || step.empty()) return {std::nullopt, Msg::kRollingEmpty};
  if (start.size() > kRollingDigits || step.size() > kRollingDigits)
    return {std::nullopt, Msg::kRollingTooLong};
  if (start.size() < kRollingDigits || step.size() < kRollingDigits)
    return {std::nullopt, Msg::kRollingTooShort};
  if (!IsHexText(start) || !IsHexText(step)) return {std::nullopt, Msg::kRollingInvalid};
  return {RollingCode{ParseHex32(start), ParseHex32(step)}, std::nullopt};
}
