// Bit-by-bit CRCs written from their definitions, independent of the table-driven code
// under test: FCS-16 of RFC 1662 and CRC-16/XMODEM.
#pragma once

#include <cstddef>
#include <cstdint>

inline uint16_t ReferenceFcs16(const uint8_t* bytes, size_t length) {
  uint16_t reg = 0xFFFF;
  for (size_t i = 0; i < length; ++i) {
    reg ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 1) ? (reg >> 1) ^ 0x8408 : reg >> 1;
  }
  return static_cast<uint16_t>(~reg);
}

inline uint16_t ReferenceXmodem(const uint8_t* bytes, size_t length) {
  uint32_t reg = 0;
  for (size_t i = 0; i < length; ++i) {
    reg ^= static_cast<uint32_t>(bytes[i]) << 8;
    for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x8000) ? (reg << 1) ^ 0x1021 : reg << 1;
    reg &= 0xFFFF;
  }
  return static_cast<uint16_t>(reg);
}
