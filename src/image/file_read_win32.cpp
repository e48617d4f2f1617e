#include <windows.h>

#include <algorithm>
#include <new>

#include "core/utf16_win32.h"
#include "image/file_read.h"

namespace {

class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : h_(h) {}
  ~FileHandle() {
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

constexpr size_t kFirstChunk = 64 * 1024;
// ReadFile takes a 32-bit count.
constexpr size_t kMaxReadCall = 1u << 30;

// The handle reads bytes as they are on disk: no text-mode translation of "\r\n" or of a
// 0x1A byte, which would corrupt BIN images.
FileReadResult ReadWholeFileUnguarded(const std::string& path, size_t limit,
                                      std::vector<char>& buffer, size_t& size) {
  size = 0;
  // Names travel as UTF-8; the wide call opens any name the file system holds.
  const FileHandle file(CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  // A folder cannot be opened this way (that needs FILE_FLAG_BACKUP_SEMANTICS).
  if (file.get() == INVALID_HANDLE_VALUE) return FileReadResult::kCannotOpen;

  // A disk file announces its size: refuse it unread, and size the buffer so that the
  // second read already reports the end. Pipes and devices are read in chunks.
  size_t want = kFirstChunk;
  if (GetFileType(file.get()) == FILE_TYPE_DISK) {
    LARGE_INTEGER fileSize{};
    if (!GetFileSizeEx(file.get(), &fileSize)) return FileReadResult::kCannotOpen;
    if (static_cast<unsigned long long>(fileSize.QuadPart) > limit)
      return FileReadResult::kTooLarge;
    want = static_cast<size_t>(fileSize.QuadPart) + 1;
  }
  // One byte more than the limit tells a file of exactly limit bytes from a larger one.
  const size_t hardCap = limit + 1;
  want = std::min(want, hardCap);
  if (buffer.size() < want) buffer.resize(want);

  size_t got = 0;
  for (;;) {
    if (got == buffer.size()) buffer.resize(std::min(std::max(got * 2, kFirstChunk), hardCap));
    const size_t room = std::min({std::min(buffer.size(), hardCap) - got, kMaxReadCall});
    DWORD n = 0;
    if (!ReadFile(file.get(), buffer.data() + got, static_cast<DWORD>(room), &n, nullptr)) {
      // The writer of a pipe closing is its end of file.
      if (GetLastError() == ERROR_BROKEN_PIPE) break;
      return FileReadResult::kCannotOpen;
    }
    if (n == 0) break;
    got += n;
    if (got > limit) return FileReadResult::kTooLarge;
  }
  size = got;
  return FileReadResult::kOk;
}

}  // namespace

FileReadResult ReadWholeFile(const std::string& path, size_t limit, std::vector<char>& buffer,
                             size_t& size) {
  try {
    return ReadWholeFileUnguarded(path, limit, buffer, size);
  } catch (const std::bad_alloc&) {
    size = 0;
    return FileReadResult::kTooLarge;
  }
}
