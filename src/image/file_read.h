// Whole-file reading for the image loaders: one open, one size query, as few reads as the
// file allows, into a buffer the caller keeps between loads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class FileReadResult { kOk, kCannotOpen, kTooLarge };

// Reads the file at path into buffer[0..size). buffer only grows, so that a buffer kept
// between loads is not reallocated or re-zeroed. A file of more than limit bytes gives
// kTooLarge: a regular file is refused by its size before anything is read, any other file
// once limit + 1 bytes have arrived, so at most limit + 1 bytes are ever held. A file that
// does not fit in memory also gives kTooLarge. With why, a kCannotOpen also says what the
// system reported ("No such file or directory", "Is a directory").
FileReadResult ReadWholeFile(const std::string& path, size_t limit, std::vector<char>& buffer,
                             size_t& size, std::string* why = nullptr);

// Every file the image code opens for reading passes here, on the opening thread: tests
// count the reads of a run through it. nullptr (the start value) observes nothing.
using FileOpenObserver = void (*)(const std::string& path);
void SetFileOpenObserver(FileOpenObserver observer);
void NoteFileOpen(const std::string& path);

// The platform's part (file_read_posix.cpp, file_read_win32.cpp): a file opened for
// reading the bytes as they are on disk. ReadWholeFile does the sizing and the loop.
class SourceFile {
 public:
  // Opens path (UTF-8); IsOpen() is false when it cannot be opened or is a folder.
  explicit SourceFile(const std::string& path);
  ~SourceFile();
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;

  bool IsOpen() const;
  // The size of a file that announces one (a regular file on a disk); -1 for pipes and
  // devices, -2 when asking failed.
  long long AnnouncedSize() const;
  // Up to n bytes into to: how many, 0 at the end, -1 on a failure.
  long long ReadSome(char* to, size_t n);
  // The system's words for the last failure of the calls above.
  const std::string& Error() const { return error_; }

 private:
  intptr_t handle_ = -1;       // a descriptor (POSIX) or a HANDLE (Windows)
  mutable std::string error_;  // AnnouncedSize, a const query, may fail too
};
