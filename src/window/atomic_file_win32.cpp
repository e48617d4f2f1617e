/*
 * Writes to the path plus ".part", flushes it and moves it over the target; a failure after the
 * file is created deletes the part file and returns the system's error text.
 */
#include <windows.h>

#include <algorithm>

#include "core/utf16_win32.h"
#include "window/atomic_file.h"

std::string WriteFileAtomically(const std::string& path, std::string_view bytes) {
  const std::wstring target = Utf8ToWide(path);
  const std::wstring temp = target + L".part";
  const HANDLE f = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return WindowsErrorText(GetLastError());
  size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile counts in a DWORD, so a larger size would be cut short; 2.5 GiB goes out as 1, 1
    // and 0.5 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(f, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      const std::string error = WindowsErrorText(GetLastError());
      CloseHandle(f);
      DeleteFileW(temp.c_str());
      return error;
    }
    done += written;
  }
  // On the disk before it takes the name: a crash leaves the old file, not an empty one.
  const bool flushed = FlushFileBuffers(f) != 0;
  // Kept now because CloseHandle may overwrite it. The handle must be closed before the move, as
  // it was opened without sharing.
  const DWORD flushError = GetLastError();
  CloseHandle(f);
  if (!flushed || !MoveFileExW(temp.c_str(), target.c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const std::string error = WindowsErrorText(flushed ? GetLastError() : flushError);
    DeleteFileW(temp.c_str());
    return error;
  }
  return {};
}
