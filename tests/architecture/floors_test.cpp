// The floors of the house (docs/architecture.md): a folder of src includes only from its
// own floor or below. A new folder must be given its floor here and there.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace {

const std::map<std::string, int> kFloors = {
    {"core", 1}, {"image", 1},      {"link", 2},     {"ledger", 2}, {"engine", 3},
    {"sim", 3},  {"operations", 4}, {"commands", 5}, {"window", 5}, {"ui", 6},
    {"cli", 6},  {"station", 6},    {"serve", 7},
};

TEST(Floors, EveryFolderIncludesOnlyFromItsFloorOrBelow) {
  namespace fs = std::filesystem;
  const fs::path src = QP_SOURCE_DIR "/src";
  const std::regex include(R"(^\s*#\s*include\s*"([a-z_]+)/)");
  int includes = 0;
  for (const auto& folder : fs::directory_iterator(src)) {
    if (!folder.is_directory()) continue;
    const std::string name = folder.path().filename().string();
    const auto floor = kFloors.find(name);
    ASSERT_NE(floor, kFloors.end()) << "src/" << name << " has no floor";
    for (const auto& file : fs::recursive_directory_iterator(folder.path())) {
      if (!file.is_regular_file()) continue;
      std::ifstream in(file.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        std::smatch m;
        if (!std::regex_search(line, m, include)) continue;
        const auto target = kFloors.find(m[1].str());
        if (target == kFloors.end()) continue;  // generated headers, tests' own
        ++includes;
        EXPECT_LE(target->second, floor->second)
            << file.path().string() << ":" << number << ": " << line;
      }
    }
  }
  // The scan saw the sources at all (a moved tree would make it vacuous).
  EXPECT_GT(includes, 300);
}

}  // namespace
