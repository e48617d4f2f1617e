// The console display: log lines and boxes reach the reporter one by one, with their ids,
// as the window operations build them; the upgrade's confirmation follows its policy; a
// typed path's file name keeps its bytes.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/console_display.h"
#include "cli/reporter.h"
#include "core/info_window.h"

namespace {

class RecordingReporter : public Reporter {
 public:
  void Log(const std::string& line, std::string_view id) override {
    events.push_back("log:" + line);
    ids.emplace_back(id);
  }
  void Message(const std::string& text, std::string_view id) override {
    events.push_back("box:" + text);
    ids.emplace_back(id);
  }
  void Progress(int percent) override { events.push_back("progress:" + std::to_string(percent)); }
  void Note(const std::string& text) override { events.push_back("note:" + text); }
  std::string Ask(const std::string& question) override {
    events.push_back("ask:" + question);
    return answer;
  }
  std::vector<std::string> events;
  std::vector<std::string> ids;  // message ids of the log lines and boxes, in order
  std::string answer;
};

class ConsoleDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetInfoText();
    SetInfoClock([] { return std::time_t{0}; });
  }
  void TearDown() override { SetInfoClock(nullptr); }
  std::string Stamp() {
    std::time_t t = 0;
    // std::localtime: portable, and nothing else runs on another thread here.
    const std::tm local = *std::localtime(&t);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
  }
};

TEST_F(ConsoleDisplayTest, LogLinesInOrderWithoutTheDoubledLineEnd) {
  RecordingReporter reporter;
  ConsoleDisplay display(reporter);
  AppendInfoLine(display, Msg::kReadChecksumStarted);
  display.MessageBox(Msg::kReplyTimeout);
  AppendComposedInfoLine(display, "text with its own end\r\n", "");  // an empty line in the window
  AppendInfoText(display, Msg::kEraseFailed);                        // no time stamp
  SetProgressPercent(display, 45);
  SetChecksumLabel(display, {Msg::kChecksum, {"12 34 "}});  // the console has no label
  const std::vector<std::string> expected = {
      "log:" + Stamp() + "正在读取校验和...", "box:接收返回数据超时！\r\n",
      "log:" + Stamp() + "text with its own end", "log:擦除失败！！！", "progress:45"};
  EXPECT_EQ(reporter.events, expected);
  // Each line and box carries its text's id, as data; a text outside the catalogue none.
  EXPECT_EQ(reporter.ids, (std::vector<std::string>{"read_checksum_started", "reply_timeout", "",
                                                    "erase_failed"}))
      << "the ids of the catalogue's texts";
}

// File names typed with Chinese characters reach the information record in the bytes they
// were given.
TEST_F(ConsoleDisplayTest, FileNameKeepsTheBytesOfAChineseName) {
  // 中文目录/固件.hex, spelled in bytes so that the expectation does not depend on this
  // file's own encoding.
  const std::string folder = "\xE4\xB8\xAD\xE6\x96\x87\xE7\x9B\xAE\xE5\xBD\x95";
  const std::string file = "\xE5\x9B\xBA\xE4\xBB\xB6.hex";
  for (const std::string& given : {folder + "/" + file, "/data/" + folder + "/" + file, file})
    EXPECT_EQ(FileNameOf(given), file) << given;
}

TEST_F(ConsoleDisplayTest, ConfirmationPolicies) {
  RecordingReporter reporter;
  EXPECT_EQ(ConfirmOnConsole(reporter, ConfirmPolicy::kYes, Msg::kUpgradeConfirm),
            ConfirmAnswer::kYes);
  EXPECT_TRUE(reporter.events.empty());

  reporter.answer = "y";
  EXPECT_EQ(ConfirmOnConsole(reporter, ConfirmPolicy::kAskTerminal, Msg::kUpgradeConfirm),
            ConfirmAnswer::kYes);
  EXPECT_EQ(reporter.events.back(), "ask:请确认是否要进行烧录器固件升级！！！ [y/N]");
  for (const char* no : {"", "n", "no", "yes please"}) {
    reporter.answer = no;
    EXPECT_EQ(ConfirmOnConsole(reporter, ConfirmPolicy::kAskTerminal, Msg::kUpgradeConfirm),
              ConfirmAnswer::kNo)
        << no;
  }

  EXPECT_EQ(ConfirmOnConsole(reporter, ConfirmPolicy::kRefuse, Msg::kUpgradeConfirm),
            ConfirmAnswer::kUnanswered);
  EXPECT_EQ(reporter.events.back(),
            "note:请确认是否要进行烧录器固件升级！！！ [y/N]: no terminal to answer on, taken as "
            "Cancel");
}

}  // namespace
