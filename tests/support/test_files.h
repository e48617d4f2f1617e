// Small helpers for tests that need files and independent check values.
#pragma once

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.h"

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// CRC-16/XMODEM bit by bit, written here so that tests do not check the code against
// itself.
inline uint16_t ReferenceCrcXmodem(const uint8_t* p, size_t n) {
  uint16_t reg = 0;
  for (size_t i = 0; i < n; ++i) {
    reg ^= static_cast<uint16_t>(p[i] << 8);
    for (int b = 0; b < 8; ++b) reg = (reg & 0x8000) ? (reg << 1) ^ 0x1021 : reg << 1;
  }
  return reg;
}

// "9D D6 " for 0x9DD6.
inline std::string ChecksumDigits(uint16_t crc) {
  static const char* hex = "0123456789ABCDEF";
  std::string s;
  for (uint8_t b : {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)}) {
    s += hex[b >> 4];
    s += hex[b & 15];
    s += ' ';
  }
  return s;
}
