// The programming count and rolling code validations, and their check boxes 1038, 1041.
#include <optional>
#include <string>
#include <vector>

#include "commands/option_checks.h"
#include "commands_fixture.h"

namespace {

using OptionChecksTest = CommandsTest;

const std::string kCountEmpty = "输入的烧录次数值不能为空，请重新输入！";
const std::string kCountTooLong = "输入的烧录次数值超过限制，请重新输入！";
const std::string kCountIllegal = "输入的烧录次数值中有非法字符，请重新输入！";
const std::string kRollEmpty = "输入的初值或步长不能为空，请重新输入！\r\n";
const std::string kRollTooLong = "输入的初值或步长超过4个字节，请重新输入！";
const std::string kRollTooShort = "输入的初值或步长小于4个字节，请重新输入！";
const std::string kRollIllegal = "输入的初值或步长中有非法字符，请重新输入！";

struct CountCase {
  std::string text;
  std::optional<uint32_t> value;
  std::string message;  // when refused
};

TEST_F(OptionChecksTest, ProgramCountCases) {
  const std::vector<CountCase> cases = {
      {" 12 34 ", 1234, ""},
      {"1 2  3 4", 1234, ""},
      {"9999999", 9999999, ""},
      {"0000000", 0, ""},
      {"0", 0, ""},
      {"0012", 12, ""},
      {"", std::nullopt, kCountEmpty},
      {"    ", std::nullopt, kCountEmpty},
      {"10000000", std::nullopt, kCountTooLong},
      {"abcdefgh", std::nullopt, kCountTooLong},  // length is tested before characters
      {"12a", std::nullopt, kCountIllegal},
      {"-1", std::nullopt, kCountIllegal},
      {"1\t2", std::nullopt, kCountIllegal},  // only 0x20 is removed
      {"12.5", std::nullopt, kCountIllegal},
      // Lengths are bytes of the GBK text: a character outside ASCII is two bytes.
      {"12345一", std::nullopt, kCountIllegal},  // 7 bytes
      {"1 2 3 4 5 一", std::nullopt, kCountIllegal},
      {"１２３", std::nullopt, kCountIllegal},    // full-width digits, 6 bytes
      {"１２３４", std::nullopt, kCountTooLong},  // 8 bytes
      {"123456一", std::nullopt, kCountTooLong},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE("count text '" + c.text + "'");
    dlg.ClearBoxes();
    dlg.SetChecked(1038, true);
    const auto value = CheckProgramCount(dlg, c.text);
    EXPECT_EQ(value, c.value);
    if (c.value) {
      EXPECT_TRUE(dlg.boxes().empty());
      EXPECT_TRUE(dlg.IsChecked(1038));
    } else {
      EXPECT_EQ(dlg.boxes(), std::vector<std::string>{c.message});
      EXPECT_FALSE(dlg.IsChecked(1038));
      // The count box is cleared before its message appears.
      const auto ev = dlg.events();
      ASSERT_GE(ev.size(), 2u);
      EXPECT_EQ(ev[ev.size() - 2], "check:1038=0");
      EXPECT_EQ(ev.back(), "box:" + c.message);
    }
  }
}

struct RollingCase {
  std::string start, step;
  bool accepted;
  uint32_t startValue, stepValue;
  std::string message;
};

TEST_F(OptionChecksTest, RollingCodeCases) {
  const std::vector<RollingCase> cases = {
      {"00000000", "00000000", true, 0, 0, ""},
      {"12345678", "00000001", true, 0x12345678, 1, ""},
      {"1234 5678", " 0000 0010 ", true, 0x12345678, 0x10, ""},
      {"abcdef01", "ABCDEF01", true, 0xABCDEF01, 0xABCDEF01, ""},
      {"FFFFFFFF", "aBcD1234", true, 0xFFFFFFFF, 0xABCD1234, ""},
      {"123", "", false, 0, 0, kRollEmpty},  // empty wins over short
      {"", "12345678", false, 0, 0, kRollEmpty},
      {"   ", "12345678", false, 0, 0, kRollEmpty},
      {"1234567", "123456789", false, 0, 0, kRollTooLong},  // long before short, both texts
      {"123456789", "12345678", false, 0, 0, kRollTooLong},
      {"GGGGGGGGG", "1", false, 0, 0, kRollTooLong},  // length before characters
      {"1234567", "12345678", false, 0, 0, kRollTooShort},
      {"12345678", "1", false, 0, 0, kRollTooShort},
      {"12G45678", "00000000", false, 0, 0, kRollIllegal},
      {"00000000", "0000000x", false, 0, 0, kRollIllegal},
      {"0x123456", "00000000", false, 0, 0, kRollIllegal},
      // Lengths are bytes of the GBK text: a character outside ASCII is two bytes.
      {"123456一", "00000000", false, 0, 0, kRollIllegal},  // 8 bytes
      {"12345678", "１２３４", false, 0, 0, kRollIllegal},
      {"12345678", "１２３", false, 0, 0, kRollTooShort},    // 6 bytes
      {"1234567一", "00000000", false, 0, 0, kRollTooLong},  // 9 bytes
  };
  for (const RollingCase& c : cases) {
    SCOPED_TRACE("rolling '" + c.start + "' '" + c.step + "'");
    dlg.ClearBoxes();
    dlg.SetChecked(1041, true);
    const auto value = CheckRollingCode(dlg, c.start, c.step);
    ASSERT_EQ(value.has_value(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(value->start, c.startValue);
      EXPECT_EQ(value->step, c.stepValue);
      EXPECT_TRUE(dlg.boxes().empty());
      EXPECT_TRUE(dlg.IsChecked(1041));
      continue;
    }
    EXPECT_EQ(dlg.boxes(), std::vector<std::string>{c.message});
    EXPECT_FALSE(dlg.IsChecked(1041));
    const auto ev = dlg.events();
    ASSERT_GE(ev.size(), 2u);
    if (c.message == kRollIllegal) {
      // The character test shows its box first and clears the check box after it.
      EXPECT_EQ(ev[ev.size() - 2], "box:" + c.message);
      EXPECT_EQ(ev.back(), "check:1041=0");
    } else {
      EXPECT_EQ(ev[ev.size() - 2], "check:1041=0");
      EXPECT_EQ(ev.back(), "box:" + c.message);
    }
  }
}

TEST_F(OptionChecksTest, ChecksNeverChangeTheEdits) {
  dlg.SetText(1039, " 12 ");
  dlg.SetText(1044, "1234 5678");
  dlg.SetText(1046, "zz");
  ClickBox(1038);
  ClickBox(1041);
  EXPECT_EQ(dlg.Text(1039), " 12 ");
  EXPECT_EQ(dlg.Text(1044), "1234 5678");
  EXPECT_EQ(dlg.Text(1046), "zz");
}

TEST_F(OptionChecksTest, TickingCountBoxChecksTheEdit) {
  ClickBox(1038);  // edit 1039 is empty at start
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{kCountEmpty});
  EXPECT_FALSE(dlg.IsChecked(1038));

  dlg.ClearBoxes();
  dlg.SetText(1039, "42");
  ClickBox(1038);
  EXPECT_TRUE(dlg.boxes().empty());
  EXPECT_TRUE(dlg.IsChecked(1038));

  // Unticking never shows anything, whatever the edit holds.
  dlg.SetText(1039, "not a number");
  ClickBox(1038);
  EXPECT_FALSE(dlg.IsChecked(1038));
  EXPECT_TRUE(dlg.boxes().empty());
}

TEST_F(OptionChecksTest, TickingRollingBoxChecksBothEdits) {
  ClickBox(1041);  // start texts "00000000" are accepted
  EXPECT_TRUE(dlg.boxes().empty());
  EXPECT_TRUE(dlg.IsChecked(1041));

  ClickBox(1041);  // untick: nothing
  dlg.SetText(1046, "123");
  ClickBox(1041);
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{kRollTooShort});
  EXPECT_FALSE(dlg.IsChecked(1041));

  dlg.ClearBoxes();
  dlg.SetText(1046, "1234");
  ClickBox(1041);  // was unticked by the refusal: this tick checks again
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{kRollTooShort});
}

// The boxes may be ticked while an operation runs: the checks write no request data.
TEST_F(OptionChecksTest, TickingDuringAnOperationWritesNoRequestData) {
  g_workState.store(WS_PROGRAM_WAIT_BLOCK);
  for (size_t i = 0; i < sizeof g_infoRecord; ++i) g_infoRecord[i] = static_cast<uint8_t>(i + 1);
  const auto before = Record();
  dlg.SetText(1039, "1234567");
  dlg.SetText(1044, "12345678");
  ClickBox(1038);
  ClickBox(1041);
  EXPECT_TRUE(dlg.boxes().empty());
  EXPECT_TRUE(dlg.IsChecked(1038));
  EXPECT_TRUE(dlg.IsChecked(1041));
  EXPECT_EQ(Record(), before);
  EXPECT_EQ(GetWorkState(), WS_PROGRAM_WAIT_BLOCK);
}

}  // namespace
