// Chinese text in the sources: only the catalogue holds it, and the dialog templates'
// captions are catalogue texts. A literal written at a call site (and so without English
// and id) fails here, not in front of an English operator or a script.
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

// Every Chinese literal of C++ files under folder, with where it is ("file:line").
struct Literal {
  std::string where;
  std::string text;
};
std::vector<Literal> ChineseLiteralsUnder(const std::filesystem::path& folder, int* files) {
  std::vector<Literal> found;
  for (const auto& file : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string extension = file.path().extension().string();
    if (extension != ".cpp" && extension != ".h" && extension != ".in") continue;
    ++*files;
    std::ifstream in(file.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      for (const std::string& literal : LiteralsOf(line)) {
        if (FirstCjk(literal).empty()) continue;
        found.push_back({file.path().string() + ":" + std::to_string(number), literal});
        // The resource's font face is a name, not a text (see ui/dialog_template.h).
        if (line.find("kChineseDialogFace[]") != std::string::npos) found.pop_back();
      }
    }
  }
  return found;
}

// A text the program shows is named by its id: Chinese text is written once, in the
// catalogue, so that every text has its English and the id scripts key on.
TEST(Literals, ChineseTextIsOnlyInTheCatalogue) {
  const std::filesystem::path src = QP_SOURCE_DIR "/src";
  const std::string catalogue = (src / "core" / "texts.cpp").string();
  int files = 0, inCatalogue = 0;
  for (const Literal& literal : ChineseLiteralsUnder(src, &files)) {
    if (literal.where.rfind(catalogue + ":", 0) == 0) {
      ++inCatalogue;
      continue;
    }
    ADD_FAILURE() << literal.where << ": \"" << literal.text << "\" (name a catalogue id)";
  }
  // The scan found the sources and the catalogue's texts at all (a moved source tree
  // would make it vacuous).
  EXPECT_GT(files, 200);
  EXPECT_GT(inCatalogue, 150);
}

// The dialog templates are resource data, as a resource script is: they hold their captions
// in the documented form, and each is a caption of the catalogue, so that it has its English.
TEST(Literals, EveryChineseCaptionOfTheTemplatesIsInTheCatalogue) {
  int files = 0, captions = 0;
  for (const Literal& literal : ChineseLiteralsUnder(QP_SOURCE_DIR "/res", &files)) {
    ++captions;
    EXPECT_NE(CaptionText(literal.text, Language::kEnglish), literal.text)
        << literal.where << ": \"" << literal.text << "\"";
  }
  EXPECT_GT(captions, 30);
}

}  // namespace
