// Button 1057: upgrade of the programmer's own firmware, its file, its confirmation and
// the request it hands to the worker.
#include <cstring>
#include <string>
#include <vector>

#include "commands_fixture.h"

namespace {

using UpgradeCommandTest = CommandsTest;

const std::string kBinFirst = "BIN文件(*.bin)|*.bin|HEX文件(*.hex)|*.hex|所有文件(*.*)|*.*|";
const std::string kChooseFile = "请选择需要进行烧录器固件升级的文件！";
const std::string kConfirm = "请确认是否要进行烧录器固件升级！！！";

TEST_F(UpgradeCommandTest, CancelAtFirstClickAsksForAFile) {
  SelectChip(2);
  LoadChipImage(WriteText("abc.bin", "abc"));
  const std::string edit = dlg.Text(1023);
  dlg.PushCancelledChoice();
  logic.OnFirmwareUpgrade();
  EXPECT_EQ(dlg.filters().back(), kBinFirst);
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{kChooseFile});
  EXPECT_TRUE(dlg.confirms().empty());
  EXPECT_EQ(dlg.Text(1023), edit);
  EXPECT_EQ(g_imageLength, 3);
  EXPECT_EQ(Bytes(g_imageBuffer, 3), (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(GetWorkState(), WS_IDLE);
}

// Mend: edit 1023 names the chip image; the firmware file has a buffer of its own and
// is not shown there.
TEST_F(UpgradeCommandTest, UnsupportedKindStopsAndEdit1023KeepsTheChipImage) {
  SelectChip(2);
  const std::string chip = WriteText("abc.bin", "abc");
  LoadChipImage(chip);
  const std::string path = WriteText("fw.txt", "firmware");
  dlg.PushChoice(path);
  logic.OnFirmwareUpgrade();
  EXPECT_EQ(g_upgradePath, path);
  EXPECT_EQ(dlg.Text(1023), chip);
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{"文件类型不支持\r\n"});
  EXPECT_TRUE(dlg.confirms().empty());
  EXPECT_EQ(GetWorkState(), WS_IDLE);
}

TEST_F(UpgradeCommandTest, LoaderFailuresAreFileErrors) {
  const std::vector<std::string> paths = {
      WriteText("empty.bin", ""), WriteText("noend.hex", ":0100000011EE\n"),
      MissingPath("absent.bin"),
      WriteFile("huge.bin", std::vector<uint8_t>(static_cast<size_t>(IMAGE_CAPACITY) + 1, 1))};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    dlg.ClearBoxes();
    dlg.PushChoice(path);
    logic.OnFirmwareUpgrade();
    EXPECT_EQ(dlg.boxes(), std::vector<std::string>{"文件出错\r\n"});
    EXPECT_LE(g_upgradeLength, 0);
    // The next cancelled dialog finds no firmware loaded.
    dlg.ClearBoxes();
    dlg.PushCancelledChoice();
    logic.OnFirmwareUpgrade();
    EXPECT_EQ(dlg.boxes(), std::vector<std::string>{kChooseFile});
  }
  EXPECT_TRUE(dlg.confirms().empty());
  EXPECT_EQ(GetWorkState(), WS_IDLE);
}

TEST_F(UpgradeCommandTest, ConfirmedUpgradePublishesItsRequest) {
  SelectChip(2);
  const std::string chipPath = WriteText("abc.bin", "abc");
  LoadChipImage(chipPath);
  const auto firmware = PatternBytes(5000, 7);
  const std::string path = WriteFile("fw.bin", firmware);
  std::memset(g_requestHeader, 0xAA, sizeof g_requestHeader);
  std::memset(g_infoRecord, 0xAA, sizeof g_infoRecord);
  std::memset(g_blockBuffer, 0xAA, sizeof g_blockBuffer);
  g_blocksPrepared.store(3);
  g_blockSeq.store(3);
  g_lastOutcome.store(static_cast<uint32_t>(OperationOutcome::kSucceeded));
  StartProgress(dlg);
  SetProgressPercent(dlg, 80);
  ResetInfoText();
  dlg.PushChoice(path);
  dlg.PushConfirm(true);

  logic.OnFirmwareUpgrade();

  EXPECT_TRUE(dlg.boxes().empty());
  EXPECT_EQ(dlg.confirms(), std::vector<std::string>{kConfirm});
  EXPECT_EQ(dlg.Text(1023), chipPath);  // mend: the chip image's path stays
  EXPECT_EQ(g_upgradePath, path);
  EXPECT_EQ(g_upgradeFileName, "fw.bin");
  EXPECT_EQ(g_upgradeLength, 5000);
  EXPECT_EQ(GetWorkState(), WS_UPGRADE_SEND_HEADER);
  EXPECT_EQ(g_busyFirmwareUpgrade.load(), 1u);
  EXPECT_EQ(g_lastOutcome.load(), 0u);
  EXPECT_EQ(Header(), (std::vector<uint8_t>{0x1E, 0x26, 0xFE, 0x26, 0x00, 0x26, 0x01, 0x01}));
  for (int i = 8; i < REQUEST_HEADER_SIZE; ++i) ASSERT_EQ(g_requestHeader[i], 0) << i;
  const uint16_t crc = ReferenceCrc(firmware.data(), firmware.size());
  std::vector<uint8_t> record(INFO_RECORD_SIZE, 0);
  record[0] = 0xF1;
  record[2] = 'w';
  record[3] = 'f';
  record[18] = 2;
  record[19] = 0x88;  // 5000 = 0x1388
  record[20] = 0x13;
  record[21] = static_cast<uint8_t>(crc);
  record[22] = static_cast<uint8_t>(crc >> 8);
  EXPECT_EQ(Record(), record);
  EXPECT_EQ(g_blocksTotal.load(), 5);
  EXPECT_EQ(g_bytesLeft.load(), 5000);
  EXPECT_EQ(g_blocksPrepared.load(), 0);
  EXPECT_EQ(g_blockSeq.load(), 0);
  EXPECT_EQ(Bytes(g_blockBuffer, BLOCK_BUFFER_SIZE), std::vector<uint8_t>(BLOCK_BUFFER_SIZE, 0));
  // The firmware is sent from a buffer of its own; the chip image is left alone.
  ASSERT_NE(g_sendCursor.load(), nullptr);
  EXPECT_EQ(Bytes(g_sendCursor.load(), firmware.size()), firmware);
  EXPECT_EQ(g_imageLength, 3);
  EXPECT_EQ(Bytes(g_imageBuffer, 3), (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(dlg.progress(), 0);
  EXPECT_EQ(dlg.Text(1049), "0%");
  EXPECT_EQ(dlg.shownLog(), "2024-01-02 03:04:05正在进行烧录器固件升级...\r\n");
}

TEST_F(UpgradeCommandTest, NameBytesAreReversed) {
  dlg.PushChoice(WriteFile("fw_v2.bin", PatternBytes(10, 1)));
  dlg.PushConfirm(true);
  logic.OnFirmwareUpgrade();
  EXPECT_EQ(Bytes(g_infoRecord + 2, 6), (std::vector<uint8_t>{'2', 'v', '_', 'w', 'f', 0}));
  EXPECT_EQ(g_infoRecord[18], 5);

  // GBK bytes of the name (from `iconv -f UTF-8 -t GBK`), reversed.
  g_workState.store(WS_IDLE);
  dlg.PushChoice(WriteFile("固件.bin", PatternBytes(10, 1)));
  dlg.PushConfirm(true);
  logic.OnFirmwareUpgrade();
  EXPECT_EQ(Bytes(g_infoRecord + 2, 5), (std::vector<uint8_t>{0xFE, 0xBC, 0xCC, 0xB9, 0}));
  EXPECT_EQ(g_infoRecord[18], 4);
}

TEST_F(UpgradeCommandTest, LongImageAnnouncesLow16BitsOfItsLength) {
  const auto firmware = PatternBytes(70000, 8);
  dlg.PushChoice(WriteFile("big.bin", firmware));
  dlg.PushConfirm(true);
  logic.OnFirmwareUpgrade();
  EXPECT_EQ(g_infoRecord[19], 0x70);
  EXPECT_EQ(g_infoRecord[20], 0x11);
  const uint16_t crc = ReferenceCrc(firmware.data(), firmware.size());
  EXPECT_EQ(g_infoRecord[21], crc & 0xFF);
  EXPECT_EQ(g_infoRecord[22], crc >> 8);
  EXPECT_EQ(g_blocksTotal.load(), 69);
}

TEST_F(UpgradeCommandTest, CancelledConfirmationKeepsTheImageForTheNextClick) {
  const auto firmware = PatternBytes(2048, 9);
  dlg.PushChoice(WriteFile("fw.bin", firmware));
  dlg.PushConfirm(false);
  std::memset(g_requestHeader, 0xAA, sizeof g_requestHeader);
  logic.OnFirmwareUpgrade();
  EXPECT_EQ(GetWorkState(), WS_IDLE);
  EXPECT_EQ(g_busyFirmwareUpgrade.load(), 0u);
  EXPECT_EQ(g_requestHeader[0], 0xAA);
  EXPECT_EQ(InfoTextSnapshot(), "");

  dlg.PushCancelledChoice();
  dlg.PushConfirm(true);
  logic.OnFirmwareUpgrade();
  EXPECT_TRUE(dlg.boxes().empty());
  EXPECT_EQ(dlg.confirms(), (std::vector<std::string>{kConfirm, kConfirm}));
  EXPECT_EQ(GetWorkState(), WS_UPGRADE_SEND_HEADER);
  EXPECT_EQ(g_blocksTotal.load(), 2);
  EXPECT_EQ(Bytes(g_sendCursor.load(), firmware.size()), firmware);
}

// Mend: a chip image loaded after the firmware changes neither what the upgrade sends
// nor what the record describes.
TEST_F(UpgradeCommandTest, ChipImageLoadedLaterIsNotSentAsFirmware) {
  SelectChip(2);
  const auto firmware = PatternBytes(3000, 10);
  dlg.PushChoice(WriteFile("fw.bin", firmware));
  dlg.PushConfirm(false);
  logic.OnFirmwareUpgrade();
  LoadChipImage(WriteFile("chip.bin", PatternBytes(3000, 11)));

  dlg.PushCancelledChoice();
  dlg.PushConfirm(true);
  logic.OnFirmwareUpgrade();
  ASSERT_EQ(GetWorkState(), WS_UPGRADE_SEND_HEADER);
  EXPECT_EQ(Bytes(g_sendCursor.load(), firmware.size()), firmware);
  const uint16_t crc = ReferenceCrc(firmware.data(), firmware.size());
  EXPECT_EQ(g_infoRecord[21], crc & 0xFF);
  EXPECT_EQ(g_infoRecord[22], crc >> 8);
  EXPECT_EQ(Bytes(g_infoRecord + 2, 2), (std::vector<uint8_t>{'w', 'f'}));
}

// Mend: after an upgrade the chip download still sends the chip image.
TEST_F(UpgradeCommandTest, ChipDownloadAfterAnUpgradeSendsTheChipImage) {
  SelectChip(2);
  LoadChipImage(WriteText("abc.bin", "abc"));
  dlg.PushChoice(WriteFile("fw.bin", PatternBytes(5000, 12)));
  dlg.PushConfirm(true);
  logic.OnFirmwareUpgrade();
  ASSERT_EQ(GetWorkState(), WS_UPGRADE_SEND_HEADER);
  g_workState.store(WS_IDLE);  // the upgrade has ended
  logic.OnOnlineProgram();
  ASSERT_EQ(GetWorkState(), WS_PROGRAM_START);
  EXPECT_EQ(g_sendCursor.load(), g_imageBuffer);
  EXPECT_EQ(g_bytesLeft.load(), 3);
  EXPECT_EQ(Bytes(g_infoRecord, 5), (std::vector<uint8_t>{0x1F, 0x00, 'c', 'b', 'a'}));
  EXPECT_EQ(g_infoRecord[21], 0xD6);
  EXPECT_EQ(g_infoRecord[22], 0x9D);
}

// Mend: an unsupported file clears the firmware buffer, so it no longer counts as loaded.
TEST_F(UpgradeCommandTest, UnsupportedFileUnloadsTheFirmware) {
  dlg.PushChoice(WriteFile("fw.bin", PatternBytes(100, 13)));
  dlg.PushConfirm(false);
  logic.OnFirmwareUpgrade();
  dlg.PushChoice(WriteText("fw.txt", "x"));
  logic.OnFirmwareUpgrade();
  EXPECT_EQ(g_upgradeLength, 0);
  dlg.ClearBoxes();
  dlg.PushCancelledChoice();
  logic.OnFirmwareUpgrade();
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{kChooseFile});
  EXPECT_EQ(dlg.confirms().size(), 1u);
  EXPECT_EQ(GetWorkState(), WS_IDLE);
}

TEST_F(UpgradeCommandTest, ModeAndModelPlayNoPart) {
  SelectChip(1);
  ClickBox(1064);
  EXPECT_TRUE(dlg.IsEnabled(1057));
  dlg.PushChoice(WriteText("fw.hex", ":0400000001020304F2\n:00000001FF\n"));
  dlg.PushConfirm(true);
  logic.OnFirmwareUpgrade();
  EXPECT_TRUE(dlg.boxes().empty());
  EXPECT_EQ(GetWorkState(), WS_UPGRADE_SEND_HEADER);
  EXPECT_EQ(g_requestHeader[4], 0);
  EXPECT_EQ(g_upgradeLength, 4);
  EXPECT_EQ(g_blocksTotal.load(), 1);
}

TEST_F(UpgradeCommandTest, RefusedWhileAnOperationRunsBeforeAnyDialog) {
  g_workState.store(WS_PROGRAM_WAIT_BLOCK);
  dlg.PushChoice(WriteFile("fw.bin", PatternBytes(100, 14)));
  dlg.PushConfirm(true);
  logic.OnFirmwareUpgrade();
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{"程序正在执行，请稍等！"});
  EXPECT_TRUE(dlg.filters().empty());
  EXPECT_TRUE(dlg.confirms().empty());
  EXPECT_EQ(g_upgradeLength, 0);
  EXPECT_EQ(GetWorkState(), WS_PROGRAM_WAIT_BLOCK);
}

}  // namespace
