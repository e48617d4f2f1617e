// Button 1036 with HEX files that the loader reads otherwise than a plain reader: the file
// loads as always, and one warning line per finding follows the checksum line.
#include <algorithm>
#include <string>
#include <vector>

#include "commands_fixture.h"
#include "core/texts.h"
#include "operations/file_kind.h"

namespace {

using HexWarningsTest = CommandsTest;

TEST_F(HexWarningsTest, OneWarningLinePerFindingAfterTheChecksumLine) {
  SelectChip(2);
  const struct {
    const char* what;
    std::string text;
    int length;
    std::vector<std::string> warnings;
  } cases[] = {
      {"plain file", ":0100000011EE\n:0100100022CD\n:00000001FF\n", 17, {}},
      {"checksum and text outside records",
       ":0100000011EE\n:0100010022DD\n0100020033CA\n:00000001FF\n",
       2,
       {"警告：第2行 记录校验和错误（文件中为DD，应为DC）",
        "警告：第3行 记录之外的文字被忽略（缺少冒号？）"}},
      {"bad digit", ":0300000002G00BF0\n:00000001FF\n", 3, {"警告：第1行 数据含有非十六进制字符"}},
      {"record cut short: its data runs into the next line, whose rest is skipped",
       ":0100000011EE\n:0300100011\n:0100200033AC\n:00000001FF\n",
       19,
       {"警告：第2行 记录不完整，后面的内容被当作本记录读入",
        "警告：第3行 记录之外的文字被忽略（缺少冒号？）"}},
      {"second segment",
       ":0100000011EE\n:020000040001F9\n:0100100022CD\n:00000001FF\n",
       17,
       {"警告：第2行 扩展线性地址00010000未被采用，不同64K段的数据叠在一起"}},
      {"start address record",
       ":0400000500000000F7\n:02010000AABB98\n:00000001FF\n",
       0x102,
       {"警告：第1行 类型05的记录被计入镜像：数据后移256字节"}},
      {"extended address record counted",
       ":020000040000FA\n:0400000001020304F2\n:00000001FF\n",
       6,
       {"警告：第1行 类型04的记录被计入镜像：末尾多出2字节0x00"}},
      {"overlap",
       ":0400000001020304F2\n:02000100AABB98\n:00000001FF\n",
       6,
       {"警告：第2行 数据与第1行重叠"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetInfoText();
    LoadChipImage(WriteText("fw.hex", c.text));
    EXPECT_EQ(g_imageLength, c.length);
    std::string log = InfoTextSnapshot();
    const std::string checksum =
        Line("  APP校验和：" + dlg.Text(1050).substr(std::string("校验和：").size()));
    ASSERT_EQ(log.substr(0, checksum.size()), checksum);
    std::string expected = checksum;
    for (const std::string& w : c.warnings) expected += Line(w);
    EXPECT_EQ(log, expected);
  }
}

// In English the warnings are English too, line for line.
TEST_F(HexWarningsTest, InEnglishTheWarningsAreEnglish) {
  SelectChip(2);
  const struct {
    const char* what;
    std::string text;
    std::vector<std::string> warnings;
  } cases[] = {
      {"checksum and text outside records",
       ":0100000011EE\n:0100010022DD\n0100020033CA\n:00000001FF\n",
       {"Warning: line 2: record checksum wrong (the file has DD, it should be DC)",
        "Warning: line 3: text outside records ignored (a colon missing?)"}},
      {"bad digit",
       ":0300000002G00BF0\n:00000001FF\n",
       {"Warning: line 1: the data holds a character that is no hex digit"}},
      {"second segment",
       ":0100000011EE\n:020000040001F9\n:0100100022CD\n:00000001FF\n",
       {"Warning: line 2: extended linear address 00010000 not applied: data of different 64K "
        "segments lie on each other"}},
      {"start address record",
       ":0400000500000000F7\n:02010000AABB98\n:00000001FF\n",
       {"Warning: line 1: a record of type 05 was counted into the image: data moved up by 256 "
        "bytes"}},
      {"overlap",
       ":0400000001020304F2\n:02000100AABB98\n:00000001FF\n",
       {"Warning: line 2: data overlaps line 1"}},
  };
  SetLanguage(Language::kEnglish);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetInfoText();
    LoadChipImage(WriteText("fw.hex", c.text));
    const std::string log = InfoTextSnapshot();
    std::string warnings;
    // In English a space separates the stamp from the text.
    for (const std::string& w : c.warnings) warnings += Line(" " + w);
    // After the checksum line, and nothing else.
    ASSERT_GE(log.size(), warnings.size()) << log;
    EXPECT_EQ(log.substr(log.size() - warnings.size()), warnings) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), static_cast<long>(c.warnings.size()) + 1)
        << log;
  }
  SetLanguage(Language::kChinese);
}

TEST_F(HexWarningsTest, NoWarningsWithoutTheChecksumLine) {
  // Too large for the model: refused before the checksum is shown, and so are the warnings.
  SelectChip(0);
  std::string text;
  for (int i = 0; i < 300; ++i) {
    char record[32];
    std::snprintf(record, sizeof record, ":10%04X00", i * 16);
    text += record + std::string(32, '0') + "00\n";  // checksums all wrong
  }
  dlg.PushChoice(WriteText("big.hex", text + ":00000001FF\n"));
  logic.OnLoadFirmware();
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{"APP文件大小超过限制！！！\r\n"});
  EXPECT_EQ(InfoTextSnapshot(), "");
}

TEST_F(HexWarningsTest, AGivenKindOverridesTheName) {
  SelectChip(2);
  const std::string ihx = WriteText("fw.ihx", ":0300000002000BF0\n:00000001FF\n");
  dlg.PushChoice(ihx);
  logic.OnLoadFirmware();
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{"文件类型不支持！！！\r\n"});

  g_imageKindOverride = IMAGE_HEX;
  LoadChipImage(ihx);
  EXPECT_EQ(g_imageLength, 3);
  g_imageKindOverride = IMAGE_BIN;
  LoadChipImage(ihx);
  EXPECT_EQ(g_imageLength, 30);  // the file's bytes
}

}  // namespace
