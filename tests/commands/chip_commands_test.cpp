// Read checksum, read rolling code, erase and blank check: the request each one hands to
// the worker, and what it shows.
#include <cstring>
#include <string>
#include <vector>

#include "commands_fixture.h"

namespace {

using ChipCommandsTest = CommandsTest;

struct ChipCommand {
  int id;
  uint8_t opCode;
  uint32_t firstState;
  Flag* busy;
  std::string line;
  bool resetsProgress;
};

const std::vector<ChipCommand>& Commands() {
  static const std::vector<ChipCommand> commands = {
      {1048, 0x06, 9, &g_busyReadChecksum, "正在读取校验和...", false},
      {1030, 0x07, 11, &g_busyReadRollingCode, "正在读取滚码值...", false},
      {1058, 0x08, 20, &g_busyErase, "正在擦除MCU...", true},
      {1059, 0x09, 22, &g_busyBlankCheck, "正在对MCU进行查空操作...", true},
  };
  return commands;
}

TEST_F(ChipCommandsTest, EachCommandPublishesItsRequestForEveryModel) {
  for (const ChipCommand& c : Commands()) {
    for (int position = 0; position < 6; ++position) {
      SCOPED_TRACE("command " + std::to_string(c.id) + " model " + std::to_string(position));
      ResetOperationState();
      ResetInfoText();
      std::memset(g_requestHeader, 0xAA, sizeof g_requestHeader);
      g_lastOutcome.store(static_cast<uint32_t>(OperationOutcome::kRefused));
      g_blocksPrepared.store(7);
      StartProgress(dlg);
      SetProgressPercent(dlg, 57);
      SelectChip(position);

      ASSERT_TRUE(logic.OnCommand(c.id));

      EXPECT_EQ(GetWorkState(), c.firstState);
      EXPECT_EQ(c.busy->load(), 1u);
      const std::vector<uint8_t> header = {
          0x1E, 0x26, c.opCode, 0x26, static_cast<uint8_t>(position + 1), 0x26, 0x01, 0x01};
      EXPECT_EQ(Header(), header);
      for (int i = 8; i < REQUEST_HEADER_SIZE; ++i) ASSERT_EQ(g_requestHeader[i], 0) << i;
      EXPECT_EQ(g_lastOutcome.load(), 0u);
      EXPECT_EQ(InfoTextSnapshot(), Line(c.line));
      EXPECT_EQ(dlg.shownLog(), Line(c.line));
      EXPECT_TRUE(dlg.boxes().empty());
      if (c.resetsProgress) {
        EXPECT_EQ(dlg.progress(), 0);
        EXPECT_EQ(dlg.Text(1049), "0%");
        EXPECT_EQ(g_blocksPrepared.load(), 0);
      } else {
        EXPECT_EQ(dlg.progress(), 57);
        EXPECT_EQ(dlg.Text(1049), "57%");
      }
      // No other busy flag is raised.
      for (Flag* f : {&g_busyOnlineProgram, &g_busyOfflineUpdate, &g_busyFirmwareUpgrade,
                      &g_busyReadChecksum, &g_busyReadRollingCode, &g_busyErase, &g_busyBlankCheck})
        if (f != c.busy) {
          EXPECT_EQ(f->load(), 0u);
        }
    }
  }
}

TEST_F(ChipCommandsTest, ReadChecksumWithTQ3K500X) {
  logic.OnReadChecksum();
  EXPECT_EQ(Header(), (std::vector<uint8_t>{0x1E, 0x26, 0x06, 0x26, 0x01, 0x26, 0x01, 0x01}));
  EXPECT_EQ(dlg.shownLog(), "2024-01-02 03:04:05正在读取校验和...\r\n");
}

TEST_F(ChipCommandsTest, EraseStepPerModel) {
  const float expected[6] = {6.25f, 6.25f, 1.5625f, 1.5625f, 3.125f, 1.5625f};
  for (int position = 0; position < 6; ++position) {
    ResetOperationState();
    SelectChip(position);
    logic.OnErase();
    EXPECT_EQ(g_eraseStepPercent.load(), expected[position]) << position;
  }
  // TQ3K3302: 32 units reach 100 %.
  EXPECT_EQ(32 * 3.125f, 100.0f);
}

TEST_F(ChipCommandsTest, EraseWithNothingSelectedKeepsTheStepAndSendsChipZero) {
  g_eraseStepPercent.store(3.125f);
  SelectChip(-1);
  logic.OnErase();
  EXPECT_EQ(g_eraseStepPercent.load(), 3.125f);
  EXPECT_EQ(g_requestHeader[4], 0);
  EXPECT_EQ(GetWorkState(), WS_ERASE_SEND);
}

TEST_F(ChipCommandsTest, ChipCommandsNeedNoImageNorOption) {
  dlg.SetChecked(1038, true);  // an invalid count is not looked at
  ClickBox(1064);
  ClickBox(1063);
  for (const ChipCommand& c : Commands()) {
    ResetOperationState();
    logic.OnCommand(c.id);
    EXPECT_EQ(GetWorkState(), c.firstState) << c.id;
  }
  EXPECT_TRUE(dlg.boxes().empty());
}

}  // namespace
