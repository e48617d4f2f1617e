#include "window/folder_memory.h"

#include <filesystem>
#include <map>
#include <vector>

#include "core/utf8_path.h"
#include "image/file_read.h"
#include "window/atomic_file.h"

namespace {

constexpr size_t kMaxSettingsBytes = 1u << 20;

const char* Key(FolderKind kind) {
  return kind == FolderKind::kLogs ? "logs" : "images";
}

// A value as the INI form keeps it: quoted, with '\' and '"' escaped, so that commas,
// semicolons and blanks at either end survive.
std::string Quoted(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + '"';
}

std::string Unquoted(std::string value) {
  while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
  const bool quoted = value.size() >= 2 && value.front() == '"' && value.back() == '"';
  if (quoted) value = value.substr(1, value.size() - 2);
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    out += value[i];
  }
  return out;
}

class SettingsFileStore : public FolderStore {
 public:
  explicit SettingsFileStore(std::string path) : path_(std::move(path)) {}

  std::string Load(FolderKind kind) override {
    const auto values = Read();
    const auto it = values.find(Key(kind));
    return it == values.end() ? std::string() : it->second;
  }

  void Save(FolderKind kind, const std::string& folder) override {
    if (path_.empty() || folder.empty()) return;
    auto values = Read();
    values[Key(kind)] = folder;
    std::string text = "[folders]\n";
    for (const auto& [key, value] : values) text += key + "=" + Quoted(value) + "\n";
    std::error_code ignored;
    std::filesystem::create_directories(PathFromUtf8(path_).parent_path(), ignored);
    WriteFileAtomically(path_, text);
  }

 private:
  // The keys of group [folders]; other groups are not ours and are not kept.
  std::map<std::string, std::string> Read() const {
    std::map<std::string, std::string> values;
    std::vector<char> buffer;
    size_t size = 0;
    if (path_.empty() ||
        ReadWholeFile(path_, kMaxSettingsBytes, buffer, size) != FileReadResult::kOk)
      return values;
    const std::string text(buffer.data(), size);
    bool inFolders = false;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      at = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line.front() == '[') {
        inFolders = line == "[folders]";
        continue;
      }
      const size_t eq = line.find('=');
      if (!inFolders || eq == std::string::npos) continue;
      values[line.substr(0, eq)] = Unquoted(line.substr(eq + 1));
    }
    return values;
  }

  std::string path_;
};

}  // namespace

std::unique_ptr<FolderStore> MakeSettingsFileStore(std::string path) {
  return std::make_unique<SettingsFileStore>(std::move(path));
}

std::string FolderOf(const std::string& filePath) {
  return Utf8FromPath(PathFromUtf8(filePath).parent_path());
}
