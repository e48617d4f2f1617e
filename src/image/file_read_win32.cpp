#include <windows.h>

#include <algorithm>
#include <system_error>

#include "core/utf16_win32.h"
#include "image/file_read.h"

namespace {

// ReadFile takes a 32-bit count.
constexpr size_t kMaxReadCall = 1u << 30;

HANDLE AsHandle(intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

std::string SystemError() {
  return std::system_category().message(static_cast<int>(GetLastError()));
}

}  // namespace

// The handle reads bytes as they are on disk: no text-mode translation of "\r\n" or of a
// 0x1A byte, which would corrupt BIN images. Names travel as UTF-8; the wide call opens any
// name the file system holds. A folder cannot be opened this way (that needs
// FILE_FLAG_BACKUP_SEMANTICS).
SourceFile::SourceFile(const std::string& path) {
  NoteFileOpen(path);
  const HANDLE h =
      CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    handle_ = reinterpret_cast<intptr_t>(h);
  } else {
    error_ = SystemError();
  }
}

SourceFile::~SourceFile() {
  if (IsOpen()) CloseHandle(AsHandle(handle_));
}

bool SourceFile::IsOpen() const {
  return handle_ != -1;
}

long long SourceFile::AnnouncedSize() const {
  if (GetFileType(AsHandle(handle_)) != FILE_TYPE_DISK) return -1;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(AsHandle(handle_), &size)) {
    error_ = SystemError();
    return -2;
  }
  return size.QuadPart;
}

long long SourceFile::ReadSome(char* to, size_t n) {
  DWORD got = 0;
  if (!ReadFile(AsHandle(handle_), to, static_cast<DWORD>(std::min(n, kMaxReadCall)), &got,
                nullptr)) {
    // The writer of a pipe closing is its end of file.
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
    error_ = SystemError();
    return -1;
  }
  return got;
}
