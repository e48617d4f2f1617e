// The dialog program's command line, one parser for the Qt and the Win32 dialog.
#include <gtest/gtest.h>

#include "window/dialog_options.h"

namespace {

TEST(DialogOptions, AcceptedCommandLines) {
  const struct {
    std::vector<std::string> args;
    std::string device;
    bool usbTiming;
    std::optional<Language> language;
  } cases[] = {
      {{}, "auto", false, std::nullopt},
      {{"--simulate"}, "sim", false, std::nullopt},
      {{"--simulate-usb-timing"}, "sim", true, std::nullopt},
      {{"--device", "socket:/tmp/p"}, "socket:/tmp/p", false, std::nullopt},
      {{"--device=/dev/hidraw3", "--lang", "en"}, "/dev/hidraw3", false, Language::kEnglish},
      {{"--lang=zh", "--simulate", "--device", "sim"}, "sim", false, Language::kChinese},
  };
  for (const auto& c : cases) {
    const DialogOptionsParse p = ParseDialogOptions(c.args);
    ASSERT_TRUE(p.ok()) << p.error;
    EXPECT_EQ(p.options.device, c.device);
    EXPECT_EQ(p.options.usbTiming, c.usbTiming);
    EXPECT_EQ(p.options.language, c.language);
  }
  const DialogOptionsParse shot = ParseDialogOptions({"--screenshot", "a.png", "-h", "--version"});
  ASSERT_TRUE(shot.ok()) << shot.error;
  EXPECT_EQ(shot.options.screenshot, "a.png");
  EXPECT_TRUE(shot.options.help);
  EXPECT_TRUE(shot.options.version);
}

TEST(DialogOptions, RefusedCommandLinesSayWhy) {
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"--bogus"}, "unknown option --bogus"},
      // -v is --verbose in qarvel, of the same package: here it means nothing.
      {{"-v"}, "unknown option -v"},
      {{"--lang", "fr"}, "--lang takes zh or en"},
      {{"--device"}, "--device needs DEVICE"},
      {{"--simulate=yes"}, "--simulate takes no value"},
      {{"--lang", "en", "--lang", "zh"}, "--lang given twice; give it once"},
      // Whichever comes first, a programmer and the virtual one exclude each other.
      {{"--simulate", "--device", "/dev/hidraw0"},
       "--simulate cannot be combined with --device /dev/hidraw0"},
      {{"--device", "/dev/hidraw0", "--simulate-usb-timing"},
       "--simulate cannot be combined with --device /dev/hidraw0"},
  };
  for (const auto& c : cases) {
    const DialogOptionsParse p = ParseDialogOptions(c.args);
    EXPECT_EQ(p.error, c.error) << c.args[0];
  }
}

TEST(DialogOptions, HelpNamesTheOptionsForOperatorsOnly) {
  const std::string help = DialogUsageText();
  for (const char* shown : {"--simulate", "--simulate-usb-timing", "--device DEVICE",
                            "--lang zh|en", "-h, --help", "--version"})
    EXPECT_NE(help.find(shown), std::string::npos) << shown;
  EXPECT_EQ(help.find("-v,"), std::string::npos) << help;
  EXPECT_EQ(help.find("--screenshot"), std::string::npos) << help;
}

// Both dialogs keep the ledger: its options are taken, and the usage offers them.
TEST(DialogOptions, TheLedgerOptionsAreTakenAndOffered) {
  const DialogOptionsParse named = ParseDialogOptions({"--ledger", "sqlite:C:\\中文\\l.db"});
  ASSERT_TRUE(named.ok()) << named.error;
  EXPECT_EQ(named.options.ledger, "sqlite:C:\\中文\\l.db");
  EXPECT_FALSE(named.options.noLedger);
  const DialogOptionsParse none = ParseDialogOptions({"--no-ledger"});
  ASSERT_TRUE(none.ok()) << none.error;
  EXPECT_TRUE(none.options.noLedger);
  EXPECT_EQ(ParseDialogOptions({"--ledger", ""}).error,
            "--ledger needs PATH, sqlite:PATH or postgresql://...");
  const std::string help = DialogUsageText();
  for (const char* shown : {"--ledger LEDGER", "--no-ledger"})
    EXPECT_NE(help.find(shown), std::string::npos) << shown << "\n" << help;
}

}  // namespace
