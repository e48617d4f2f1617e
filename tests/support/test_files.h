// Small helpers for tests that need files and independent check values.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

// A temporary folder removed with everything in it when the object goes away.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/qarvel-test-XXXXXX";
    const char* made = mkdtemp(tmpl);
    path_ = made ? made : "/tmp";
  }
  ~TempDir() {
    if (path_ != "/tmp") std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const std::string p = path_ + "/" + name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  std::string WriteText(const std::string& name, const std::string& text) const {
    return Write(name, std::vector<uint8_t>(text.begin(), text.end()));
  }

 private:
  std::string path_;
};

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
