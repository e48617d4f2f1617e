// UTF-8 (the program's texts and file names) to and from UTF-16 (the platform's wide
// interfaces), and the system's text for an error code, for the Windows builds only.
#pragma once

#include <windows.h>

#include <string>

inline std::wstring Utf8ToWide(const std::string& text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

inline std::string WideToUtf8(const wchar_t* text, int length = -1) {
  if (text == nullptr || length == 0) return {};
  if (length < 0) length = static_cast<int>(wcslen(text));
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text, length, narrow.data(), n, nullptr, nullptr);
  return narrow;
}

inline std::string WideToUtf8(const std::wstring& text) {
  return WideToUtf8(text.c_str(), static_cast<int>(text.size()));
}

// The system's description of an error code (GetLastError()), in UTF-8, without the
// line end and full stop it comes with; "error N" when the system has none.
inline std::string WindowsErrorText(DWORD error) {
  wchar_t* text = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = n ? WideToUtf8(text, static_cast<int>(n)) : std::string();
  if (text) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(error) : message;
}
