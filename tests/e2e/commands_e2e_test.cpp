// Every command from the click to the result: the handlers, worker and receive thread of a
// ProgrammerSession against the in-process virtual programmer, seen on the wire (what the
// programmer received and kept) and on the surface (log lines, progress, boxes).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "commands/file_dialog.h"
#include "commands/session.h"
#include "commands/test_support.h"
#include "core/info_window.h"
#include "core/state.h"
#include "image/image_buffers.h"
#include "sim/virtual_programmer.h"
#include "support/fake_surface.h"
#include "support/process_state.h"
#include "support/temp_dir.h"

namespace {

class CommandsE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProcessState();
    SetInfoClock(TestStampTime);
    dir_ = MakeTempDirectory("qp_commands_e2e_");

    Timing timing;  // short pauses after header and record keep the tests quick
    timing.headerPauseMicros = 2000;
    timing.infoPauseMicros = 1000;
    DeviceChoice choice = MakeDeviceChoice("sim");
    ASSERT_TRUE(choice.error.empty()) << choice.error;
    sim_ = choice.sim;
    sim_->SetKeepLog(true);  // the tests count the requests it received
    session_ = std::make_unique<ProgrammerSession>(dlg, std::move(choice), timing);
    session_->Start();
  }

  void TearDown() override {
    session_.reset();
    SetInfoClock(nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  MainDialogLogic& logic() { return session_->logic(); }
  void Click(int id) { ASSERT_TRUE(logic().OnCommand(id)); }
  void ClickBox(int id) {
    dlg.SetChecked(id, !dlg.IsChecked(id));
    Click(id);
  }

  // Loads a chip image through button 1036.
  void LoadChipImage(const std::string& path) {
    dlg.PushChoice(path);
    Click(1036);
    ASSERT_TRUE(dlg.boxes().empty()) << dlg.boxes().back();
  }

  // Waits (generously) until the running operation has ended; how it ended.
  OperationOutcome WaitForEnd() {
    const bool ended = dlg.WaitFor([] { return IsIdle() && g_lastOutcome.load() != 0; });
    return ended ? static_cast<OperationOutcome>(g_lastOutcome.load()) : OperationOutcome::kNone;
  }

  static std::string Line(const std::string& text) { return kTestStamp + text + "\r\n"; }

  // The information record the programmer should get for a chip image, built here.
  static std::vector<uint8_t> ChipRecord(const std::string& reversedName,
                                         const std::vector<uint8_t>& image) {
    std::vector<uint8_t> record(36, 0);
    record[0] = 0x1F;
    for (size_t i = 0; i < reversedName.size(); ++i) record[2 + i] = reversedName[i];
    record[18] = static_cast<uint8_t>(reversedName.size());
    record[19] = static_cast<uint8_t>(image.size());
    record[20] = static_cast<uint8_t>(image.size() >> 8);
    const uint16_t crc = ReferenceCrc(image.data(), image.size());
    record[21] = static_cast<uint8_t>(crc);
    record[22] = static_cast<uint8_t>(crc >> 8);
    return record;
  }

  FakeSurface dlg;
  std::shared_ptr<VirtualProgrammer> sim_;
  std::unique_ptr<ProgrammerSession> session_;
  std::string dir_;
};

TEST_F(CommandsE2eTest, OnlineProgrammingNormal) {
  dlg.SetChipSelection(2);  // TQ3K7001, chip number 3
  const auto image = PatternBytes(600, 1);
  LoadChipImage(WriteFile("prog.bin", image));
  dlg.ClearProgressHistory();

  Click(1031);
  ASSERT_EQ(WaitForEnd(), OperationOutcome::kSucceeded);

  EXPECT_EQ(sim_->LastHeader(),
            (std::vector<uint8_t>{0x1E, 0x26, 0x01, 0x26, 0x03, 0x26, 0x01, 0x01}));
  EXPECT_EQ(sim_->LastRecord(), ChipRecord("gorp", image));
  EXPECT_EQ(sim_->BlockSequences(), (std::vector<uint8_t>{1, 2, 0xFF}));
  EXPECT_EQ(sim_->LastImage(), image);
  EXPECT_EQ(sim_->ChipMemory(3), image);
  EXPECT_EQ(sim_->ReceivedMessages().size(), 5u);
  const std::string checksum = CrcDigits(ReferenceCrc(image.data(), image.size()));
  EXPECT_EQ(InfoTextSnapshot(), Line("  APP校验和：" + checksum) + Line("正在进行在线烧录...") +
                                    Line("在线烧录成功！！！"));
  EXPECT_EQ(dlg.shownLog(), InfoTextSnapshot());
  EXPECT_EQ(dlg.progressHistory(), (std::vector<int>{0, 33, 66, 100}));
  EXPECT_EQ(dlg.Text(1049), "100%");
  EXPECT_EQ(g_busyOnlineProgram.load(), 0u);
  EXPECT_TRUE(dlg.boxes().empty());
}

TEST_F(CommandsE2eTest, OnlineProgrammingIap) {
  dlg.SetChipSelection(2);
  ClickBox(1064);
  const auto image = PatternBytes(600, 2);
  LoadChipImage(WriteFile("iap.hex", [&] {
    // The same bytes as Intel HEX records of 16 bytes.
    std::string text;
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t at = 0; at < image.size(); at += 16) {
      const size_t n = std::min<size_t>(16, image.size() - at);
      uint8_t sum = static_cast<uint8_t>(n + (at >> 8) + (at & 0xFF));
      text += ':';
      auto put = [&](uint8_t b) {
        text += kHex[b >> 4];
        text += kHex[b & 0xF];
      };
      put(static_cast<uint8_t>(n));
      put(static_cast<uint8_t>(at >> 8));
      put(static_cast<uint8_t>(at));
      put(0);
      for (size_t i = 0; i < n; ++i) {
        put(image[at + i]);
        sum = static_cast<uint8_t>(sum + image[at + i]);
      }
      put(static_cast<uint8_t>(-sum));
      text += "\r\n";
    }
    text += ":00000001FF\r\n";
    return std::vector<uint8_t>(text.begin(), text.end());
  }()));
  dlg.ClearProgressHistory();

  Click(1031);
  ASSERT_EQ(WaitForEnd(), OperationOutcome::kSucceeded);

  EXPECT_EQ(sim_->LastHeader()[2], 0x0A);
  EXPECT_EQ(sim_->BlockSequences(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFF}));
  EXPECT_EQ(sim_->LastImage(), image);
  // The programmer keeps its boot area in front of an IAP image.
  std::vector<uint8_t> memory(1536, 0);
  memory.insert(memory.end(), image.begin(), image.end());
  EXPECT_EQ(sim_->ChipMemory(3), memory);
  EXPECT_EQ(dlg.progressHistory(), (std::vector<int>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
  EXPECT_NE(InfoTextSnapshot().find(Line("在线烧录成功！！！")), std::string::npos);
}

TEST_F(CommandsE2eTest, OfflineUpdateWithOptionsThenReadRollingCode) {
  dlg.SetChipSelection(4);  // TQ3K3302, chip number 5
  const auto image = PatternBytes(1000, 3);
  LoadChipImage(WriteFile("offline.bin", image));
  dlg.SetText(1039, "1234567");
  ClickBox(1038);
  dlg.SetText(1044, "1234 5678");
  dlg.SetText(1046, "00000010");
  ClickBox(1041);
  dlg.SetChecked(1052, true);  // a plain check box: no handler
  ASSERT_TRUE(dlg.boxes().empty());
  ResetInfoText();

  Click(1047);
  ASSERT_EQ(WaitForEnd(), OperationOutcome::kSucceeded);

  EXPECT_EQ(sim_->LastHeader(),
            (std::vector<uint8_t>{0x1E, 0x26, 0x05, 0x26, 0x05, 0x26, 0x01, 0x01}));
  std::vector<uint8_t> record = ChipRecord("enilffo", image);
  const uint8_t options[] = {0x87, 0xD6, 0x12, 0x00, 0x78, 0x56, 0x34,
                             0x12, 0x10, 0x00, 0x00, 0x00, 0x01};
  std::copy(std::begin(options), std::end(options), record.begin() + 23);
  EXPECT_EQ(sim_->LastRecord(), record);
  const SimOfflineData offline = sim_->OfflineData();
  EXPECT_TRUE(offline.present);
  EXPECT_EQ(offline.opCode, 0x05);
  EXPECT_EQ(offline.chipNumber, 5);
  EXPECT_EQ(offline.image, image);
  EXPECT_EQ(offline.countLimit, 1234567u);
  EXPECT_EQ(offline.rollingStart, 0x12345678u);
  EXPECT_EQ(offline.rollingStep, 0x10u);
  EXPECT_EQ(offline.autoOffline, 1);
  EXPECT_EQ(InfoTextSnapshot(), Line("正在更新离线数据...") + Line("更新离线数据成功！！！"));

  ResetInfoText();
  Click(1030);
  ASSERT_EQ(WaitForEnd(), OperationOutcome::kSucceeded);
  EXPECT_EQ(sim_->LastHeader()[2], 0x07);
  EXPECT_EQ(InfoTextSnapshot(), Line("正在读取滚码值...") + Line("滚码值：12 34 56 78 "));
  EXPECT_EQ(g_busyReadRollingCode.load(), 0u);
}

TEST_F(CommandsE2eTest, PairIsComposedAndProgrammed) {
  dlg.SetChipSelection(2);
  ClickBox(1061);
  const auto boot = PatternBytes(100, 4);
  const auto app = PatternBytes(200, 5);
  dlg.PushChoice(WriteFile("boot.bin", boot));
  dlg.PushChoice(WriteFile("app.bin", app));
  dlg.PushPairScript([](PairDialogHandlers& d, PairDialogView& v) {
    d.OnBootLoad(v);
    d.OnAppLoad(v);
    d.OnOk();
  });
  Click(1062);
  ASSERT_TRUE(dlg.boxes().empty());

  Click(1031);
  ASSERT_EQ(WaitForEnd(), OperationOutcome::kSucceeded);

  std::vector<uint8_t> composed(1736, 0);
  std::copy(boot.begin(), boot.end(), composed.begin());
  std::copy(app.begin(), app.end(), composed.begin() + 1536);
  EXPECT_EQ(sim_->ChipMemory(3), composed);
  EXPECT_EQ(sim_->LastRecord(), ChipRecord("ppa", composed));
  EXPECT_EQ(sim_->BlockSequences(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0xFF}));
}

TEST_F(CommandsE2eTest, ReadChecksum) {
  const std::string nine = "123456789";
  sim_->SetChipMemory(1, std::vector<uint8_t>(nine.begin(), nine.end()));
  StartProgress(dlg);
  SetProgressPercent(dlg, 42);
  ResetInfoText();

  Click(1048);
  ASSERT_EQ(WaitForEnd(), OperationOutcome::kSucceeded);

  EXPECT_EQ(sim_->LastHeader(),
            (std::vector<uint8_t>{0x1E, 0x26, 0x06, 0x26, 0x01, 0x26, 0x01, 0x01}));
  EXPECT_EQ(InfoTextSnapshot(), Line("正在读取校验和...") + Line("校验和：31 C3 "));
  EXPECT_EQ(dlg.Text(1050), "校验和：31 C3 ");
  EXPECT_EQ(dlg.Text(1049), "42%");  // a checksum read leaves the progress alone
  EXPECT_EQ(g_busyReadChecksum.load(), 0u);
}

TEST_F(CommandsE2eTest, BlankCheckEraseBlankCheck) {
  sim_->SetChipMemory(1, {1, 2, 3});
  Click(1059);
  ASSERT_EQ(WaitForEnd(), OperationOutcome::kSucceeded);
  EXPECT_EQ(sim_->LastHeader()[2], 0x09);

  dlg.ClearProgressHistory();
  Click(1058);
  ASSERT_EQ(WaitForEnd(), OperationOutcome::kSucceeded);
  EXPECT_EQ(sim_->LastHeader()[2], 0x08);
  EXPECT_TRUE(sim_->ChipMemory(1).empty());
  // TQ3K500X: 16 units at 6.25 %; the programmer reports 4 units at a time.
  EXPECT_EQ(dlg.progressHistory(), (std::vector<int>{0, 25, 50, 75, 100}));
  EXPECT_EQ(dlg.Text(1049), "100");
  EXPECT_EQ(g_busyErase.load(), 0u);

  Click(1059);
  ASSERT_EQ(WaitForEnd(), OperationOutcome::kSucceeded);
  EXPECT_EQ(InfoTextSnapshot(), Line("正在对MCU进行查空操作...") + Line("此MCU为非空片！！！") +
                                    Line("正在擦除MCU...") + Line("擦除完成！！！") +
                                    Line("正在对MCU进行查空操作...") + Line("此MCU为空片！！！"));
  EXPECT_TRUE(dlg.boxes().empty());
}

TEST_F(CommandsE2eTest, FirmwareUpgradeThenChipDownloadSendsTheChipImage) {
  dlg.SetChipSelection(2);
  LoadChipImage(WriteFile("abc.bin", {'a', 'b', 'c'}));
  const auto firmware = PatternBytes(5000, 6);
  dlg.PushChoice(WriteFile("fw.bin", firmware));
  dlg.PushConfirm(true);
  dlg.ClearProgressHistory();
  ResetInfoText();

  Click(1057);
  ASSERT_EQ(WaitForEnd(), OperationOutcome::kSucceeded);

  EXPECT_EQ(sim_->LastHeader(),
            (std::vector<uint8_t>{0x1E, 0x26, 0xFE, 0x26, 0x00, 0x26, 0x01, 0x01}));
  const uint16_t crc = ReferenceCrc(firmware.data(), firmware.size());
  EXPECT_EQ(sim_->LastRecord(), (std::vector<uint8_t>{0xF1,
                                                      0x00,
                                                      'w',
                                                      'f',
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      0,
                                                      2,
                                                      0x88,
                                                      0x13,
                                                      static_cast<uint8_t>(crc),
                                                      static_cast<uint8_t>(crc >> 8)}));
  EXPECT_EQ(sim_->BlockSequences(), (std::vector<uint8_t>{1, 2, 3, 4, 0xFF}));
  EXPECT_EQ(sim_->Firmware(), firmware);
  EXPECT_EQ(dlg.progressHistory(), (std::vector<int>{0, 20, 40, 60, 80, 100}));
  EXPECT_EQ(InfoTextSnapshot(),
            Line("正在进行烧录器固件升级...") + Line("烧录器固件升级完成！！！"));

  Click(1031);
  ASSERT_EQ(WaitForEnd(), OperationOutcome::kSucceeded);
  EXPECT_EQ(sim_->ChipMemory(3), (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_EQ(sim_->Firmware(), firmware);
}

TEST_F(CommandsE2eTest, RefusedBlockEndsOnlineProgrammingAndTheNextOneSucceeds) {
  dlg.SetChipSelection(2);
  const auto image = PatternBytes(600, 7);
  LoadChipImage(WriteFile("prog.bin", image));
  SimFault refuseFirstBlock;
  refuseFirstBlock.kind = SimFault::Kind::kStatus;
  refuseFirstBlock.message = 3;
  sim_->SetFaults({refuseFirstBlock});
  ResetInfoText();

  Click(1031);
  ASSERT_EQ(WaitForEnd(), OperationOutcome::kRefused);
  EXPECT_EQ(InfoTextSnapshot(), Line("正在进行在线烧录...") + Line("在线烧录失败！！！"));
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{"在线烧录失败！！！\r\n"});
  EXPECT_EQ(g_busyOnlineProgram.load(), 0u);
  EXPECT_TRUE(sim_->ChipMemory(3).empty());

  sim_->ClearFaults();
  Click(1031);
  ASSERT_EQ(WaitForEnd(), OperationOutcome::kSucceeded);
  EXPECT_EQ(sim_->ChipMemory(3), image);
}

TEST_F(CommandsE2eTest, CommandsAreRefusedWhileAnOperationRuns) {
  dlg.SetChipSelection(2);
  LoadChipImage(WriteFile("prog.bin", PatternBytes(300, 8)));
  sim_->SetResponseDelayMicros(500000);
  const size_t before = sim_->ReceivedMessages().size();
  ResetInfoText();

  Click(1048);
  for (int id : {1031, 1047, 1048, 1030, 1058, 1059, 1057, 1036, 1062}) {
    ASSERT_FALSE(IsIdle()) << "the read checksum ended too early for this test";
    Click(id);
  }
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>(9, "程序正在执行，请稍等！"));
  ASSERT_EQ(WaitForEnd(), OperationOutcome::kSucceeded);
  EXPECT_EQ(sim_->ReceivedMessages().size(), before + 1);
  EXPECT_EQ(InfoTextSnapshot().rfind(Line("正在读取校验和..."), 0), 0u);
  EXPECT_EQ(g_busyReadChecksum.load(), 0u);
  sim_->SetResponseDelayMicros(0);
}

}  // namespace
