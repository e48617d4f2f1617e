// File names travel through the program as UTF-8 on every platform. A std::filesystem::path
// made from a std::string reads it in the system's narrow encoding (on Windows the ANSI
// code page, which turns every byte of a Chinese name into a character of its own), so a
// path goes in and comes out as char8_t. On POSIX both ways copy the bytes as they are.
#pragma once

#include <filesystem>
#include <string>

inline std::filesystem::path PathFromUtf8(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string Utf8FromPath(const std::filesystem::path& path) {
  const std::u8string utf8 = path.u8string();
  return std::string(utf8.begin(), utf8.end());
}
