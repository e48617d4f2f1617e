/*
 * Keeps one small record per key behind two interchangeable stores: a text file in a folder, or a
 * map shared by the whole process. The file store names its file by a hash of the key and writes
 * the key inside as well, so Read can tell a match from a collision. A store made without a folder
 * reads nothing and writes nothing.
 */
#include "operations/line_state.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace {

// Read compares this line exactly, so changing it makes every record already on disk count as
// unknown.
constexpr const char* kFirstLine = "qarvel line state 1";

// FNV-1a: the xor comes before the multiply, and the product wraps modulo 2^64. File names derive
// from it, so a different result would orphan the existing records.
uint64_t Fnv1a64(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;
  for (const unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

// The key is written escaped so that a path with a line break stays one line.
std::string Escaped(const std::string& key) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : key) {
    // The percent sign is escaped too, which keeps escaped and literal text distinct: a line feed
    // becomes "%0a", a typed "%0a" becomes "%250a".
    if (c < 0x20 || c == '%' || c == 0x7F) {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

class FileLineStateStore : public LineStateStore {
 public:
  explicit FileLineStateStore(std::optional<std::filesystem::path> folder)
      : folder_(std::move(folder)) {}

  std::optional<LineRecord> Read(const std::string& key) override {
    if (!folder_) return std::nullopt;
    std::ifstream in(*folder_ / LineStateFileName(key), std::ios::binary);
    if (!in) return std::nullopt;
    std::string line;
    if (!std::getline(in, line) || line != kFirstLine) return std::nullopt;
    LineRecord record;
    bool keyMatches = false, hasClean = false;
    while (std::getline(in, line)) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      // Split at the first '=', so a key that contains one stays whole.
      const std::string name = line.substr(0, eq), value = line.substr(eq + 1);
      if (name == "key") {
        keyMatches = value == Escaped(key);
      } else if (name == "clean") {
        // Any other value counts as missing and voids the record, whereas a bad time below only
        // leaves the default 0.
        hasClean = value == "0" || value == "1";
        record.clean = value == "1";
      } else if (name == "slowest_answer_us") {
        std::istringstream number(value);
        int64_t micros = 0;
        if (number >> micros && micros > 0) record.slowestAnswerMicros = micros;
      }
    }
    // Another key with the same hash, or a torn file: nothing is known.
    if (!keyMatches || !hasClean) return std::nullopt;
    return record;
  }

  void Write(const std::string& key, const LineRecord& record) override {
    if (!folder_) return;
    namespace fs = std::filesystem;
    const fs::path target = *folder_ / LineStateFileName(key);
    fs::path temporary = target;
    temporary += ".new";
    {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      if (!out) return;
      out << kFirstLine << "\nkey=" << Escaped(key) << "\nclean=" << (record.clean ? 1 : 0)
          << "\nslowest_answer_us=" << record.slowestAnswerMicros << "\n";
      // Flushing here brings a write error to light before the rename can replace the old record;
      // the closing brace then closes the file.
      out.flush();
      if (!out) return;
    }
    // Replaced whole: a reader sees the old record or the new one, never a part.
    std::error_code ec;
    fs::rename(temporary, target, ec);
    if (ec) fs::remove(temporary, ec);
  }

 private:
  std::optional<std::filesystem::path> folder_;
};

class MemoryLineStateStore : public LineStateStore {
 public:
  std::optional<LineRecord> Read(const std::string& key) override {
    std::lock_guard<std::mutex> lock(Mutex());
    const auto found = Records().find(key);
    if (found == Records().end()) return std::nullopt;
    return found->second;
  }
  void Write(const std::string& key, const LineRecord& record) override {
    std::lock_guard<std::mutex> lock(Mutex());
    Records()[key] = record;
  }

 private:
  // Function statics, so each store object made in this process sees the same records under the
  // same lock.
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::map<std::string, LineRecord>& Records() {
    static std::map<std::string, LineRecord> records;
    return records;
  }
};

}  // namespace

std::string LineStateFileName(const std::string& key) {
  static const char kDigits[] = "0123456789abcdef";
  const uint64_t hash = Fnv1a64(key);
  std::string name = "line-";
  // Highest four bits first, leading zeros kept: a hash of 0xab gives fourteen zeros, then "ab".
  for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(hash >> shift) & 0xF];
  return name;
}

std::unique_ptr<LineStateStore> MakeFileLineStateStore(
    std::optional<std::filesystem::path> folder) {
  return std::make_unique<FileLineStateStore>(std::move(folder));
}

std::unique_ptr<LineStateStore> MakeMemoryLineStateStore() {
  return std::make_unique<MemoryLineStateStore>();
}
