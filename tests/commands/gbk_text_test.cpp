// UTF-8 to GBK. The expected bytes were produced once with `iconv -f UTF-8 -t GBK` and
// with Python (bytes.decode("utf-8", "replace").encode("gbk", "replace")), which agree on
// every case here that both convert.
#include "operations/gbk_text.h"

#include <gtest/gtest.h>

#include <string>

TEST(Utf8ToGbk, ConvertsAndMarksWhatHasNoGbkForm) {
  const struct {
    const char* what;
    std::string utf8;
    std::string gbk;
  } cases[] = {
      {"empty", "", ""},
      {"ASCII unchanged", "fw_v2.bin", "fw_v2.bin"},
      {"Chinese file name", "固件.bin", "\xB9\xCC\xBC\xFE.bin"},
      {"ASCII then Chinese", "12345一", "12345\xD2\xBB"},
      {"full-width digits", "１２３", "\xA3\xB1\xA3\xB2\xA3\xB3"},
      {"two-byte UTF-8 character", "·", "\xA1\xA4"},
      {"Hangul has no GBK form", "a한b", "a?b"},
      {"a four-byte character has none either", "😀.bin", "?.bin"},
      {"a stray byte of no character", "a\xFF-", "a?-"},
      {"a lone continuation byte", "\x80-", "?-"},
      {"an overlong form: one ? per byte", "\xC0\xAF", "??"},
      {"a surrogate: one ? per byte", "\xED\xA0\x80", "???"},
      {"above U+10FFFF: one ? per byte", "\xF4\x90\x80\x80", "????"},
      {"a character cut short at the end", "一\xE4\xB8", "\xD2\xBB?"},
      {"a character cut short by ASCII", "\xE4\xB8-", "?-"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk) << c.what;
}
