// The window layer's parts that need no window: placeholders, the connection status, the
// screen fit, the settings file and the saved log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "link/hid_access.h"
#include "support/process_state.h"
#include "support/temp_dir.h"
#include "window/atomic_file.h"
#include "window/connection_status.h"
#include "window/folder_memory.h"
#include "window/screen_fit.h"
#include "window/window_surface.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(Utf8Path(path), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

HidDeviceInfo Listed(const std::string& path, const std::string& serial, bool canOpen) {
  HidDeviceInfo info;
  info.path = path;
  info.serial = serial;
  info.canOpen = canOpen;
  return info;
}

// --device names one programmer: the status line says when nothing of that name is
// present, instead of "not attached", and describes only that one when it is.
TEST(ConnectionStatus, ANamedDeviceIsLookedForByPathOrSerial) {
  ResetProcessState();
  using Kind = ProgrammerStatus::Kind;
  const std::vector<HidDeviceInfo> two = {Listed("/dev/hidraw3", "QP1", true),
                                          Listed("/dev/hidraw5", "QP2", false)};
  struct Case {
    std::string named;
    std::vector<HidDeviceInfo> present;
    Kind kind;
    std::string path;
  };
  const Case cases[] = {
      {"", {}, Kind::kAbsent, ""},
      {"", two, Kind::kConnecting, "/dev/hidraw3"},
      {"/dev/hidraw9", two, Kind::kNoSuchDevice, "/dev/hidraw9"},
      {"/dev/hidraw9", {}, Kind::kNoSuchDevice, "/dev/hidraw9"},
      {"QP9", two, Kind::kNoSuchDevice, "QP9"},
      {"QP1", two, Kind::kConnecting, "/dev/hidraw3"},
      {"/dev/hidraw5", two, Kind::kCannotOpen, "/dev/hidraw5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("named '" + c.named + "', " + std::to_string(c.present.size()) + " present");
    const ProgrammerStatus status = ClassifyProgrammer(nullptr, false, c.present, "", c.named);
    EXPECT_EQ(status.kind, c.kind);
    EXPECT_EQ(status.path, c.path);
  }
  ProgrammerStatus none;
  none.kind = Kind::kNoSuchDevice;
  none.path = "/dev/hidraw9";
  EXPECT_EQ(StatusText(none), "烧录器：/dev/hidraw9 不存在或不是烧录器（检查 --device）");
  ProgrammerStatus absent;
  // The programmer is 烧录器 in the window's texts, as in the documented ones.
  EXPECT_EQ(StatusText(absent), "烧录器：未连接（命令将等待应答直至超时）");
  SetLanguage(Language::kEnglish);
  EXPECT_EQ(StatusText(none),
            "Programmer: /dev/hidraw9 does not exist or is not a programmer (check --device)");
  SetLanguage(Language::kChinese);
}

TEST(ScreenFit, TheLargestFontAtWhichTheDialogFits) {
  // A dialog 40 by 36 pixels per font step.
  const auto measure = [](int size) { return PixelSize{40 * size, 36 * size}; };
  struct Case {
    PixelSize available;
    std::optional<int> font;
  };
  const Case cases[] = {
      {{1280, 1024}, 20},  // the design size fits
      {{400, 1024}, 10},   // the width decides: 400 / 40
      {{1280, 300}, 8},    // the height decides: 300 / 36 = 8.3
      {{399, 1024}, 9},
      {{200, 1000}, std::nullopt},  // 5 is the smallest, 200 / 40 = 5 fits exactly ...
      {{0, 0}, 20},                 // no limit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.available.width) + "x" + std::to_string(c.available.height));
    EXPECT_EQ(LargestFittingFont(20, 6, c.available, measure), c.font);
  }
  // ... with 5 allowed.
  EXPECT_EQ(LargestFittingFont(20, 5, {200, 1000}, measure), 5);
}

TEST(FolderMemory, TheSettingsFileKeepsFoldersAcrossRuns) {
  TempDir dir;
  const std::string file = dir.path() + "/config/qarvel/QuilletPromTool.conf";
  const std::vector<std::string> folders = {"/home/op/固件 一", "/data/a,b;c", "C:\\fw\\\"q\"",
                                            " leading blank"};
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    MakeSettingsFileStore(file)->Save(FolderKind::kImages, folder);
    MakeSettingsFileStore(file)->Save(FolderKind::kLogs, folder + "/logs");
    // A new store, as in the next run, reads both back.
    const auto next = MakeSettingsFileStore(file);
    EXPECT_EQ(next->Load(FolderKind::kImages), folder);
    EXPECT_EQ(next->Load(FolderKind::kLogs), folder + "/logs");
  }
  // The file names the folder in UTF-8, readable as the settings file always was.
  EXPECT_NE(ReadFile(file).find("[folders]\n"), std::string::npos) << ReadFile(file);

  // A file the Linux dialog wrote with Qt's settings class reads as it was.
  const std::string older = dir.WriteText(
      "older.conf",
      "[General]\nx=1\n\n[folders]\nimages=/home/op/\xE5\x9B\xBA\xE4\xBB\xB6\nlogs=\"/a,b\"\n");
  EXPECT_EQ(MakeSettingsFileStore(older)->Load(FolderKind::kImages), "/home/op/固件");
  EXPECT_EQ(MakeSettingsFileStore(older)->Load(FolderKind::kLogs), "/a,b");
  // Nothing stored, or no file: no folder, and no failure.
  EXPECT_EQ(MakeSettingsFileStore(dir.path() + "/none.conf")->Load(FolderKind::kImages), "");

  EXPECT_EQ(FolderOf(dir.path() + "/固件/a.hex"), dir.path() + "/固件");
  EXPECT_EQ(FolderOf("a.hex"), "");
}

TEST(SavedLog, WrittenWholeInUtf8) {
  TempDir dir;
  const std::string path = dir.path() + "/日志.txt";
  EXPECT_EQ(SavedLogContent("2024-01-02 03:04:05正在读取校验和...\r\n  校验和：12 34 "),
            "2024-01-02 03:04:05正在读取校验和...\n  校验和：12 34 \n");
  EXPECT_EQ(SavedLogContent(""), "");

  EXPECT_EQ(WriteFileAtomically(path, "first\n"), "");
  EXPECT_EQ(WriteFileAtomically(path, "second\n"), "");  // replaces it
  EXPECT_EQ(ReadFile(path), "second\n");
  // A folder that does not exist: the error is told, nothing is left behind.
  const std::string missing = dir.path() + "/no such folder/log.txt";
  EXPECT_NE(WriteFileAtomically(missing, "x"), "");
  const auto entries = std::distance(std::filesystem::directory_iterator(Utf8Path(dir.path())),
                                     std::filesystem::directory_iterator());
  EXPECT_EQ(entries, 1);
}

}  // namespace
