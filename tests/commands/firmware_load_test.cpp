// Button 1036: loading a single MCU image, its size check per model and mode, and the
// checksum display.
#include <cstring>
#include <string>
#include <vector>

#include "commands/image_files.h"
#include "commands_fixture.h"
#include "image/image_loader.h"

namespace {

using FirmwareLoadTest = CommandsTest;

const std::string kHexFirst = "HEX文件(*.hex)|*.hex|BIN文件(*.bin)|*.bin|所有文件(*.*)|*.*|";
const std::string kTooLarge = "APP文件大小超过限制！！！\r\n";
const std::string kNoIap = "TQ3K500X、TQ3K50017不支持IAP！！！\r\n";
const std::string kFileError = "文件出错！！！\r\n";
const std::string kUnsupported = "文件类型不支持！！！\r\n";

TEST_F(FirmwareLoadTest, CancelRightAfterStartShowsChecksumOfNothing) {
  dlg.PushCancelledChoice();
  logic.OnLoadFirmware();
  EXPECT_EQ(dlg.filters(), std::vector<std::string>{kHexFirst});
  EXPECT_EQ(dlg.Text(1050), "校验和：00 00 ");
  EXPECT_EQ(dlg.shownLog(), "2024-01-02 03:04:05  APP校验和：00 00 \r\n");
  EXPECT_EQ(g_imageLength, 0);
  EXPECT_TRUE(dlg.boxes().empty());
}

TEST_F(FirmwareLoadTest, BinFileAbcShowsItsChecksum) {
  SelectChip(2);
  const std::string path = WriteText("abc.bin", "abc");
  dlg.PushChoice(path);
  logic.OnLoadFirmware();
  EXPECT_TRUE(dlg.boxes().empty());
  EXPECT_EQ(g_imageLength, 3);
  EXPECT_EQ(Bytes(g_imageBuffer, 4), (std::vector<uint8_t>{'a', 'b', 'c', 0}));
  EXPECT_EQ(g_firmwarePath, path);
  EXPECT_EQ(g_firmwareFileName, "abc.bin");
  EXPECT_EQ(dlg.Text(1023), path);
  EXPECT_EQ(dlg.Text(1050), "校验和：9D D6 ");
  EXPECT_EQ(dlg.shownLog(), "2024-01-02 03:04:05  APP校验和：9D D6 \r\n");

  // Cancelling the next dialog shows the same checksum again.
  dlg.PushCancelledChoice();
  logic.OnLoadFirmware();
  EXPECT_EQ(InfoTextSnapshot(), Line("  APP校验和：9D D6 ") + Line("  APP校验和：9D D6 "));
  EXPECT_EQ(g_imageLength, 3);
}

TEST_F(FirmwareLoadTest, HexFileIsPlacedFromItsLowestAddress) {
  SelectChip(2);
  dlg.PushChoice(WriteText("img.hex", ":02010000AABB98\n:00000001FF\n"));
  logic.OnLoadFirmware();
  EXPECT_EQ(g_imageLength, 2);
  const uint8_t image[] = {0xAA, 0xBB};
  EXPECT_EQ(Bytes(g_imageBuffer, 3), (std::vector<uint8_t>{0xAA, 0xBB, 0x00}));
  EXPECT_EQ(dlg.Text(1050), "校验和：" + CrcDigits(ReferenceCrc(image, 2)));
}

struct SizeCase {
  int model;
  bool iap;
  int size;
  std::string refusal;  // empty when accepted
};

TEST_F(FirmwareLoadTest, SizeLimitsPerModelAndMode) {
  const std::vector<SizeCase> cases = {
      {0, false, 4096, ""},        {0, false, 4097, kTooLarge},  {1, false, 4096, ""},
      {1, false, 4097, kTooLarge}, {2, false, 16384, ""},        {2, false, 16385, kTooLarge},
      {3, false, 16384, ""},       {3, false, 16385, kTooLarge}, {4, false, 8192, ""},
      {4, false, 8193, kTooLarge}, {5, false, 16384, ""},        {5, false, 16385, kTooLarge},
      {0, true, 10, kNoIap},       {1, true, 10, kNoIap},        {2, true, 14848, ""},
      {2, true, 14849, kTooLarge}, {3, true, 14848, ""},         {3, true, 14849, kTooLarge},
      {4, true, 6656, ""},         {4, true, 6657, kTooLarge},   {5, true, 14848, ""},
      {5, true, 14849, kTooLarge},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE("model " + std::to_string(c.model) + (c.iap ? " IAP " : " normal ") +
                 std::to_string(c.size));
    logic.InitDialogControls();
    dlg.SetChecked(1064, false);
    if (c.iap) ChooseIap();
    SelectChip(c.model);
    dlg.ClearBoxes();
    dlg.SetText(1050, "");
    ResetInfoText();
    const auto content = PatternBytes(static_cast<size_t>(c.size), static_cast<uint8_t>(c.size));
    dlg.PushChoice(WriteFile("img.bin", content));
    logic.OnLoadFirmware();
    // Accepted or not, the image stays loaded.
    EXPECT_EQ(g_imageLength, c.size);
    EXPECT_EQ(Bytes(g_imageBuffer, content.size()), content);
    if (c.refusal.empty()) {
      EXPECT_TRUE(dlg.boxes().empty());
      EXPECT_EQ(dlg.Text(1050),
                "校验和：" + CrcDigits(ReferenceCrc(content.data(), content.size())));
    } else {
      EXPECT_EQ(dlg.boxes(), std::vector<std::string>{c.refusal});
      EXPECT_EQ(dlg.Text(1050), "");
      EXPECT_EQ(InfoTextSnapshot(), "");
    }
  }
}

TEST_F(FirmwareLoadTest, HexWithoutEndRecordIsAFileError) {
  dlg.PushChoice(WriteText("bad.hex", ":0300000002000BF0\n"));
  logic.OnLoadFirmware();
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{kFileError});
  EXPECT_EQ(g_imageLength, -2);
  EXPECT_EQ(dlg.Text(1050), "");

  dlg.PushCancelledChoice();
  logic.OnLoadFirmware();
  EXPECT_EQ(dlg.Text(1050), "校验和：00 00 ");
}

TEST_F(FirmwareLoadTest, EveryLoaderFailureIsAFileError) {
  std::vector<uint8_t> oversize(static_cast<size_t>(IMAGE_CAPACITY) + 1, 0x5A);
  const std::vector<std::string> paths = {
      MissingPath("absent.hex"),                  // cannot open
      MissingPath("absent.bin"),                  // cannot open
      WriteText("empty.bin", ""),                 // length 0
      WriteText("endonly.hex", ":00000001FF\n"),  // length 0
      WriteFile("huge.bin", oversize),            // beyond IMAGE_CAPACITY
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    dlg.ClearBoxes();
    dlg.PushChoice(path);
    logic.OnLoadFirmware();
    EXPECT_EQ(dlg.boxes(), std::vector<std::string>{kFileError});
    EXPECT_LE(g_imageLength, 0);
    logic.OnOnlineProgram();
    EXPECT_EQ(dlg.boxes().back(), "请选择需要下载的文件！");
    EXPECT_EQ(GetWorkState(), WS_IDLE);
  }
}

// Mend: the box keeps its documented words, and the information window says why a file
// over the size limit was refused; the other failures add no line.
TEST_F(FirmwareLoadTest, AFileOverTheSizeLimitSaysSoInTheWindow) {
  std::string overCapacity;  // 1100 records of 255 bytes at address 0: too many bytes
  for (int i = 0; i < 1100; ++i) overCapacity += ":FF000000" + std::string(2 * 255, '0') + "01\n";
  overCapacity += ":00000001FF\n";
  const struct {
    std::string path;
    std::string line;  // empty: no line at all
  } cases[] = {
      {WriteFile("big.bin", std::vector<uint8_t>(300000, 0x5A)),
       Line("文件大小超过262144字节，无法载入！")},
      {WriteText("over.hex", overCapacity), Line("镜像大小超过262144字节，无法载入！")},
      {WriteText("empty.bin", ""), ""},
      {MissingPath("absent.hex"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ResetInfoText();
    dlg.ClearBoxes();
    dlg.PushChoice(c.path);
    logic.OnLoadFirmware();
    EXPECT_EQ(dlg.boxes(), std::vector<std::string>{kFileError});
    EXPECT_EQ(InfoTextSnapshot(), c.line);
    EXPECT_LE(g_imageLength, 0);
  }
}

// The firmware upgrade's file error says the same.
TEST_F(FirmwareLoadTest, AnUpgradeFileOverTheSizeLimitSaysSoInTheWindow) {
  dlg.PushChoice(WriteFile("big.bin", std::vector<uint8_t>(300000, 0x5A)));
  logic.OnFirmwareUpgrade();
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{"文件出错\r\n"});
  EXPECT_EQ(InfoTextSnapshot(), Line("文件大小超过262144字节，无法载入！"));
  EXPECT_LE(g_upgradeLength, 0);
}

// Mend: an unsupported file kind clears the buffer, and so the image is gone: its length
// becomes 0 and the download commands ask for a file.
TEST_F(FirmwareLoadTest, UnsupportedKindClearsTheImage) {
  SelectChip(2);
  LoadChipImage(WriteText("abc.bin", "abc"));
  const std::string txt = WriteText("fw.txt", "abc");
  dlg.PushChoice(txt);
  logic.OnLoadFirmware();
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{kUnsupported});
  EXPECT_EQ(dlg.Text(1023), txt);
  EXPECT_EQ(g_firmwarePath, txt);
  EXPECT_EQ(g_firmwareFileName, "fw.txt");
  EXPECT_EQ(g_imageLength, 0);
  EXPECT_EQ(Bytes(g_imageBuffer, 3), (std::vector<uint8_t>{0, 0, 0}));
  logic.OnOnlineProgram();
  EXPECT_EQ(dlg.boxes().back(), "请选择需要下载的文件！");
  EXPECT_EQ(GetWorkState(), WS_IDLE);
}

TEST_F(FirmwareLoadTest, KindIsDecidedByTheLastThreeCharacters) {
  SelectChip(2);
  const std::vector<std::pair<std::string, bool>> names = {
      {"image.HEX", true},  {"image.BIN", true},      {"imagehex", true},
      {"image.Hex", false}, {"image.bin.txt", false}, {"image.Bin", false}};
  for (const auto& [name, supported] : names) {
    SCOPED_TRACE(name);
    dlg.ClearBoxes();
    dlg.PushChoice(WriteText(name, ":0100000011EE\n:00000001FF\n"));
    logic.OnLoadFirmware();
    if (supported) {
      EXPECT_TRUE(dlg.boxes().empty());
    } else {
      EXPECT_EQ(dlg.boxes(), std::vector<std::string>{kUnsupported});
    }
  }
}

TEST_F(FirmwareLoadTest, ChecksumDigitsAreTwoUpperCasePairs) {
  EXPECT_EQ(FormatChecksumDigits(0x9DD6), "9D D6 ");
  EXPECT_EQ(FormatChecksumDigits(0x0A05), "0A 05 ");
  EXPECT_EQ(FormatChecksumDigits(0x0000), "00 00 ");
  EXPECT_EQ(FormatChecksumDigits(0xFFFF), "FF FF ");
  const std::string nine = "123456789";
  ShowImageChecksum(dlg, reinterpret_cast<const uint8_t*>(nine.data()), 9);
  EXPECT_EQ(dlg.Text(1050), "校验和：31 C3 ");
  ShowImageChecksum(dlg, reinterpret_cast<const uint8_t*>(nine.data()), -2);
  EXPECT_EQ(dlg.Text(1050), "校验和：00 00 ");
}

// Mend: the chip image must not change under a running transfer.
TEST_F(FirmwareLoadTest, RefusedWhileAnOperationRuns) {
  SelectChip(2);
  LoadChipImage(WriteText("abc.bin", "abc"));
  dlg.SetText(1050, "before");
  ResetInfoText();
  g_workState.store(WS_PROGRAM_WAIT_BLOCK);
  dlg.PushChoice(WriteText("other.bin", "xyz"));
  logic.OnLoadFirmware();
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{"程序正在执行，请稍等！"});
  EXPECT_EQ(dlg.filters().size(), 1u);  // only the load before
  EXPECT_EQ(g_imageLength, 3);
  EXPECT_EQ(Bytes(g_imageBuffer, 3), (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(g_firmwareFileName, "abc.bin");
  EXPECT_EQ(dlg.Text(1050), "before");
  EXPECT_EQ(InfoTextSnapshot(), "");
}

}  // namespace
