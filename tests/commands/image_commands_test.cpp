// Online programming (1031) and offline data update (1047): operation codes, transfer
// bookkeeping, the information record and the refusals, in their documented order.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands_fixture.h"
#include "link/protocol.h"
#include "operations/operation_start.h"

namespace {

const std::string kNoFile = "请选择需要下载的文件！";
const std::string kBusy = "程序正在执行，请稍等！";

class ImageCommandsTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    SelectChip(2);  // TQ3K7001: room for every image used here
  }

  // Junk in everything a command must write, so that missed writes show.
  void DirtyRequestState() {
    std::memset(g_requestHeader, 0xAA, sizeof g_requestHeader);
    std::memset(g_infoRecord, 0xAA, sizeof g_infoRecord);
    std::memset(g_blockBuffer, 0xAA, sizeof g_blockBuffer);
    g_blocksPrepared.store(9);
    g_blockSeq.store(9);
    g_blocksTotal.store(9);
    g_bytesLeft.store(9);
    g_sendCursor.store(nullptr);
    g_lastOutcome.store(static_cast<uint32_t>(OperationOutcome::kTimedOut));
  }

  void SetValidOptions() {
    dlg.SetText(1039, "1234567");
    dlg.SetText(1044, "12345678");
    dlg.SetText(1046, "abcdef01");
  }
};

struct OpCodeCase {
  int command;
  bool iap, count, rolling;
  uint8_t code;
};

TEST_F(ImageCommandsTest, OperationCodes) {
  const std::vector<OpCodeCase> cases = {
      {1031, false, false, false, 0x01}, {1031, true, false, false, 0x0A},
      {1031, false, true, true, 0x01},   {1047, false, false, false, 0x02},
      {1047, false, false, true, 0x03},  {1047, false, true, false, 0x04},
      {1047, false, true, true, 0x05},   {1047, true, false, false, 0x0B},
      {1047, true, true, true, 0x0B},
  };
  LoadChipImage(WriteFile("img.bin", PatternBytes(100, 1)));
  SetValidOptions();
  for (const OpCodeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.command) + (c.iap ? " iap" : "") + (c.count ? " count" : "") +
                 (c.rolling ? " rolling" : ""));
    ResetOperationState();
    if (c.iap != dlg.IsChecked(1064)) ClickBox(c.iap ? 1064 : 1063);
    dlg.SetChecked(1038, c.count);
    dlg.SetChecked(1041, c.rolling);
    ASSERT_TRUE(logic.OnCommand(c.command));
    EXPECT_EQ(GetWorkState(), WS_PROGRAM_START);
    EXPECT_EQ(Header(), (std::vector<uint8_t>{0x1E, 0x26, c.code, 0x26, 0x03, 0x26, 0x01, 0x01}));
    EXPECT_EQ((c.command == 1031 ? g_busyOnlineProgram : g_busyOfflineUpdate).load(), 1u);
    EXPECT_EQ((c.command == 1031 ? g_busyOfflineUpdate : g_busyOnlineProgram).load(), 0u);
  }
  EXPECT_TRUE(dlg.boxes().empty());
}

struct BlocksCase {
  int size;
  bool iap;
  int blocks;
};

TEST_F(ImageCommandsTest, TransferBookkeeping) {
  const std::vector<BlocksCase> cases = {{100, false, 1}, {100, true, 2},    {257, false, 2},
                                         {257, true, 5},  {256, false, 1},   {64, true, 1},
                                         {1, false, 1},   {16384, false, 64}};
  for (const BlocksCase& c : cases) {
    for (int command : {1031, 1047}) {
      SCOPED_TRACE(std::to_string(command) + " size " + std::to_string(c.size) +
                   (c.iap ? " IAP" : " normal"));
      ResetOperationState();
      if (c.iap != dlg.IsChecked(1064)) ClickBox(c.iap ? 1064 : 1063);
      LoadChipImage(WriteFile("img.bin", PatternBytes(static_cast<size_t>(c.size), 2)));
      DirtyRequestState();
      logic.OnCommand(command);
      EXPECT_EQ(GetWorkState(), WS_PROGRAM_START);
      EXPECT_EQ(g_blocksTotal.load(), c.blocks);
      EXPECT_EQ(g_bytesLeft.load(), c.size);
      EXPECT_EQ(g_sendCursor.load(), g_imageBuffer);
      EXPECT_EQ(g_blocksPrepared.load(), 0);
      EXPECT_EQ(g_blockSeq.load(), 0);
      EXPECT_EQ(g_lastOutcome.load(), 0u);
      EXPECT_EQ(Bytes(g_blockBuffer, BLOCK_BUFFER_SIZE),
                std::vector<uint8_t>(BLOCK_BUFFER_SIZE, 0));
      for (int i = 8; i < REQUEST_HEADER_SIZE; ++i) ASSERT_EQ(g_requestHeader[i], 0) << i;
    }
  }
}

TEST_F(ImageCommandsTest, OnlineRecordOfAbc) {
  LoadChipImage(WriteText("abc.bin", "abc"));
  DirtyRequestState();
  StartProgress(dlg);
  SetProgressPercent(dlg, 57);
  ResetInfoText();
  logic.OnOnlineProgram();
  std::vector<uint8_t> record(INFO_RECORD_SIZE, 0);
  record[0] = 0x1F;
  record[2] = 'c';
  record[3] = 'b';
  record[4] = 'a';
  record[18] = 3;
  record[19] = 3;
  record[21] = 0xD6;  // CRC 0x9DD6 of "abc", low byte first
  record[22] = 0x9D;
  EXPECT_EQ(Record(), record);
  EXPECT_EQ(dlg.progress(), 0);
  EXPECT_EQ(dlg.Text(1049), "0%");
  EXPECT_EQ(dlg.progressRange(), std::make_pair(0, 100));
  EXPECT_EQ(dlg.shownLog(), "2024-01-02 03:04:05正在进行在线烧录...\r\n");
}

TEST_F(ImageCommandsTest, NameFieldTakesAtMostSixteenReversedBytes) {
  const auto content = PatternBytes(70, 3);
  LoadChipImage(WriteFile("abcdefghijklmnopqrst.bin", content));
  logic.OnOnlineProgram();
  const std::string reversed = "ponmlkjihgfedcba";
  EXPECT_EQ(Bytes(g_infoRecord + 2, 16), std::vector<uint8_t>(reversed.begin(), reversed.end()));
  EXPECT_EQ(g_infoRecord[18], 16);
  const uint16_t crc = ReferenceCrc(content.data(), content.size());
  EXPECT_EQ(g_infoRecord[21], crc & 0xFF);
  EXPECT_EQ(g_infoRecord[22], crc >> 8);
}

// The name field carries the GBK bytes of the file name (file names arrive as UTF-8),
// reversed, k counting GBK bytes. Expected bytes from `iconv -f UTF-8 -t GBK`.
TEST_F(ImageCommandsTest, NameFieldCarriesTheGbkBytesOfTheFileName) {
  const struct {
    std::string fileName;
    std::vector<uint8_t> name;  // the name bytes as sent; k is their count
  } cases[] = {
      {"固件.bin", {0xFE, 0xBC, 0xCC, 0xB9}},
      {"a固件.bin", {0xFE, 0xBC, 0xCC, 0xB9, 'a'}},
      // 26 GBK bytes before the extension: the first 16, reversed.
      {"固件名称很长很长的文件名字.hex",
       {0xA4, 0xB3, 0xDC, 0xBA, 0xA4, 0xB3, 0xDC, 0xBA, 0xC6, 0xB3, 0xFB, 0xC3, 0xFE, 0xBC, 0xCC,
        0xB9}},
      // No GBK form: one '?' for the character, or for a byte of no character.
      {"fw😀.bin", {'?', 'w', 'f'}},
#ifndef _WIN32  // Windows file names are UTF-16: no name holds a stray byte
      {"fw\xFF.bin", {'?', 'w', 'f'}},
#endif
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName);
    const std::string folder = dir_ + "/" + std::to_string(n++);
    std::filesystem::create_directory(folder);
    // Valid as HEX, and as BIN just 30 bytes.
    std::ofstream(Utf8Path(folder + "/" + c.fileName)) << ":03000000616263D7\n:00000001FF\n";
    g_workState.store(WS_IDLE);  // the previous case's transfer has ended
    LoadChipImage(folder + "/" + c.fileName);
    logic.OnOnlineProgram();
    ASSERT_EQ(GetWorkState(), WS_PROGRAM_START);
    std::vector<uint8_t> field(16, 0);
    std::copy(c.name.begin(), c.name.end(), field.begin());
    EXPECT_EQ(Bytes(g_infoRecord + 2, 16), field);
    EXPECT_EQ(g_infoRecord[18], c.name.size());
  }
}

TEST_F(ImageCommandsTest, OfflineRecordCarriesTheOptions) {
  LoadChipImage(WriteText("abc.hex", ":03000000616263D7\n:00000001FF\n"));
  SetValidOptions();
  dlg.SetChecked(1038, true);
  dlg.SetChecked(1041, true);
  dlg.SetChecked(1052, true);
  ResetInfoText();
  logic.OnOfflineUpdate();
  EXPECT_EQ(g_requestHeader[2], 0x05);
  const std::vector<uint8_t> tail = {0x87, 0xD6, 0x12, 0x00,  // 1234567
                                     0x78, 0x56, 0x34, 0x12,  // 12345678
                                     0x01, 0xEF, 0xCD, 0xAB,  // abcdef01
                                     0x01};                   // automatic offline programming
  EXPECT_EQ(Bytes(g_infoRecord + 23, 13), tail);
  EXPECT_EQ(Bytes(g_infoRecord, 5), (std::vector<uint8_t>{0x1F, 0x00, 'c', 'b', 'a'}));
  EXPECT_EQ(g_infoRecord[21], 0xD6);
  EXPECT_EQ(g_infoRecord[22], 0x9D);
  EXPECT_EQ(dlg.shownLog(), "2024-01-02 03:04:05正在更新离线数据...\r\n");

  // IAP mode: code 0x0B, and the options still travel.
  ResetOperationState();
  ClickBox(1064);
  dlg.SetChecked(1038, true);
  dlg.SetChecked(1041, true);
  logic.OnOfflineUpdate();
  EXPECT_EQ(g_requestHeader[2], 0x0B);
  EXPECT_EQ(Bytes(g_infoRecord + 23, 13), tail);
}

TEST_F(ImageCommandsTest, OfflineWithoutOptionsSendsZeros) {
  LoadChipImage(WriteText("abc.bin", "abc"));
  SetValidOptions();
  DirtyRequestState();
  logic.OnOfflineUpdate();
  EXPECT_EQ(g_requestHeader[2], 0x02);
  EXPECT_EQ(Bytes(g_infoRecord + 23, 16), std::vector<uint8_t>(16, 0));
}

TEST_F(ImageCommandsTest, OnlineNeitherChecksNorSendsTheOptions) {
  LoadChipImage(WriteText("abc.bin", "abc"));
  dlg.SetChecked(1038, true);  // edit 1039 is empty: would be refused
  dlg.SetChecked(1041, true);
  dlg.SetText(1044, "zz");
  dlg.SetChecked(1052, true);
  DirtyRequestState();
  logic.OnOnlineProgram();
  EXPECT_TRUE(dlg.boxes().empty());
  EXPECT_TRUE(dlg.IsChecked(1038));
  EXPECT_TRUE(dlg.IsChecked(1041));
  EXPECT_EQ(GetWorkState(), WS_PROGRAM_START);
  EXPECT_EQ(Bytes(g_infoRecord + 23, 16), std::vector<uint8_t>(16, 0));
}

struct OptionRefusal {
  bool count, rolling;
  std::string count_text, start_text;
  std::string message;
  int clearedBox;
};

TEST_F(ImageCommandsTest, RefusedOptionsSendNothing) {
  const std::vector<OptionRefusal> cases = {
      {true, false, "", "00000000", "输入的烧录次数值不能为空，请重新输入！", 1038},
      {true, true, "12a", "00000000", "输入的烧录次数值中有非法字符，请重新输入！", 1038},
      {false, true, "", "1234567", "输入的初值或步长小于4个字节，请重新输入！", 1041},
      {true, true, "5", "12G45678", "输入的初值或步长中有非法字符，请重新输入！", 1041},
  };
  LoadChipImage(WriteText("abc.bin", "abc"));
  for (const OptionRefusal& c : cases) {
    SCOPED_TRACE(c.message);
    ResetOperationState();
    ResetInfoText();
    dlg.ClearBoxes();
    dlg.SetChecked(1038, c.count);
    dlg.SetChecked(1041, c.rolling);
    dlg.SetText(1039, c.count_text);
    dlg.SetText(1044, c.start_text);
    DirtyRequestState();
    const auto header = Bytes(g_requestHeader, REQUEST_HEADER_SIZE);
    const auto record = Record();
    logic.OnOfflineUpdate();
    EXPECT_EQ(dlg.boxes(), std::vector<std::string>{c.message});
    EXPECT_FALSE(dlg.IsChecked(c.clearedBox));
    EXPECT_EQ(GetWorkState(), WS_IDLE);
    EXPECT_EQ(g_busyOfflineUpdate.load(), 0u);
    EXPECT_EQ(Bytes(g_requestHeader, REQUEST_HEADER_SIZE), header);
    EXPECT_EQ(Record(), record);
    EXPECT_EQ(g_bytesLeft.load(), 9);
    EXPECT_EQ(InfoTextSnapshot(), "");
  }
}

TEST_F(ImageCommandsTest, NoImageIsRefusedAndWinsOverBusy) {
  for (int command : {1031, 1047}) {
    dlg.ClearBoxes();
    g_workState.store(WS_IDLE);
    logic.OnCommand(command);
    g_workState.store(WS_PROGRAM_WAIT_BLOCK);
    logic.OnCommand(command);
    EXPECT_EQ(dlg.boxes(), (std::vector<std::string>{kNoFile, kNoFile})) << command;
  }
  EXPECT_EQ(InfoTextSnapshot(), "");
}

TEST_F(ImageCommandsTest, SizeIsJudgedAgainWhenTheCommandRuns) {
  LoadChipImage(WriteFile("img.bin", PatternBytes(5000, 4)));
  SelectChip(0);  // 4096 bytes at most
  for (int command : {1031, 1047}) {
    dlg.ClearBoxes();
    logic.OnCommand(command);
    EXPECT_EQ(dlg.boxes(), std::vector<std::string>{"APP文件大小超过限制！！！\r\n"});
    EXPECT_EQ(GetWorkState(), WS_IDLE);
  }
  SelectChip(1);
  ClickBox(1064);
  dlg.ClearBoxes();
  logic.OnOnlineProgram();
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{"TQ3K500X、TQ3K50017不支持IAP！！！\r\n"});
  EXPECT_EQ(GetWorkState(), WS_IDLE);
  EXPECT_EQ(g_busyOnlineProgram.load(), 0u);
}

TEST_F(ImageCommandsTest, FillImageInfoChoosesTheBufferByTag) {
  const std::string abc = "abc";
  std::memcpy(g_imageBuffer, abc.data(), 3);
  const std::string nine = "123456789";
  std::memcpy(g_upgradeBuffer, nine.data(), 9);
  FillImageInfo(0x001F, "ab.hex", 3);
  EXPECT_EQ(Record(23), (std::vector<uint8_t>{0x1F, 0x00, 'b', 'a', 0, 0, 0, 0, 0, 0,    0,   0,
                                              0,    0,    0,   0,   0, 0, 2, 3, 0, 0xD6, 0x9D}));
  FillImageInfo(0x00F1, "f.bin", 9);
  EXPECT_EQ(Record(23), (std::vector<uint8_t>{0xF1, 0x00, 'f', 0, 0, 0, 0, 0, 0, 0,    0,   0,
                                              0,    0,    0,   0, 0, 0, 1, 9, 0, 0xC3, 0x31}));
}

}  // namespace
