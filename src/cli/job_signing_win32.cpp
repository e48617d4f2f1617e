// The station's key files on Windows: %ProgramData%\qarvel by default. Each file is made
// with a protected access list of its own, inheriting nothing from its folder: the secret
// key's grants its owner (the account that made it) and Administrators full access and no
// one else anything; the public key's grants the same and read access to everyone.
#include <windows.h>
// After windows.h: the security descriptor's string form.
#include <sddl.h>
#include <sodium.h>

#include <filesystem>
#include <system_error>

#include "cli/job_key_files.h"
#include "cli/job_signing.h"
#include "cli/this_account_win32.h"
#include "core/utf16_win32.h"
#include "core/utf8_path.h"
#include "ledger/station_folder.h"

std::string ReadKeyLine(const std::string& path, std::string& line) {
  const HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
      return path + ": no such key";
    return path + ": cannot be read by this account (" + WindowsErrorText(error) + ")";
  }
  char buffer[512];
  DWORD n = 0;
  while (line.size() <= 4096 && ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0)
    line.append(buffer, n);
  sodium_memzero(buffer, sizeof buffer);
  CloseHandle(h);
  if (const size_t end = line.find_first_of("\r\n"); end != std::string::npos) line.resize(end);
  return {};
}

std::string WriteNewKeyFile(const std::string& path, const std::string& text,
                            KeyFileAccess access) {
  const std::wstring account = ThisAccountSid();
  if (account.empty()) return path + ": the account of this process is not known";
  // P: protected, nothing inherited. FA full access, FR read; BA Administrators, WD everyone.
  std::wstring sddl = L"D:P(A;;FA;;;" + account + L")(A;;FA;;;BA)";
  if (access == KeyFileAccess::kEveryoneReads) sddl += L"(A;;FR;;;WD)";
  SECURITY_ATTRIBUTES security{};
  security.nLength = sizeof security;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
          sddl.c_str(), SDDL_REVISION_1, &security.lpSecurityDescriptor, nullptr))
    return path + ": " + WindowsErrorText(GetLastError());
  const std::wstring wide = Utf8ToWide(path);
  const HANDLE h = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, &security, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD created = GetLastError();
  LocalFree(security.lpSecurityDescriptor);
  if (h == INVALID_HANDLE_VALUE) return path + ": " + WindowsErrorText(created);
  DWORD written = 0;
  bool ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
            written == text.size() && FlushFileBuffers(h);
  const std::string why = ok ? "" : path + ": " + WindowsErrorText(GetLastError());
  ok = CloseHandle(h) && ok;
  if (!ok) {
    DeleteFileW(wide.c_str());
    return why.empty() ? path + ": " + WindowsErrorText(GetLastError()) : why;
  }
  return {};
}

std::string MakeKeyFolder(const std::string& folder) {
  std::error_code ec;
  std::filesystem::create_directories(PathFromUtf8(folder), ec);
  return ec ? folder + ": cannot be made: " + ec.message() : std::string();
}

void RemoveKeyFile(const std::string& path) {
  DeleteFileW(Utf8ToWide(path).c_str());
}

std::string DefaultStationFolder() {
  // The keys live in the folder the ledger's files use: one station folder on Windows.
  return SystemStationDirectory();
}
