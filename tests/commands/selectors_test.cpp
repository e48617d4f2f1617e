// Start state of the main dialog, the two exclusive pairs of check boxes and the routing
// of clicks by resource id.
#include <functional>
#include <string>
#include <vector>

#include "commands_fixture.h"

namespace {

using SelectorsTest = CommandsTest;

const std::vector<std::string> kModels = {"TQ3K500X",  "TQ3K50017", "TQ3K7001",
                                          "TQ3K7001B", "TQ3K3302",  "TQ3K60811"};
constexpr int kChipCommands[] = {1059, 1058, 1048, 1030};

TEST_F(SelectorsTest, StartState) {
  EXPECT_EQ(dlg.chipList(), kModels);
  EXPECT_EQ(dlg.ChipSelection(), 0);
  EXPECT_TRUE(dlg.IsChecked(1063));
  EXPECT_TRUE(dlg.IsChecked(1053));
  for (int id : {1064, 1061, 1038, 1041, 1052}) EXPECT_FALSE(dlg.IsChecked(id)) << id;
  EXPECT_EQ(dlg.Text(1044), "00000000");
  EXPECT_EQ(dlg.Text(1046), "00000000");
  for (int id : {1031, 1047, 1048, 1030, 1058, 1059, 1057, 1036, 1062})
    EXPECT_TRUE(dlg.IsEnabled(id)) << id;
  EXPECT_EQ(GetWorkState(), WS_IDLE);
  for (int i = 0; i < CHIP_MODEL_COUNT; ++i) EXPECT_EQ(g_chipNames[i], kModels[i]);
}

TEST_F(SelectorsTest, InitReturnsABusyStateToIdle) {
  g_workState.store(WS_ERASE_RUNNING);
  logic.InitDialogControls();
  EXPECT_EQ(GetWorkState(), WS_IDLE);
}

TEST_F(SelectorsTest, IapDisablesChipCommandsAndNormalEnablesThem) {
  ClickBox(1064);
  EXPECT_TRUE(dlg.IsChecked(1064));
  EXPECT_TRUE(dlg.IsChecked(1053));
  EXPECT_FALSE(dlg.IsChecked(1063));
  EXPECT_FALSE(dlg.IsChecked(1061));
  for (int id : kChipCommands) EXPECT_FALSE(dlg.IsEnabled(id)) << id;
  for (int id : {1031, 1047, 1057, 1036}) EXPECT_TRUE(dlg.IsEnabled(id)) << id;

  ClickBox(1063);
  EXPECT_TRUE(dlg.IsChecked(1063));
  EXPECT_FALSE(dlg.IsChecked(1064));
  EXPECT_TRUE(dlg.IsChecked(1053));
  for (int id : kChipCommands) EXPECT_TRUE(dlg.IsEnabled(id)) << id;
}

TEST_F(SelectorsTest, IapClearsAPairSource) {
  ClickBox(1061);
  ASSERT_TRUE(dlg.IsChecked(1061));
  ClickBox(1064);
  EXPECT_FALSE(dlg.IsChecked(1061));
  EXPECT_TRUE(dlg.IsChecked(1053));
}

TEST_F(SelectorsTest, PairSourceOnlyInNormalMode) {
  ClickBox(1064);
  ClickBox(1061);
  EXPECT_FALSE(dlg.IsChecked(1061));
  EXPECT_TRUE(dlg.IsChecked(1053));

  ClickBox(1063);
  ClickBox(1061);
  EXPECT_TRUE(dlg.IsChecked(1061));
  EXPECT_FALSE(dlg.IsChecked(1053));
  ClickBox(1053);
  EXPECT_TRUE(dlg.IsChecked(1053));
  EXPECT_FALSE(dlg.IsChecked(1061));
}

TEST_F(SelectorsTest, ClickOnATickedBoxLeavesItTicked) {
  ClickBox(1063);
  EXPECT_TRUE(dlg.IsChecked(1063));
  ClickBox(1053);
  EXPECT_TRUE(dlg.IsChecked(1053));
  ClickBox(1064);
  ClickBox(1064);
  EXPECT_TRUE(dlg.IsChecked(1064));
  EXPECT_FALSE(dlg.IsChecked(1063));
}

// Every sequence of up to four clicks on the four selector boxes keeps the invariants.
TEST_F(SelectorsTest, InvariantsHoldAfterEveryClickSequence) {
  const int boxes[] = {1063, 1064, 1061, 1053};
  std::function<void(std::vector<int>)> walk = [&](std::vector<int> trail) {
    if (trail.size() == 4) return;
    for (int id : boxes) {
      std::vector<int> next = trail;
      next.push_back(id);
      FakeSurface fresh;
      MainDialogLogic freshLogic(fresh);
      freshLogic.InitDialogControls();
      std::string where;
      for (int click : next) {
        fresh.SetChecked(click, !fresh.IsChecked(click));
        freshLogic.OnCommand(click);
        where += " " + std::to_string(click);
      }
      const bool normal = fresh.IsChecked(1063), iap = fresh.IsChecked(1064);
      const bool mcu = fresh.IsChecked(1053), pair = fresh.IsChecked(1061);
      EXPECT_NE(normal, iap) << where;
      EXPECT_NE(mcu, pair) << where;
      if (iap) {
        EXPECT_TRUE(mcu && !pair) << where;
      }
      for (int cmd : kChipCommands) EXPECT_EQ(fresh.IsEnabled(cmd), !iap) << where << " " << cmd;
      walk(next);
    }
  };
  walk({});
}

TEST_F(SelectorsTest, ChangingTheChipModelTouchesNoBox) {
  const auto before = dlg.events();
  SelectChip(4);
  EXPECT_EQ(dlg.events(), before);
}

TEST_F(SelectorsTest, CommandRoutingKnowsOnlyTheDialogsCommands) {
  const auto before = dlg.events();
  for (int id : {0, 1, 2, 1000, 1001, 1017, 1023, 1039, 1044, 1046, 1052, 1065, 9999})
    EXPECT_FALSE(logic.OnCommand(id)) << id;
  EXPECT_EQ(dlg.events(), before);
}

TEST_F(SelectorsTest, CommandRoutingReachesTheFileCommands) {
  dlg.PushCancelledChoice();
  EXPECT_TRUE(logic.OnCommand(1036));
  dlg.PushCancelledChoice();
  EXPECT_TRUE(logic.OnCommand(1057));
  EXPECT_TRUE(logic.OnCommand(1062));
  EXPECT_EQ(dlg.filters(), (std::vector<std::string>{
                               "HEX文件(*.hex)|*.hex|BIN文件(*.bin)|*.bin|所有文件(*.*)|*.*|",
                               "BIN文件(*.bin)|*.bin|HEX文件(*.hex)|*.hex|所有文件(*.*)|*.*|"}));
  EXPECT_EQ(dlg.boxes(), (std::vector<std::string>{"请选择需要进行烧录器固件升级的文件！",
                                                   "请确认是否需要同时下载boot文件与APP文件！"}));
}

TEST_F(SelectorsTest, ClearWindowEmptiesLogAndProgressButKeepsChecksumAndRange) {
  AppendInfoLine(dlg, Msg::kEraseOk);
  StartProgress(dlg);
  SetProgressPercent(dlg, 45);
  SetChecksumLabel(dlg, {Msg::kChecksum, {"12 34 "}});
  ASSERT_TRUE(logic.OnCommand(1051));
  EXPECT_EQ(InfoTextSnapshot(), "");
  EXPECT_EQ(dlg.shownLog(), "");
  EXPECT_EQ(dlg.progress(), 0);
  EXPECT_EQ(dlg.Text(1049), "0%");
  EXPECT_EQ(dlg.Text(1050), "校验和：12 34 ");
  EXPECT_EQ(dlg.progressRange(), std::make_pair(0, 100));
}

}  // namespace
