// The headless surface: log lines reach the reporter one by one as the window operations
// build them, the file chooser and the pair dialog are answered from the command line
// once, and the confirmation follows its policy.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli/headless_surface.h"
#include "cli/reporter.h"
#include "commands/file_dialog.h"
#include "core/info_window.h"
#include "core/resource_ids.h"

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

class HeadlessSurfaceTest : public ::testing::Test {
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

TEST_F(HeadlessSurfaceTest, LogLinesInOrderWithoutTheDoubledLineEnd) {
  RecordingReporter reporter;
  HeadlessSurface surface(reporter, HeadlessSurface::ConfirmPolicy::kRefuse);
  AppendInfoLine(surface, Msg::kReadChecksumStarted);
  surface.MessageBox(Msg::kReplyTimeout);
  AppendComposedInfoLine(surface, "text with its own end\r\n", "");  // an empty line in the window
  AppendInfoText(surface, Msg::kEraseFailed);                        // no time stamp
  SetProgressPercent(surface, 45);
  SetChecksumLabel(surface, {Msg::kChecksum, {"12 34 "}});
  const std::vector<std::string> expected = {
      "log:" + Stamp() + "正在读取校验和...", "box:接收返回数据超时！\r\n",
      "log:" + Stamp() + "text with its own end", "log:擦除失败！！！", "progress:45"};
  EXPECT_EQ(reporter.events, expected);
  // Each line and box carries its text's id, as data; a text outside the catalogue none.
  EXPECT_EQ(reporter.ids, (std::vector<std::string>{"read_checksum_started", "reply_timeout", "",
                                                    "erase_failed"}))
      << "the ids of the catalogue's texts";
  EXPECT_EQ(surface.messageBoxCount(), 1);
  EXPECT_EQ(surface.Text(rid::kChecksumLabel), "校验和：12 34 ");
}

TEST_F(HeadlessSurfaceTest, FileChooserAnswersOnceWithTheGivenPath) {
  RecordingReporter reporter;
  HeadlessSurface surface(reporter, HeadlessSurface::ConfirmPolicy::kRefuse);
  EXPECT_FALSE(surface.ChooseFile(Msg::kFilterHexFirst).accepted);
  surface.SetNextFile("/data/fw_v2.bin");
  const FileChoice c = surface.ChooseFile(Msg::kFilterHexFirst);
  EXPECT_TRUE(c.accepted);
#ifdef _WIN32
  // The current drive's root (Z: under Wine, where / is that drive).
  EXPECT_TRUE(std::filesystem::path(c.path).is_absolute()) << c.path;
  EXPECT_EQ(std::filesystem::path(c.path).relative_path().generic_string(), "data/fw_v2.bin");
#else
  EXPECT_EQ(c.path, "/data/fw_v2.bin");
#endif
  EXPECT_EQ(c.fileName, "fw_v2.bin");
  EXPECT_FALSE(surface.ChooseFile(Msg::kFilterHexFirst).accepted);  // a second dialog is cancelled

  surface.SetNextFile("rel/a.hex");
  const FileChoice relative = surface.ChooseFile(Msg::kFilterHexFirst);
  // The dialog hands over a full path.
  EXPECT_TRUE(std::filesystem::path(relative.path).is_absolute()) << relative.path;
  EXPECT_EQ(relative.fileName, "a.hex");
}

// Names are UTF-8 on every platform: a Chinese folder and file name come back with the
// bytes they were given (on Windows a narrow path conversion used to encode them twice).
TEST_F(HeadlessSurfaceTest, FileChooserKeepsTheBytesOfAChineseName) {
  RecordingReporter reporter;
  HeadlessSurface surface(reporter, HeadlessSurface::ConfirmPolicy::kRefuse);
  // 中文目录/固件.hex, spelled in bytes so that the expectation does not depend on this
  // file's own encoding.
  const std::string folder = "\xE4\xB8\xAD\xE6\x96\x87\xE7\x9B\xAE\xE5\xBD\x95";
  const std::string file = "\xE5\x9B\xBA\xE4\xBB\xB6.hex";
  for (const std::string& given : {folder + "/" + file, "/data/" + folder + "/" + file}) {
    SCOPED_TRACE(given);
    surface.SetNextFile(given);
    const FileChoice c = surface.ChooseFile(Msg::kFilterHexFirst);
    ASSERT_TRUE(c.accepted);
    EXPECT_EQ(c.fileName, file);
    ASSERT_GE(c.path.size(), folder.size() + 1 + file.size());
    EXPECT_EQ(c.path.substr(c.path.size() - file.size()), file) << c.path;
    const std::string beforeFile = c.path.substr(0, c.path.size() - file.size() - 1);
    EXPECT_EQ(beforeFile.substr(beforeFile.size() - folder.size()), folder) << c.path;
  }
}

TEST_F(HeadlessSurfaceTest, PairDialogIsCancelledWhenItOpensAgain) {
  RecordingReporter reporter;
  HeadlessSurface surface(reporter, HeadlessSurface::ConfirmPolicy::kRefuse);
  surface.SetChipSelection(2);
  g_pairChipModel = 2;
  surface.SetPairFiles("/nonexistent/boot.bin", "/nonexistent/app.bin");
  FileDialog dialog(surface);
  surface.RunPairDialog(dialog);
  // Both loads failed (files missing): OK asks for the dialog again ...
  EXPECT_EQ(g_pairDialogResult, 2);
  EXPECT_EQ(surface.messageBoxCount(), 2);
  // ... where nothing can be chosen differently: cancelled.
  surface.RunPairDialog(dialog);
  EXPECT_EQ(g_pairDialogResult, 0);
  EXPECT_EQ(surface.pairDialogRuns(), 2);
}

TEST_F(HeadlessSurfaceTest, ConfirmationPolicies) {
  RecordingReporter reporter;
  HeadlessSurface yes(reporter, HeadlessSurface::ConfirmPolicy::kYes);
  EXPECT_TRUE(yes.Confirm(Msg::kUpgradeConfirm));

  HeadlessSurface ask(reporter, HeadlessSurface::ConfirmPolicy::kAskTerminal);
  reporter.answer = "y";
  EXPECT_TRUE(ask.Confirm(Msg::kUpgradeConfirm));
  EXPECT_EQ(reporter.events.back(), "ask:请确认是否要进行烧录器固件升级！！！ [y/N]");
  for (const char* no : {"", "n", "no", "yes please"}) {
    reporter.answer = no;
    EXPECT_FALSE(ask.Confirm(Msg::kUpgradeConfirm)) << no;
  }
  EXPECT_FALSE(ask.confirmUnanswered());

  HeadlessSurface refuse(reporter, HeadlessSurface::ConfirmPolicy::kRefuse);
  EXPECT_FALSE(refuse.Confirm(Msg::kUpgradeConfirm));
  EXPECT_TRUE(refuse.confirmUnanswered());
}

}  // namespace
