// Every Chinese text the logic shows is in the catalogue: an edited literal that lost its
// entry (and so its English and its id) fails here, not in front of an English operator.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/texts.h"
#include "support/cjk.h"

namespace {

// The string literals of one line of C++, outside comments ("\"" escapes kept as written).
std::vector<std::string> LiteralsOf(const std::string& line) {
  std::vector<std::string> literals;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line.compare(i, 2, "//") == 0) break;
    if (line[i] == '\'') {  // a character literal: '"' must not open a string
      const size_t end = line.find('\'', i + (line[i + 1] == '\\' ? 3 : 2));
      if (end == std::string::npos) break;
      i = end;
      continue;
    }
    if (line[i] != '"') continue;
    std::string text;
    size_t j = i + 1;
    for (; j < line.size() && line[j] != '"'; ++j) {
      if (line[j] == '\\' && j + 1 < line.size()) {
        const char e = line[++j];
        text += e == 'r' ? '\r' : e == 'n' ? '\n' : e;
        continue;
      }
      text += line[j];
    }
    literals.push_back(text);
    i = j;
  }
  return literals;
}

// A literal the catalogue knows: a whole text, or the fixed part of a composed one that
// the code completes with its value ("校验和：" + digits).
bool InCatalogue(const std::string& literal) {
  if (!TranslateSystemText(literal, Language::kEnglish).id.empty()) return true;
  for (const TextEntry& entry : TextCatalogue()) {
    const size_t value = entry.zh.find("{}");
    if (value != std::string_view::npos && value > 0 && entry.zh.substr(0, value) == literal)
      return true;
  }
  return false;
}

TEST(Literals, EveryChineseTextOfTheLogicIsInTheCatalogue) {
  namespace fs = std::filesystem;
  const fs::path src = QP_SOURCE_DIR "/src";
  // Floors whose texts reach the operator through the window operations and boxes. The
  // HEX findings compose both languages themselves; the window layer keeps its own pairs.
  int checked = 0;
  for (const char* floor : {"link", "engine", "commands", "core"}) {
    for (const auto& file : fs::recursive_directory_iterator(src / floor)) {
      const std::string name = file.path().filename().string();
      if (name == "texts.cpp" || name.rfind("hex_warnings", 0) == 0) continue;
      if (file.path().extension() != ".cpp" && file.path().extension() != ".h") continue;
      std::ifstream in(file.path());
      std::string line;
      for (int number = 1; std::getline(in, line); ++number) {
        for (const std::string& literal : LiteralsOf(line)) {
          if (FirstCjk(literal).empty()) continue;
          ++checked;
          EXPECT_TRUE(InCatalogue(literal))
              << file.path().string() << ":" << number << ": \"" << literal << "\"";
        }
      }
    }
  }
  // The scan found the texts at all (a moved source tree would make it vacuous).
  EXPECT_GT(checked, 30);
}

}  // namespace
