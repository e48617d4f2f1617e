#include "image/file_read.h"

#include <algorithm>
#include <atomic>
#include <new>

namespace {

constexpr size_t kFirstChunk = 64 * 1024;

std::atomic<FileOpenObserver> g_openObserver{nullptr};

FileReadResult ReadWholeFileUnguarded(const std::string& path, size_t limit,
                                      std::vector<char>& buffer, size_t& size, std::string* why) {
  size = 0;
  SourceFile file(path);
  auto cannot = [&file, why] {
    if (why != nullptr) *why = file.Error();
    return FileReadResult::kCannotOpen;
  };
  if (!file.IsOpen()) return cannot();

  // A regular file announces its size: refuse it unread, and size the buffer so that the
  // second read already reports the end. Other files (pipes, devices) are read in chunks.
  size_t want = kFirstChunk;
  const long long announced = file.AnnouncedSize();
  if (announced == -2) return cannot();
  if (announced >= 0) {
    if (static_cast<unsigned long long>(announced) > limit) return FileReadResult::kTooLarge;
    want = static_cast<size_t>(announced) + 1;
  }
  // One byte more than the limit tells a file of exactly limit bytes from a larger one.
  const size_t hardCap = limit + 1;
  want = std::min(want, hardCap);
  if (buffer.size() < want) buffer.resize(want);

  size_t got = 0;
  for (;;) {
    if (got == buffer.size()) buffer.resize(std::min(std::max(got * 2, kFirstChunk), hardCap));
    const long long n = file.ReadSome(buffer.data() + got, std::min(buffer.size(), hardCap) - got);
    if (n < 0) return cannot();
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (got > limit) return FileReadResult::kTooLarge;
  }
  size = got;
  return FileReadResult::kOk;
}

}  // namespace

FileReadResult ReadWholeFile(const std::string& path, size_t limit, std::vector<char>& buffer,
                             size_t& size, std::string* why) {
  try {
    return ReadWholeFileUnguarded(path, limit, buffer, size, why);
  } catch (const std::bad_alloc&) {
    size = 0;
    return FileReadResult::kTooLarge;
  }
}

void SetFileOpenObserver(FileOpenObserver observer) {
  g_openObserver.store(observer);
}

void NoteFileOpen(const std::string& path) {
  if (const FileOpenObserver observer = g_openObserver.load()) observer(path);
}
