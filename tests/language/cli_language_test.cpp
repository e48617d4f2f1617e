// qarvel in English: every operation, answered, refused by the programmer and refused by
// the dialog's checks, shows no Chinese character; JSON names each system text by a
// message_id that does not change with the language; the locale decides unless --lang does.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "cli/cli_process.h"
#include "support/cjk.h"
#include "support/temp_dir.h"

namespace {

// Runs the qarvel executable as a child process and judges its language by exit status, standard
// output and standard error. The CliLanguage fixture gives each test its own directory of sample
// images; the programmer is either simulated through qarvel's own options or, for refusals and
// unplugging, played by a VirtualProgrammerServer. Events turns --json output into objects, so
// that message_id can be checked apart from the wording. LocaleScope changes the environment of
// the test process itself, so it has to be alive when RunProcess is called.
const std::string kQarvel = QARVEL_EXE;
const std::string kVirtualProgrammer = VIRTUAL_PROGRAMMER_EXE;

// Bytes 01, 08, 0F and so on. As 7 is odd, all 256 values occur before the pattern repeats, NUL
// included, so the result must be handled by its size and not as a C string.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + 1) & 0xFF);
  return s;
}

// Sets the locale variables for the programs this test starts; restores them afterwards.
class LocaleScope {
 public:
  LocaleScope(const char* language, const char* lcAll, const char* lcMessages, const char* lang) {
    const char* values[] = {language, lcAll, lcMessages, lang};
    for (int i = 0; i < 4; ++i) {
      const char* old = std::getenv(kNames[i]);
      // Copied at once, because the setenv below may invalidate the pointer from getenv. nullopt
      // keeps a variable that was unset apart from one set to an empty string, so the destructor
      // can restore either state.
      saved_[i] = old ? std::optional<std::string>(old) : std::nullopt;
      if (values[i])
        setenv(kNames[i], values[i], 1);
      else
        unsetenv(kNames[i]);
    }
  }
  ~LocaleScope() {
    for (int i = 0; i < 4; ++i) {
      if (saved_[i])
        setenv(kNames[i], saved_[i]->c_str(), 1);
      else
        unsetenv(kNames[i]);
    }
  }

 private:
  // The order must match the constructor's parameters; the same index also selects the entry in
  // saved_.
  static constexpr const char* kNames[4] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
  std::optional<std::string> saved_[4];
};

// The events of a --json run: every line one object.
std::vector<JsonValue> Events(const ProcessResult& r) {
  std::string bad;
  const auto events = JsonLines(r.out, &bad);
  // An EXPECT and not an ASSERT, since a function that returns a value cannot use ASSERT; the
  // caller still gets the events after a failure.
  EXPECT_TRUE(bad.empty()) << "not a JSON object: " << bad;
  return events;
}

class CliLanguage : public ::testing::Test {
 protected:
  // Must stay the first member: members are initialized in the order of declaration, and the ones
  // below write their files into this directory.
  TempDir dir;
  const std::string image = dir.Write("abc.bin", "abc");
  const std::string firmware = dir.Write("fw.bin", Pattern(3000));
  const std::string big = dir.Write("big.bin", Pattern(4097));
  const std::string text = dir.Write("notes.txt", "abc");
  const std::string empty = dir.Write("empty.bin", "");
  const std::string missing = dir.path() + "/missing.hex";
  // A record checksum the file gets wrong: loaded with a warning line.
  const std::string warned = dir.Write("warned.hex", ":03000000616263D8\n:00000001FF\n");
};

TEST_F(CliLanguage, EveryOperationInEnglishShowsNoChineseAndNamesEachText) {
  // Refuses every request with status 1: the failure path of each operation.
  VirtualProgrammerServer refusing(kVirtualProgrammer, dir.path() + "/r.sock",
                                   {"--fault", "status:*"});
  const std::string no = "--device=" + refusing.device();
  // Gone at the first request: the disconnection's box and line.
  VirtualProgrammerServer unplugging(kVirtualProgrammer, dir.path() + "/u.sock",
                                     {"--fault", "unplug:1"});
  const std::string gone = "--device=" + unplugging.device();
  const struct {
    std::vector<std::string> args;
    int status;
    // An exact expectation, not a minimum: a run marked false fails if it does show one. Only the
    // unanswered confirmation at the end of the table is marked so.
    bool logOrBox = true;  // shows a log line or a message box
  } runs[] = {
      // Carried out.
      {{"--simulate", "program", image, "--chip", "3"}, 0},
      {{"--simulate", "program", "--boot", image, "--app", image, "--chip", "3"}, 0},
      {{"--simulate", "offline", image, "--chip", "3", "--count", "100", "--rolling-start",
        "00000001", "--rolling-step", "00000001", "--auto"},
       0},
      {{"--simulate", "checksum", "--chip", "3"}, 0},
      {{"--simulate", "rolling-code", "--chip", "3"}, 0},
      {{"--simulate", "erase", "--chip", "3"}, 0},
      {{"--simulate", "blank-check", "--chip", "3"}, 0},
      {{"--simulate", "upgrade", firmware, "--yes"}, 0},
      {{"--simulate", "program", warned, "--chip", "3", "--lenient-hex"}, 0},
      // Unplugged meanwhile.
      {{gone, "checksum", "--chip", "3"}, 1},
      // Refused by the programmer.
      {{no, "program", image, "--chip", "3"}, 1},
      {{no, "offline", image, "--chip", "3"}, 1},
      {{no, "checksum", "--chip", "3"}, 1},
      {{no, "rolling-code", "--chip", "3"}, 1},
      {{no, "erase", "--chip", "3"}, 1},
      {{no, "blank-check", "--chip", "3"}, 1},
      {{no, "upgrade", firmware, "--yes"}, 1},
      // Refused by the dialog's checks before anything is sent.
      {{"--simulate", "program", text, "--chip", "3"}, 2},
      {{"--simulate", "program", missing, "--chip", "3"}, 2},
      {{"--simulate", "program", big, "--chip", "TQ3K500X"}, 2},
      {{"--simulate", "program", image, "--chip", "TQ3K50017", "--iap"}, 2},
      {{"--simulate", "program", "--boot", big, "--app", image, "--chip", "3"}, 2},
      {{"--simulate", "offline", image, "--chip", "3", "--count", "12a"}, 2},
      {{"--simulate", "offline", image, "--chip", "3", "--count", "12345678"}, 2},
      {{"--simulate", "offline", image, "--chip", "3", "--count", ""}, 2},
      {{"--simulate", "offline", image, "--chip", "3", "--rolling-start", "123", "--rolling-step",
        "00000000"},
       2},
      {{"--simulate", "offline", image, "--chip", "3", "--rolling-start", "123456789",
        "--rolling-step", "00000000"},
       2},
      {{"--simulate", "offline", image, "--chip", "3", "--rolling-start", "1234567G",
        "--rolling-step", "00000000"},
       2},
      {{"--simulate", "upgrade", text, "--yes"}, 2},
      {{"--simulate", "upgrade", empty, "--yes"}, 2},
      // What the dialog would show of an image, without a programmer.
      {{"image-info", image, "--chip", "3"}, 0},
      {{"image-info", big, "--chip", "TQ3K500X"}, 2},
      // The confirmation, with nobody at a terminal to answer it.
      {{"--simulate", "upgrade", firmware}, 2, false},
  };
  for (const auto& run : runs) {
    std::vector<std::string> args = {"--lang", "en", "--json"};
    args.insert(args.end(), run.args.begin(), run.args.end());
    std::string shown;
    for (const auto& a : run.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const ProcessResult r = RunProcess(kQarvel, args);
    EXPECT_EQ(r.status, run.status) << r.err;
    EXPECT_EQ(FirstCjk(r.err), "") << r.err;
    EXPECT_EQ(FirstCjk(r.out), "") << r.out;
    int systemTexts = 0;
    for (const JsonValue& e : Events(r)) {
      EXPECT_EQ(FirstCjk(e["text"].text), "") << e["text"].text;
      const std::string& event = e["event"].text;
      if (event != "log" && event != "message") continue;
      // Each system text is one of the catalogue's: none passes untranslated.
      ++systemTexts;
      EXPECT_NE(e["message_id"].text, "") << e["text"].text;
    }
    // Without this count a run that printed no log or message event would pass, as the loop above
    // would have had nothing to check.
    EXPECT_EQ(systemTexts > 0, run.logOrBox) << r.out;
  }
}

TEST_F(CliLanguage, JsonKeysMessageIdsAndCsvColumnsAreTheSameInBothLanguages) {
  struct Shape {
    std::vector<std::string> events;  // event, keys and message_id of each object
    std::string csvHeader;
    std::string err;
  };
  auto shape = [&](const std::string& lang) {
    // One file per language, so that the second run neither appends to nor replaces the header of
    // the first.
    const std::string csv = dir.path() + "/" + lang + ".csv";
    const ProcessResult r = RunProcess(kQarvel, {"--lang", lang, "--json", "--simulate",
                                                 "--log-csv", csv, "checksum", "--chip", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    Shape s;
    for (const JsonValue& e : Events(r)) {
      std::string keys = e["event"].text + ":";
      // Of the values only event and message_id go into the string, since texts may differ by
      // language. An object with the keys event and message_id, listed in that order, becomes
      // "log:event,message_id,=x" for a log event with the id x.
      for (const auto& [key, value] : e.members) keys += key + ",";
      if (e.has("message_id")) keys += "=" + e["message_id"].text;
      s.events.push_back(keys);
    }
    std::ifstream in(csv);
    std::getline(in, s.csvHeader);
    s.err = r.err;
    return s;
  };
  const Shape zh = shape("zh");
  const Shape en = shape("en");
  EXPECT_EQ(zh.events, en.events);
  // Two CSV files that could not be opened would both give an empty header and compare equal.
  EXPECT_FALSE(zh.csvHeader.empty());
  EXPECT_EQ(zh.csvHeader, en.csvHeader);
  // Shows that the first run really spoke Chinese; two runs in one language would pass the
  // comparisons above without proving anything.
  EXPECT_TRUE(Has(zh.err, "正在读取校验和...")) << zh.err;
  EXPECT_TRUE(Has(zh.err, "校验和：")) << zh.err;
  EXPECT_EQ(FirstCjk(en.err), "") << en.err;
}

TEST_F(CliLanguage, TheLocaleDecidesUnlessLangIsGiven) {
  const char* const kUnset = nullptr;
  // Chinese is the default: neither an unset locale nor C selects English. LC_ALL=C outranks an
  // English LANG, the first entry of LANGUAGE outranks a Chinese LANG, and --lang outranks LANG in
  // both directions, written as one argument or as two.
  const struct {
    const char* language;
    const char* lcAll;
    const char* lang;
    std::vector<std::string> options;
    bool english;
  } cases[] = {
      {kUnset, kUnset, "en_US.UTF-8", {}, true},
      {kUnset, kUnset, "zh_CN.UTF-8", {}, false},
      {kUnset, kUnset, "C", {}, false},
      {kUnset, kUnset, kUnset, {}, false},
      {kUnset, "C", "en_US.UTF-8", {}, false},
      {"en_GB:zh_CN", kUnset, "zh_CN.UTF-8", {}, true},
      {kUnset, kUnset, "en_US.UTF-8", {"--lang", "zh"}, false},
      {kUnset, kUnset, "zh_CN.UTF-8", {"--lang=en"}, true},
      // The children of a run on several programmers speak the parent's language.
      {kUnset, kUnset, "zh_CN.UTF-8", {"--lang", "en", "--device", "sim", "--device", "sim"}, true},
  };
  for (const auto& c : cases) {
    LocaleScope locale(c.language, c.lcAll, kUnset, c.lang);
    std::vector<std::string> args = c.options;
    // The case with several programmers names its own devices; the others need --simulate to have
    // one. The search matches the whole argument, so a case written as "--device=sim" would get
    // --simulate as well.
    if (std::find(args.begin(), args.end(), "--device") == args.end()) args.push_back("--simulate");
    args.insert(args.end(), {"checksum", "--chip", "3"});
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    // A std::string must not be built from a null pointer, so an unset variable is shown as "-".
    SCOPED_TRACE(std::string(c.language ? c.language : "-") + " " + (c.lcAll ? c.lcAll : "-") +
                 " " + (c.lang ? c.lang : "-") + " " + shown);
    const ProcessResult r = RunProcess(kQarvel, args);
    EXPECT_EQ(r.status, 0) << r.err;
    if (c.english) {
      EXPECT_EQ(FirstCjk(r.err + r.out), "") << r.err << r.out;
      EXPECT_FALSE(Has(r.err, "正在读取校验和...")) << r.err;
    } else {
      EXPECT_TRUE(Has(r.err, "正在读取校验和...")) << r.err;
    }
  }
}

TEST_F(CliLanguage, LangTakesOnlyZhOrEn) {
  // "EN" shows that case matters, and the empty string that an empty value is refused and does not
  // fall back to the locale.
  for (const char* bad : {"fr", "EN", ""}) {
    const ProcessResult r =
        RunProcess(kQarvel, {"--lang", bad, "--simulate", "checksum", "--chip", "3"});
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_TRUE(Has(r.err, "--lang takes zh or en")) << r.err;
  }
}

}  // namespace
