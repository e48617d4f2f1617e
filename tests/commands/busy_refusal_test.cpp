// While an operation runs, every command is refused with the busy message and changes
// nothing that the running operation reads, nor the images.
#include <cstring>
#include <string>
#include <vector>

#include "commands_fixture.h"

namespace {

using BusyRefusalTest = CommandsTest;

// Everything a running operation or a later command depends on.
struct Snapshot {
  uint32_t state;
  std::vector<uint32_t> flags;
  float eraseStep;
  std::vector<int32_t> counters;
  const uint8_t* cursor;
  uint32_t outcome;
  std::vector<uint8_t> header, record, block, image, upgrade;
  std::vector<int32_t> lengths;
  std::vector<std::string> texts;
  std::string log;
  int progress;

  static Snapshot Take(FakeSurface& dlg) {
    Snapshot s;
    s.state = g_workState.load();
    for (Flag* f :
         {&g_ackReceived, &g_busyOnlineProgram, &g_busyOfflineUpdate, &g_busyFirmwareUpgrade,
          &g_busyReadChecksum, &g_busyReadRollingCode, &g_busyErase, &g_busyBlankCheck})
      s.flags.push_back(f->load());
    s.eraseStep = g_eraseStepPercent.load();
    s.counters = {g_blocksPrepared.load(), g_blocksTotal.load(), g_blockSeq.load(),
                  g_bytesLeft.load()};
    s.cursor = g_sendCursor.load();
    s.outcome = g_lastOutcome.load();
    s.header = Bytes(g_requestHeader, sizeof g_requestHeader);
    s.record = Bytes(g_infoRecord, sizeof g_infoRecord);
    s.block = Bytes(g_blockBuffer, sizeof g_blockBuffer);
    s.image = Bytes(g_imageBuffer, 8192);
    s.upgrade = Bytes(g_upgradeBuffer, 8192);
    s.lengths = {g_imageLength, g_upgradeLength, g_bootLength, g_appLength};
    for (int id : {1023, 1049, 1050, 1060, 1067}) s.texts.push_back(dlg.Text(id));
    s.log = InfoTextSnapshot();
    s.progress = dlg.progress();
    return s;
  }
  bool operator==(const Snapshot&) const = default;
};

TEST_F(BusyRefusalTest, EveryCommandIsRefusedAndChangesNothing) {
  SelectChip(2);
  LoadChipImage(WriteFile("img.bin", PatternBytes(1000, 1)));
  dlg.PushChoice(WriteFile("fw.bin", PatternBytes(3000, 2)));
  dlg.PushConfirm(false);
  logic.OnFirmwareUpgrade();
  ASSERT_EQ(g_upgradeLength, 3000);
  ClickBox(1061);  // so that 1062 would otherwise open its dialog

  // A transfer in the middle of its work.
  std::memset(g_requestHeader, 0x11, sizeof g_requestHeader);
  std::memset(g_infoRecord, 0x22, sizeof g_infoRecord);
  std::memset(g_blockBuffer, 0x33, sizeof g_blockBuffer);
  g_blocksPrepared.store(2);
  g_blocksTotal.store(4);
  g_blockSeq.store(2);
  g_bytesLeft.store(488);
  g_sendCursor.store(g_imageBuffer + 512);
  g_busyOnlineProgram.store(1);
  g_eraseStepPercent.store(6.25f);
  g_lastOutcome.store(0);

  const int commands[] = {1031, 1047, 1048, 1030, 1058, 1059, 1057, 1036, 1062};
  const uint32_t states[] = {WS_PROGRAM_START,
                             WS_PROGRAM_WAIT_BLOCK,
                             WS_CHECKSUM_WAIT,
                             WS_UPGRADE_SEND_BLOCK,
                             WS_ERASE_RUNNING,
                             WS_BLANK_WAIT,
                             24};
  for (uint32_t state : states) {
    g_workState.store(state);
    for (int command : commands) {
      SCOPED_TRACE("state " + std::to_string(state) + " command " + std::to_string(command));
      dlg.ClearBoxes();
      dlg.PushChoice(WriteText("other.bin", "xyz"));
      dlg.PushConfirm(true);
      const Snapshot before = Snapshot::Take(dlg);
      const size_t filters = dlg.filters().size();
      const size_t confirms = dlg.confirms().size();
      const int pairRuns = dlg.pairDialogRuns();

      ASSERT_TRUE(logic.OnCommand(command));

      EXPECT_EQ(dlg.boxes(), std::vector<std::string>{"程序正在执行，请稍等！"});
      EXPECT_TRUE(Snapshot::Take(dlg) == before);
      EXPECT_EQ(dlg.filters().size(), filters);
      EXPECT_EQ(dlg.confirms().size(), confirms);
      EXPECT_EQ(dlg.pairDialogRuns(), pairRuns);
    }
  }
}

}  // namespace
