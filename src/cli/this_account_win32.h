// The account this process runs as, for the access lists of the files only it and the
// station's users may read (the signing keys, the station server's token).
#pragma once

#include <windows.h>
// After windows.h: the security descriptor's string form.
#include <sddl.h>

#include <string>

// The string form of its SID (S-1-5-21-...); empty if not known.
inline std::wstring ThisAccountSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::wstring sid;
  std::string buffer(size, '\0');
  if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    wchar_t* text = nullptr;
    if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
      sid = text;
      LocalFree(text);
    }
  }
  CloseHandle(token);
  return sid;
}
