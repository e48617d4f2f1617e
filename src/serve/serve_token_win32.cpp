// The token file on Windows: made with a protected access list of its own, as the signing
// keys are: its owner and Administrators full access, the computer's users (who share the
// station folder and its ledger, station_folder_win32.cpp) read access, nobody else any.
#include <windows.h>
// After windows.h: access lists and the security descriptor's string form.
#include <aclapi.h>
#include <sddl.h>

#include "cli/this_account_win32.h"
#include "core/utf16_win32.h"
#include "serve/serve_token_file.h"

namespace {

// Whether the file's access list lets Everyone, anonymous or any signed-in account read
// it (with it they could start chips from afar); no list at all lets everybody.
bool OpenToEveryAccount(const std::wstring& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;  // the read that follows tells what is wrong
  bool open = dacl == nullptr;
  for (DWORD k = 0; !open && k < dacl->AceCount; ++k) {
    void* entry = nullptr;
    if (!GetAce(dacl, k, &entry)) continue;
    const auto* header = static_cast<ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    const ACCESS_MASK reads = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
    if ((allowed->Mask & reads) == 0) continue;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    open = IsWellKnownSid(sid, WinWorldSid) || IsWellKnownSid(sid, WinAnonymousSid) ||
           IsWellKnownSid(sid, WinAuthenticatedUserSid);
  }
  LocalFree(descriptor);
  return open;
}

}  // namespace

std::string ReadTokenFile(const std::string& path, std::string& text) {
  const std::wstring wide = Utf8ToWide(path);
  const HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return "--token-file " + path + ": " + WindowsErrorText(GetLastError());
  if (OpenToEveryAccount(wide)) {
    CloseHandle(h);
    return "--token-file " + path +
           " is open to every user of this computer (take Everyone's and Authenticated "
           "Users' access away)";
  }
  char buffer[256];
  DWORD n = 0;
  while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    if (text.size() > 4096) {
      CloseHandle(h);
      return "--token-file " + path + ": cannot be read";
    }
    text.append(buffer, n);
  }
  CloseHandle(h);
  return {};
}

std::string WriteNewTokenFile(const std::string& path, const std::string& /*stationFolder*/,
                              const std::string& line) {
  const std::wstring account = ThisAccountSid();
  if (account.empty()) return "--token-file " + path + ": the account of this process is not known";
  // P: protected, nothing inherited. FA full access, FR read; BA Administrators, BU Users.
  const std::wstring sddl = L"D:P(A;;FA;;;" + account + L")(A;;FA;;;BA)(A;;FR;;;BU)";
  SECURITY_ATTRIBUTES security{};
  security.nLength = sizeof security;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          sddl.c_str(), SDDL_REVISION_1, &security.lpSecurityDescriptor, nullptr))
    return "--token-file " + path + ": " + WindowsErrorText(GetLastError());
  const std::wstring wide = Utf8ToWide(path);
  const HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD created = GetLastError();
  LocalFree(security.lpSecurityDescriptor);
  if (h == INVALID_HANDLE_VALUE)
    // Another server made it first: read that one.
    return created == ERROR_FILE_EXISTS ? std::string()
                                        : "--token-file " + path + ": " + WindowsErrorText(created);
  DWORD written = 0;
  bool ok = WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) &&
            written == line.size() && FlushFileBuffers(h);
  const std::string why = ok ? "" : WindowsErrorText(GetLastError());
  ok = CloseHandle(h) && ok;
  if (!ok) {
    DeleteFileW(wide.c_str());
    return "--token-file " + path + ": " + (why.empty() ? "cannot be written" : why);
  }
  return {};
}

bool TokenFileExists(const std::string& path) {
  return GetFileAttributesW(Utf8ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}
