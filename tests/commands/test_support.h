// Helpers shared by the command tests and the end-to-end tests: an independent CRC,
// checksum digits as the operator sees them, deterministic file content, and the fixed
// clock of the log lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// CRC-16 poly 0x1021, init 0, MSB first, written out bit by bit here so that expected
// checksums never come from the code under test.
inline uint16_t ReferenceCrc(const uint8_t* bytes, size_t length) {
  uint16_t reg = 0;
  for (size_t i = 0; i < length; ++i) {
    reg ^= static_cast<uint16_t>(bytes[i] << 8);
    for (int bit = 0; bit < 8; ++bit)
      reg = static_cast<uint16_t>((reg & 0x8000) ? (reg << 1) ^ 0x1021 : reg << 1);
  }
  return reg;
}

// "9D D6 " for 0x9DD6.
inline std::string CrcDigits(uint16_t crc) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (int shift : {12, 8, 4, 0}) {
    s += kHex[(crc >> shift) & 0xF];
    if (shift == 8 || shift == 0) s += ' ';
  }
  return s;
}

// Deterministic, non-repeating-looking content for image files.
inline std::vector<uint8_t> PatternBytes(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = 0x9E3779B9u ^ seed;
  for (auto& b : bytes) {
    x = x * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(x >> 24);
  }
  return bytes;
}

inline std::vector<uint8_t> Bytes(const uint8_t* p, size_t n) {
  return {p, p + n};
}

// The log clock of the tests: every line is stamped "2024-01-02 03:04:05".
inline constexpr const char* kTestStamp = "2024-01-02 03:04:05";
inline std::time_t TestStampTime() {
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 3;
  t.tm_min = 4;
  t.tm_sec = 5;
  t.tm_isdst = -1;
  return std::mktime(&t);
}
