// What the last program to use a programmer left on its line, kept between programs: each
// program marks the line "may be busy" when it opens a programmer and "clean" on its way
// out when no request of its own can still be answered. A program that is killed, or that
// timed out, leaves the mark, and the next one waits for a quiet line before its first
// request; after a clean exit it need not. Keyed by the programmer's serial number (or its
// device path when it has none), one small file each in the user's runtime folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

struct LineRecord {
  bool clean = false;
  // The slowest answer the program timed on this programmer (0: none).
  int64_t slowestAnswerMicros = 0;
};

class LineStateStore {
 public:
  virtual ~LineStateStore() = default;
  // Empty when nothing is recorded for the key or the record cannot be read.
  virtual std::optional<LineRecord> Read(const std::string& key) = 0;
  virtual void Write(const std::string& key, const LineRecord& record) = 0;
};

// One file per programmer in folder (created when missing). A folder that cannot be used
// reads as nothing recorded, so every open waits for a quiet line.
std::unique_ptr<LineStateStore> MakeFileLineStateStore(std::optional<std::filesystem::path> folder);
// The user's runtime folder for these files (line_state_*.cpp): $XDG_RUNTIME_DIR/qarvel,
// else /tmp/qarvel-UID, each made with mode 700 and used only when it is the user's own
// and no one else's; on Windows %LOCALAPPDATA%\qarvel. Empty when none is usable.
std::optional<std::filesystem::path> LineStateFolder();
// Process-wide, in memory: for programmers that live in this process only.
std::unique_ptr<LineStateStore> MakeMemoryLineStateStore();

// The file a key's record is kept in, within the folder.
std::string LineStateFileName(const std::string& key);
