// Text in the code page of the programmer's home platform, GBK (code page 936). The
// programmer receives file names in it, and the typed options are measured in its bytes:
// a character outside ASCII is two bytes there, whatever it takes in UTF-8.
//
// gbk_text.cpp walks the text; the conversion of one character is the platform's:
// gbk_text_posix.cpp (iconv), gbk_text_win32.cpp (the system's code page 936).
#pragma once

#include <string>
#include <string_view>

// The GBK bytes of UTF-8 text. ASCII stays as it is. A character that has no GBK form
// becomes one '?', as does every byte that is not part of a valid UTF-8 character (file
// names on POSIX systems are arbitrary bytes).
std::string Utf8ToGbk(std::string_view utf8);

// One character at a time, for Utf8ToGbk (one file per platform).
class GbkConverter {
 public:
  GbkConverter();
  ~GbkConverter();
  GbkConverter(const GbkConverter&) = delete;
  GbkConverter& operator=(const GbkConverter&) = delete;
  // The GBK bytes of one well-formed UTF-8 character; empty when it has no GBK form.
  std::string Convert(std::string_view character);

 private:
  void* handle_ = nullptr;
};
