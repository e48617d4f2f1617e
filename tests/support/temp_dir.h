// A private directory under $TMPDIR (or the system's temporary folder) for files written by
// a test, removed with everything in it when the object goes away.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// A path given as UTF-8, as the programs take them on every platform (a narrow path would
// be read in the system's code page on Windows).
inline std::filesystem::path Utf8Path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Creates a new directory "<temporary folder>/<stem><random>" and returns its path; on
// every platform (there is no mkdtemp on Windows).
// Under parent instead when one is given.
inline std::string MakeTempDirectory(const std::string& stem, const std::string& parent = {}) {
  namespace fs = std::filesystem;
  const char* base = std::getenv("TMPDIR");
  std::error_code ec;
  fs::path dir = !parent.empty()                    ? fs::path(parent)
                 : base != nullptr && *base != '\0' ? fs::path(base)
                                                    : fs::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  std::random_device random;
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = stem;
    for (int i = 0; i < 6; ++i) name += kDigits[random() % 36];
    if (fs::create_directory(dir / name, ec)) return (dir / name).string();
  }
  throw std::runtime_error("cannot create a temporary directory in " + dir.string());
}

class TempDir {
 public:
  TempDir() : path_(MakeTempDirectory("qarvel-test-")) {}
  explicit TempDir(const std::string& parent) : path_(MakeTempDirectory("qarvel-test-", parent)) {}
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

  // "stem<n>ext", for the n-th file of a table of cases.
  static std::string NumberedName(std::string stem, int n, const char* ext) {
    stem += std::to_string(n);
    stem += ext;
    return stem;
  }

  // Writes bytes to a file of that name in the directory and returns its full path.
  std::string Write(const std::string& name, std::string_view bytes) const {
    const std::string full = path_ + "/" + name;
    std::ofstream out(Utf8Path(full), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + full);
    return full;
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    return Write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  std::string WriteText(const std::string& name, const std::string& text) const {
    return Write(name, std::string_view(text));
  }

 private:
  std::string path_;
};
