// Hexadecimal digit pairs of HEX text, shared by the loader and the inspection so both
// read a record's bytes the same way.
#pragma once

#include <array>
#include <cstdint>

namespace hex_digits {

inline constexpr uint8_t kBadDigit = 0x10;

constexpr std::array<uint8_t, 256> MakeNibbleTable() {
  std::array<uint8_t, 256> table{};
  for (auto& v : table) v = kBadDigit;
  for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) table[c] = static_cast<uint8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<uint8_t>(c - 'a' + 10);
  return table;
}

inline constexpr std::array<uint8_t, 256> kNibble = MakeNibbleTable();

// The byte written as two hex digits at p, or -1 when either is not a hex digit.
inline int HexPair(const char* p) {
  const uint8_t hi = kNibble[static_cast<uint8_t>(p[0])];
  const uint8_t lo = kNibble[static_cast<uint8_t>(p[1])];
  return ((hi | lo) & kBadDigit) ? -1 : (hi << 4) | lo;
}

}  // namespace hex_digits
