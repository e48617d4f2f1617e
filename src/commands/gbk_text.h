// Text in the code page of the programmer's home platform, GBK (code page 936). The
// programmer receives file names in it, and the typed options are measured in its bytes:
// a character outside ASCII is two bytes there, whatever it takes in UTF-8.
//
// One implementation per platform: gbk_text_posix.cpp (iconv), and a Windows one built on
// the system's own code page conversion.
#pragma once

#include <string>
#include <string_view>

// The GBK bytes of UTF-8 text. ASCII stays as it is. A character that has no GBK form
// becomes one '?', as does every byte that is not part of a valid UTF-8 character (file
// names on POSIX systems are arbitrary bytes).
std::string Utf8ToGbk(std::string_view utf8);
