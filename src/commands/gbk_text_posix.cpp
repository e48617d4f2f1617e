// Utf8ToGbk on iconv. The converter is opened per call: conversions are rare (a command,
// a ticked box) and mostly ASCII, which never reaches iconv.
#include <iconv.h>

#include <algorithm>
#include <cstddef>

#include "commands/gbk_text.h"

namespace {

bool IsContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// The bytes at p (n of them, n > 0) that one '?' stands for when they do not convert: the
// whole character when it is well-formed UTF-8, else the longest start of one that could
// still have become a character (at least one byte), as Unicode recommends for replacing
// ill-formed sequences.
size_t Utf8Unit(const unsigned char* p, size_t n) {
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
  return i;
}

// Without a converter only ASCII has a known form; every other character becomes '?'.
std::string AsciiOnly(std::string_view utf8) {
  std::string out;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t n = utf8.size();
  while (n > 0) {
    const size_t length = p[0] < 0x80 ? 1 : Utf8Unit(p, n);
    out += p[0] < 0x80 ? static_cast<char>(p[0]) : '?';
    p += length;
    n -= length;
  }
  return out;
}

}  // namespace

std::string Utf8ToGbk(std::string_view utf8) {
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return (c & 0x80) == 0; }))
    return std::string(utf8);
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return AsciiOnly(utf8);

  // No character grows: one UTF-8 byte gives one GBK byte, two to four give at most two,
  // and a '?' stands for at least one byte. So the output fits the input's size.
  std::string out(utf8.size(), '\0');
  char* in = const_cast<char*>(utf8.data());  // iconv's signature; the input is not written
  size_t inLeft = utf8.size();
  char* to = out.data();
  size_t toLeft = out.size();
  while (inLeft > 0) {
    if (iconv(cd, &in, &inLeft, &to, &toLeft) != static_cast<size_t>(-1)) break;
    if (toLeft == 0) break;  // cannot happen by the bound above; never write past it
    // A character without a GBK form (EILSEQ on a well-formed character), an ill-formed
    // sequence (EILSEQ), or a character cut short at the end (EINVAL): one '?' each.
    const size_t skip = Utf8Unit(reinterpret_cast<const unsigned char*>(in), inLeft);
    *to++ = '?';
    --toLeft;
    in += skip;
    inLeft -= skip;
  }
  iconv_close(cd);
  out.resize(static_cast<size_t>(to - out.data()));
  return out;
}
