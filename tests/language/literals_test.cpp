// Chinese text in the sources: only the catalogue holds it, and the dialog templates'
// captions are catalogue texts. A literal written at a call site (and so without English
// and id) fails here, not in front of an English operator or a script.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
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

// The dashboard (res/dashboard) asks the server for its texts by string id: its own files
// hold no Chinese but the name of the language, shown as itself on its switch.
TEST(Literals, TheDashboardHoldsNoChineseButTheLanguageName) {
  int files = 0, names = 0;
  for (const auto& file : std::filesystem::directory_iterator(QP_SOURCE_DIR "/res/dashboard")) {
    ++files;
    std::ifstream in(file.path());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      for (size_t at; (at = line.find("中文")) != std::string::npos; ++names) line.erase(at, 6);
      EXPECT_EQ(FirstCjk(line), "") << file.path().string() << ":" << number << ": " << line;
    }
  }
  EXPECT_EQ(files, 3);
  EXPECT_EQ(names, 1);
}

// Every id the dashboard names is a catalogue row, so that no text shows as its bare id;
// and each state a programmer can be in has its text.
TEST(Literals, EveryTextTheDashboardNamesIsInTheCatalogue) {
  std::set<std::string> catalogue;
  for (int i = 0; i < static_cast<int>(Msg::kCount); ++i)
    catalogue.insert(std::string(MessageId(static_cast<Msg>(i))));
  const std::filesystem::path folder = QP_SOURCE_DIR "/res/dashboard";
  std::set<std::string> named;
  const std::regex id(R"(dashboard\.[a-z0-9_]+)");
  for (const auto& file : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(file.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    for (std::sregex_iterator it(all.begin(), all.end(), id), end; it != end; ++it) {
      const std::string found = it->str();
      // A file name of the page ("dashboard.css"), or an id completed at run time.
      if (std::filesystem::exists(folder / found)) continue;
      if (all.compare(it->position() + found.size(), 2, "${") == 0) continue;
      named.insert(found);
      EXPECT_EQ(catalogue.count(found), 1u) << file.path().string() << ": " << found;
    }
  }
  EXPECT_GT(named.size(), 50u);
  for (const char* state : {"idle", "armed", "running", "stopping", "gone"})
    EXPECT_EQ(catalogue.count(std::string("dashboard.state_") + state), 1u) << state;
}

}  // namespace
