// Finds Chinese characters and full-width punctuation in UTF-8 text: what an English run
// must never show.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The first CJK character (ideographs, CJK and full-width punctuation) of text, as UTF-8;
// empty when there is none.
inline std::string FirstCjk(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (i + n > text.size()) n = 1;
    uint32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    const bool cjk = (cp >= 0x2E80 && cp <= 0x9FFF) ||  // radicals, punctuation, kana, ideographs
                     (cp >= 0xF900 && cp <= 0xFAFF) ||  // compatibility ideographs
                     (cp >= 0xFE30 && cp <= 0xFE4F) ||  // compatibility forms
                     (cp >= 0xFF00 && cp <= 0xFFEF) ||  // full-width forms ("！", "：")
                     (cp >= 0x20000 && cp <= 0x3FFFF);  // supplementary ideographs
    if (cjk) return std::string(text.substr(i, n));
    i += n;
  }
  return {};
}

inline bool HasCjk(std::string_view text) {
  return !FirstCjk(text).empty();
}
