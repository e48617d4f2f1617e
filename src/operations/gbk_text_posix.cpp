// GBK through the C library's iconv, opened once per conversion: conversions are rare (a
// command, a ticked box) and mostly ASCII, which never reaches the converter.
#include <iconv.h>

#include "operations/gbk_text.h"

GbkConverter::GbkConverter() {
  const iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd != reinterpret_cast<iconv_t>(-1)) handle_ = cd;
}

GbkConverter::~GbkConverter() {
  if (handle_ != nullptr) iconv_close(static_cast<iconv_t>(handle_));
}

std::string GbkConverter::Convert(std::string_view character) {
  // Without a converter only ASCII has a known form.
  if (handle_ == nullptr) return {};
  char buffer[8];
  char* in = const_cast<char*>(character.data());  // iconv's signature; nothing is written
  size_t inLeft = character.size();
  char* to = buffer;
  size_t toLeft = sizeof buffer;
  if (iconv(static_cast<iconv_t>(handle_), &in, &inLeft, &to, &toLeft) == static_cast<size_t>(-1) ||
      inLeft != 0) {
    iconv(static_cast<iconv_t>(handle_), nullptr, nullptr, nullptr, nullptr);  // reset
    return {};
  }
  return std::string(buffer, static_cast<size_t>(to - buffer));
}
