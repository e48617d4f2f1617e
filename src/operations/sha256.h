// SHA-256 (FIPS 180-4) of the image bytes, for the production record: it names exactly what
// was sent, where the 16-bit checksum the programmer uses cannot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
 public:
  Sha256();
  void Update(const uint8_t* data, size_t length);
  // The digest; the object is spent afterwards.
  std::array<uint8_t, 32> Finish();

 private:
  void Block(const uint8_t* block);

  uint32_t state_[8];
  uint8_t buffer_[64];
  size_t buffered_ = 0;
  uint64_t totalBytes_ = 0;
};

// The digest of length bytes as 64 lower-case hex digits, as sha256sum prints it.
std::string Sha256Hex(const uint8_t* data, size_t length);
