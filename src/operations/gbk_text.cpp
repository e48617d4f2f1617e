// The walk over UTF-8 that every platform shares: ASCII is copied, each well-formed
// character goes to the platform's converter one at a time, and every ill-formed
// sequence becomes one '?' (the converters only ever see whole characters).
#include <algorithm>
#include <cstddef>

#include "operations/gbk_text.h"

namespace {

bool IsContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The bytes at p (n of them, n > 0) that make one unit: the whole character when it is
// well-formed UTF-8 (*whole set), else the longest start of one that could still have
// become a character (at least one byte), as Unicode recommends for replacing ill-formed
// sequences.
size_t Utf8Unit(const unsigned char* p, size_t n, bool* whole) {
  *whole = false;
  const unsigned char c = p[0];
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    if (c == 0xE0) low = 0xA0;   // no overlong forms
    if (c == 0xED) high = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 1;
  }
  if (n < 2 || p[1] < low || p[1] > high) return 1;
  size_t i = 2;
  while (i < length && i < n && IsContinuation(p[i])) ++i;
  *whole = i == length;
  return i;
}

}  // namespace

std::string Utf8ToGbk(std::string_view utf8) {
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) == 0; }))
    return std::string(utf8);
  GbkConverter converter;
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t n = utf8.size();
  while (n > 0) {
    if (p[0] < 0x80) {
      out += static_cast<char>(p[0]);
      ++p;
      --n;
      continue;
    }
    bool whole = false;
    const size_t length = Utf8Unit(p, n, &whole);
    const std::string gbk =
        whole ? converter.Convert(std::string_view(reinterpret_cast<const char*>(p), length))
              : std::string();
    out += gbk.empty() ? std::string("?") : gbk;
    p += length;
    n -= length;
  }
  return out;
}
