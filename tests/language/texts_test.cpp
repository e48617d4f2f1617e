// The text catalogue: every documented text keeps its bytes in Chinese and has an English
// text without a Chinese character; ids are stable; the locale decides the language.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/info_window.h"
#include "core/resource_ids.h"
#include "core/texts.h"
#include "support/cjk.h"
#include "support/fake_surface.h"
#include "support/process_state.h"

namespace {

// One row feeds three checks in DocumentedTextsHaveTheirIdsAndBothLanguages: the Chinese text, the
// English text and the id. A text composed from values stores its finished form here, so {"12 34
// "} stands beside "Checksum: 12 34 " and not beside a text with %1 in it. The same Msg may fill
// several rows with different values, as kChecksum does.
struct DocumentedText {
  Msg msg;
  std::vector<std::string> values;  // for a composed text
  const char* zh;                   // copied from the documentation, byte for byte
  const char* id;                   // as scripts key on it (qarvel --json)
  const char* en;                   // the English an operator reads
};

// Every text the dialog shows, as documented (log lines, message boxes, the confirmation,
// file chooser filters, captions), and the texts the program added to them. A text used
// both as a log line and, with "\r\n", in a message box appears in both forms, under one
// string id.
const DocumentedText kDocumented[] = {
    {Msg::kBusy, {}, "程序正在执行，请稍等！", "busy", "An operation is running. Please wait."},
    {Msg::kNoImage, {}, "请选择需要下载的文件！", "no_image", "Load an image file first."},
    {Msg::kPairNotSelected,
     {},
     "请确认是否需要同时下载boot文件与APP文件！",
     "pair_not_selected",
     "Tick \"BOOT file  APP file\" first to load a BOOT and APP pair."},
    {Msg::kPairModelChanged,
     {},
     "芯片型号已更改，请重新载入boot文件与APP文件！",
     "pair_model_changed",
     "The chip model has changed. Load the BOOT and APP files again."},
    {Msg::kImageFileType,
     {},
     "文件类型不支持！！！\r\n",
     "image_file_type",
     "Unsupported file type: choose a .hex or .bin file.\r\n"},
    {Msg::kImageFileError,
     {},
     "文件出错！！！\r\n",
     "image_file_error",
     "The file cannot be read or holds no valid image.\r\n"},
    {Msg::kNoIap,
     {},
     "TQ3K500X、TQ3K50017不支持IAP！！！\r\n",
     "no_iap",
     "TQ3K500X and TQ3K50017 have no IAP download.\r\n"},
    {Msg::kImageTooLarge,
     {},
     "APP文件大小超过限制！！！\r\n",
     "image_too_large",
     "The image is too large for this chip model and download mode.\r\n"},
    {Msg::kBootTooLarge,
     {},
     "BOOT文件大小超过限制！！！\r\n",
     "boot_too_large",
     "The BOOT file is too large (1536 bytes at most).\r\n"},
    {Msg::kCountEmpty,
     {},
     "输入的烧录次数值不能为空，请重新输入！",
     "count_empty",
     "Enter a programming count."},
    {Msg::kCountTooLarge,
     {},
     "输入的烧录次数值超过限制，请重新输入！",
     "count_too_large",
     "The programming count is over the limit (9999999 at most)."},
    {Msg::kCountInvalid,
     {},
     "输入的烧录次数值中有非法字符，请重新输入！",
     "count_invalid",
     "The programming count may hold decimal digits only."},
    {Msg::kRollingEmpty,
     {},
     "输入的初值或步长不能为空，请重新输入！\r\n",
     "rolling_empty",
     "Enter both the start value and the step of the rolling code.\r\n"},
    {Msg::kRollingTooLong,
     {},
     "输入的初值或步长超过4个字节，请重新输入！",
     "rolling_too_long",
     "The rolling code start value or step is longer than 4 bytes (8 hex digits)."},
    {Msg::kRollingTooShort,
     {},
     "输入的初值或步长小于4个字节，请重新输入！",
     "rolling_too_short",
     "The rolling code start value or step is shorter than 4 bytes (8 hex digits)."},
    {Msg::kRollingInvalid,
     {},
     "输入的初值或步长中有非法字符，请重新输入！",
     "rolling_invalid",
     "The rolling code start value and step may hold hex digits (0-9, A-F) only."},
    {Msg::kOnlineProgramStarted,
     {},
     "正在进行在线烧录...",
     "online_program_started",
     "Programming the chip online..."},
    {Msg::kOnlineProgramOk,
     {},
     "在线烧录成功！！！",
     "online_program_ok",
     "Online programming succeeded."},
    {Msg::kOnlineProgramFailed,
     {},
     "在线烧录失败！！！",
     "online_program_failed",
     "Online programming failed."},
    {Msg::kOnlineProgramFailedBox,
     {},
     "在线烧录失败！！！\r\n",
     "online_program_failed",
     "Online programming failed.\r\n"},
    {Msg::kOfflineUpdateStarted,
     {},
     "正在更新离线数据...",
     "offline_update_started",
     "Updating the offline data..."},
    {Msg::kOfflineUpdateOk,
     {},
     "更新离线数据成功！！！",
     "offline_update_ok",
     "Offline data updated."},
    {Msg::kOfflineUpdateFailed,
     {},
     "离线下载失败！！！",
     "offline_update_failed",
     "Offline data update failed."},
    {Msg::kOfflineUpdateFailedBox,
     {},
     "离线下载失败！！！\r\n",
     "offline_update_failed",
     "Offline data update failed.\r\n"},
    {Msg::kReadChecksumStarted,
     {},
     "正在读取校验和...",
     "read_checksum_started",
     "Reading the chip checksum..."},
    {Msg::kReadChecksumFailed,
     {},
     "读取校验和失败！！！",
     "read_checksum_failed",
     "Reading the checksum failed."},
    {Msg::kReadChecksumFailedBox,
     {},
     "读取校验和失败！！！\r\n",
     "read_checksum_failed",
     "Reading the checksum failed.\r\n"},
    {Msg::kChecksum, {"12 34 "}, "校验和：12 34 ", "checksum", "Checksum: 12 34 "},
    {Msg::kChecksum, {"9D D6 "}, "校验和：9D D6 ", "checksum", "Checksum: 9D D6 "},
    {Msg::kChecksum, {"00 00 "}, "校验和：00 00 ", "checksum", "Checksum: 00 00 "},
    {Msg::kImageChecksum,
     {"9D D6 "},
     "  APP校验和：9D D6 ",
     "image_checksum",
     "  Image checksum: 9D D6 "},
    {Msg::kReadRollingCodeStarted,
     {},
     "正在读取滚码值...",
     "read_rolling_code_started",
     "Reading the rolling code..."},
    {Msg::kReadRollingCodeFailed,
     {},
     "读取滚码信息失败！！！",
     "read_rolling_code_failed",
     "Reading the rolling code failed."},
    {Msg::kReadRollingCodeFailedBox,
     {},
     "读取滚码信息失败！！！\r\n",
     "read_rolling_code_failed",
     "Reading the rolling code failed.\r\n"},
    {Msg::kRollingCode,
     {"78 56 34 12 "},
     "滚码值：78 56 34 12 ",
     "rolling_code",
     "Rolling code: 78 56 34 12 "},
    {Msg::kEraseStarted, {}, "正在擦除MCU...", "erase_started", "Erasing the chip..."},
    {Msg::kEraseOk, {}, "擦除完成！！！", "erase_ok", "Chip erased."},
    {Msg::kEraseFailed, {}, "擦除失败！！！", "erase_failed", "Erase failed."},
    {Msg::kEraseFailedBox, {}, "擦除失败！！！\r\n", "erase_failed", "Erase failed.\r\n"},
    {Msg::kBlankCheckStarted,
     {},
     "正在对MCU进行查空操作...",
     "blank_check_started",
     "Checking whether the chip is blank..."},
    {Msg::kChipBlank, {}, "此MCU为空片！！！", "chip_blank", "The chip is blank."},
    {Msg::kChipNotBlank, {}, "此MCU为非空片！！！", "chip_not_blank", "The chip is not blank."},
    {Msg::kBlankCheckFailed, {}, "查空失败！！！", "blank_check_failed", "Blank check failed."},
    {Msg::kReplyTimeout,
     {},
     "接收返回数据超时！\r\n",
     "reply_timeout",
     "No answer from the programmer (timed out).\r\n"},
    {Msg::kReplyTimeoutDisconnected,
     {},
     "接收返回数据超时！\r\n烧录器已断开连接！\r\n",
     "reply_timeout_disconnected",
     "No answer from the programmer (timed out).\r\nThe programmer was disconnected.\r\n"},
    {Msg::kAnswersOutOfStep,
     {},
     "烧录器应答次序错乱，操作结果未能确认！！！",
     "answers_out_of_step",
     "The programmer's answers were out of step; the result was not confirmed."},
    {Msg::kAnswersOutOfStepBox,
     {},
     "烧录器应答次序错乱，操作结果未能确认！！！\r\n",
     "answers_out_of_step",
     "The programmer's answers were out of step; the result was not confirmed.\r\n"},
    {Msg::kProgrammerDisconnected,
     {},
     "烧录器已断开连接！",
     "programmer_disconnected",
     "The programmer was disconnected."},
    {Msg::kUpgradeFileType,
     {},
     "文件类型不支持\r\n",
     "upgrade_file_type",
     "Unsupported firmware file type: choose a .hex or .bin file.\r\n"},
    {Msg::kUpgradeFileError,
     {},
     "文件出错\r\n",
     "upgrade_file_error",
     "The firmware file cannot be read or holds no valid image.\r\n"},
    {Msg::kUpgradeNoFile,
     {},
     "请选择需要进行烧录器固件升级的文件！",
     "upgrade_no_file",
     "Choose a programmer firmware file first."},
    {Msg::kUpgradeConfirm,
     {},
     "请确认是否要进行烧录器固件升级！！！",
     "upgrade_confirm",
     "Upgrade the programmer's firmware now?"},
    {Msg::kUpgradeStarted,
     {},
     "正在进行烧录器固件升级...",
     "upgrade_started",
     "Upgrading the programmer firmware..."},
    {Msg::kUpgradeOk,
     {},
     "烧录器固件升级完成！！！",
     "upgrade_ok",
     "Programmer firmware upgrade complete."},
    {Msg::kUpgradeFailed,
     {},
     "烧录器固件升级失败！！！",
     "upgrade_failed",
     "Programmer firmware upgrade failed."},
    {Msg::kMonitorThreadFailed,
     {},
     "不能创建监控线程!",
     "monitor_thread_failed",
     "Cannot start the device monitor."},
    {Msg::kWorkerThreadFailed,
     {},
     "不能创建工作线程!",
     "worker_thread_failed",
     "Cannot start the worker thread."},
    {Msg::kReceiveThreadFailed,
     {},
     "不能创建接收线程!",
     "receive_thread_failed",
     "Cannot start the receive thread."},
    {Msg::kFilterHexFirst,
     {},
     "HEX文件(*.hex)|*.hex|BIN文件(*.bin)|*.bin|所有文件(*.*)|*.*|",
     "filter_hex_first",
     "HEX files (*.hex)|*.hex|BIN files (*.bin)|*.bin|All files (*.*)|*.*|"},
    {Msg::kFilterBinFirst,
     {},
     "BIN文件(*.bin)|*.bin|HEX文件(*.hex)|*.hex|所有文件(*.*)|*.*|",
     "filter_bin_first",
     "BIN files (*.bin)|*.bin|HEX files (*.hex)|*.hex|All files (*.*)|*.*|"},
    {Msg::kTitleAbout,
     {},
     "关于 MerivanePROM开发工具",
     "title_about",
     "About MerivanePROM Development Tool"},
    {Msg::kCaptionExit, {}, "退出", "caption_exit", "Exit"},
    {Msg::kCaptionChip, {}, "芯片选型:", "caption_chip", "Chip:"},
    {Msg::kCaptionOnlineProgram, {}, "在线烧录", "caption_online_program", "Program online"},
    {Msg::kCaptionChipGroup, {}, "MCU型号选择", "caption_chip_group", "Chip model"},
    {Msg::kCaptionFileGroup, {}, "文件设置", "caption_file_group", "Image files"},
    {Msg::kCaptionLoadImage, {}, "固件数据载入", "caption_load_image", "Load file"},
    {Msg::kCaptionCountGroup, {}, "烧录次数(10进制)", "caption_count_group", "Count (decimal)"},
    {Msg::kCaptionCountEnable,
     {},
     "烧录次数(最大值9999999)",
     "caption_count_enable",
     "Limit (max 9999999)"},
    {Msg::kCaptionRollingGroup,
     {},
     "滚码设置(16进制)",
     "caption_rolling_group",
     "Rolling code (hex)"},
    {Msg::kCaptionRollingEnable,
     {},
     "滚码使能(00000000)",
     "caption_rolling_enable",
     "Enable (00000000)"},
    {Msg::kCaptionRollingStart, {}, "初值:", "caption_rolling_start", "Start:"},
    {Msg::kCaptionRollingStep, {}, "步长:", "caption_rolling_step", "Step:"},
    {Msg::kCaptionOfflineUpdate,
     {},
     "更新离线数据",
     "caption_offline_update",
     "Update offline data"},
    {Msg::kCaptionReadChecksum, {}, "读校验和", "caption_read_checksum", "Read checksum"},
    {Msg::kCaptionReadRollingCode, {}, "读滚码", "caption_read_rolling_code", "Read rolling code"},
    {Msg::kCaptionChecksumLabel, {}, "校验和:0", "caption_checksum_label", "Checksum: 0"},
    {Msg::kCaptionClearWindow, {}, "清除窗口", "caption_clear_window", "Clear log"},
    {Msg::kCaptionInfoGroup, {}, "信息视窗", "caption_info_group", "Information"},
    {Msg::kCaptionFirmwareUpgrade,
     {},
     "Qarvel Pro固件升级",
     "caption_firmware_upgrade",
     "Qarvel Pro upgrade"},
    {Msg::kCaptionErase, {}, "擦除", "caption_erase", "Erase"},
    {Msg::kCaptionBlankCheck, {}, "查空", "caption_blank_check", "Blank check"},
    {Msg::kCaptionAutoOffline,
     {},
     "自动离线烧录使能",
     "caption_auto_offline",
     "Auto offline programming"},
    {Msg::kCaptionSourceMcu, {}, "MCU固件", "caption_source_mcu", "MCU file"},
    {Msg::kCaptionSourcePair,
     {},
     "BOOT文件  APP文件",
     "caption_source_pair",
     "BOOT file  APP file"},
    {Msg::kCaptionModeNormal, {}, "普通下载", "caption_mode_normal", "Normal"},
    {Msg::kCaptionModeIap, {}, "IAP升级", "caption_mode_iap", "IAP"},
    {Msg::kCaptionAutoGroup, {}, "自动烧录", "caption_auto_group", "Automatic programming"},
    {Msg::kCaptionPairBoot, {}, "boot文件：", "caption_pair_boot", "BOOT file:"},
    {Msg::kCaptionPairApp, {}, "APP文件：", "caption_pair_app", "APP file:"},
    {Msg::kCaptionPairLoad, {}, "载入", "caption_pair_load", "Load"},
    {Msg::kCaptionOk, {}, "确定", "caption_ok", "OK"},
    {Msg::kCaptionCancel, {}, "取消", "caption_cancel", "Cancel"},
    // Added: the reason behind "文件出错！！！" for a file over the size limit.
    {Msg::kImageFileTooLarge,
     {"262144"},
     "文件大小超过262144字节，无法载入！",
     "image_file_too_large",
     "The file is larger than 262144 bytes and cannot be loaded."},
    {Msg::kImageOverCapacity,
     {"262144"},
     "镜像大小超过262144字节，无法载入！",
     "image_over_capacity",
     "The image is larger than 262144 bytes and cannot be loaded."},
};

// Returns the set of marks %1 to %9 in a text as a bit mask, with bit n-1 for %n. Since it is a
// set, order and repetition do not count: "%1 %2" and "%2 %1" both give 3, and "%1 %1" gives 1.
// That lets a translation reorder its values, while a mark missing from one language still shows
// as a different number.
int Placeholders(std::string_view text) {
  int marks = 0;
  // The bound is written i + 1 < size() because the body reads text[i + 1]. A "%" at the very end
  // is therefore not looked at as a mark, and an empty text skips the loop, where size() - 1 would
  // wrap round to a huge unsigned value.
  for (size_t i = 0; i + 1 < text.size(); ++i)
    marks |=
        text[i] == '%' && text[i + 1] >= '1' && text[i + 1] <= '9' ? 1 << (text[i + 1] - '1') : 0;
  return marks;
}

// Holds the catalogue to the table above, so changing a wording or an id means changing its row
// here as well. EveryRowHasBothLanguagesAndItsOwnId covers the other direction: that catalogue
// rows in the documented ranges have an entry in the table.
TEST(TextCatalogue, DocumentedTextsHaveTheirIdsAndBothLanguages) {
  for (const auto& row : kDocumented) {
    SCOPED_TRACE(row.zh);
    // The values are passed even when the row has none; an empty list leaves a fixed text as it
    // is. Both languages are filled from this one Message, so a value such as "262144" must appear
    // unchanged in both expected texts.
    const Message message{row.msg, row.values};
    EXPECT_EQ(TextOf(message, Language::kChinese), row.zh);
    EXPECT_EQ(TextOf(message, Language::kEnglish), row.en);
    EXPECT_EQ(MessageId(row.msg), row.id);
  }
}

// TextOf called without a language reads the one set by SetLanguage, which is state shared with
// other code in the process. Both lookups use the same id, so the differing results can come only
// from that setting. The test ends with Chinese set.
TEST(TextCatalogue, TheCurrentLanguageChoosesTheColumn) {
  SetLanguage(Language::kEnglish);
  EXPECT_EQ(TextOf(Msg::kEraseOk), "Chip erased.");
  SetLanguage(Language::kChinese);
  EXPECT_EQ(TextOf(Msg::kEraseOk), "擦除完成！！！");
}

// Every row: an id, a Chinese text and an English one without a Chinese character, the
// same placeholders in both. A string id is one text's, except the log-line and box forms
// of one text, which differ only by the box's line end.
TEST(TextCatalogue, EveryRowHasBothLanguagesAndItsOwnId) {
  // Remembers the first row met for an id. The keys are views, so the characters MessageId refers
  // to must stay alive as long as this map does.
  std::map<std::string_view, Msg> byId;
  // Counts through the enum by number, which requires the enumerators to run from 0 to kCount
  // without gaps and kCount to stay last. A new row is then covered here without being listed.
  for (int i = 0; i < static_cast<int>(Msg::kCount); ++i) {
    const Msg msg = static_cast<Msg>(i);
    // CatalogueText gives the text with its marks still in it, whereas TextOf fills them. The
    // placeholder comparison below needs the unfilled form.
    const std::string_view zh = CatalogueText(msg, Language::kChinese);
    const std::string_view en = CatalogueText(msg, Language::kEnglish);
    SCOPED_TRACE(std::string(zh));
    EXPECT_FALSE(MessageId(msg).empty());
    EXPECT_FALSE(zh.empty());
    EXPECT_FALSE(en.empty());
    EXPECT_EQ(FirstCjk(en), "") << en;
    EXPECT_NE(zh, en);
    // Compares the mark sets, not their positions. If the Chinese text used %1 and %2 (mask 3) and
    // the English only %1 (mask 1), one value would silently vanish for an English reader, and
    // this line would fail.
    EXPECT_EQ(Placeholders(zh), Placeholders(en)) << en;
    // The line end belongs to the box form of a text, so both languages must agree on it.
    // Otherwise switching the language would change the layout of the message and not just its
    // words.
    EXPECT_EQ(zh.ends_with("\r\n"), en.ends_with("\r\n")) << en;
    // emplace does not overwrite: for an id already in the map it returns the existing entry and
    // false. So a repeated id goes on to the checks below with the earlier row in hand, and a new
    // id is finished here.
    const auto [earlier, first] = byId.emplace(MessageId(msg), msg);
    if (first) continue;
    // Copied into strings because a string_view cannot be joined with + to the line end below.
    std::string zhLine(CatalogueText(earlier->second, Language::kChinese));
    std::string enLine(CatalogueText(earlier->second, Language::kEnglish));
    // The later row must be the earlier one plus a line end, so the log-line form has to come
    // before the box form in the enum. For "erase_failed" the first row holds "擦除失败！！！" and the
    // second the same text with "\r\n". Two unrelated texts under one id fail here, as does a pair
    // in reverse order.
    EXPECT_EQ(zhLine + "\r\n", zh) << "id twice: " << MessageId(msg);
    EXPECT_EQ(enLine + "\r\n", en) << "id twice: " << MessageId(msg);
  }
  // Every documented text is held above by its id.
  std::set<std::string_view> documented;
  // Collects ids and not Msg values, so a log line and its box form count as one entry, and either
  // of them in the table satisfies the check for both.
  for (const auto& row : kDocumented) documented.insert(row.id);
  // Walks an enum range, so the position of an enumerator decides whether it is checked. A message
  // added between kBusy and kFilterBinFirst needs a row in kDocumented with its id, or this loop
  // fails; one placed outside the two ranges is not asked for here.
  for (int i = static_cast<int>(Msg::kBusy); i <= static_cast<int>(Msg::kFilterBinFirst); ++i)
    EXPECT_EQ(documented.count(MessageId(static_cast<Msg>(i))), 1u) << MessageId(Msg(i));
  // The same demand for the window title and the captions, which form a second block of the enum.
  for (int i = static_cast<int>(Msg::kTitleAbout); i <= static_cast<int>(Msg::kCaptionCancel); ++i)
    EXPECT_EQ(documented.count(MessageId(static_cast<Msg>(i))), 1u) << MessageId(Msg(i));
}

// A value is never read again, so a file name holding a mark stays as it is (the upgrade
// line once showed "fw5000x.bin" for "fw%1x.bin").
TEST(TextCatalogue, PlaceholdersAreFilledInOnePass) {
  // The path takes the place of %1 and itself contains "%1". Scanning the result again would put
  // the path into itself; the expected text keeps "fw%1x.bin" and fills only the size from the
  // second value.
  EXPECT_EQ(TextOf({Msg::kUpgradeFileLine, {"C:\\fw%1x.bin", "5000"}}, Language::kChinese),
            "文件：C:\\fw%1x.bin\n固件数据：5000 字节");
  // Each value contains the other's mark. Replacing %1 throughout and then %2 throughout would
  // turn the inserted "/dev/%2" into "/dev/S%1", so this case tells a single pass from one
  // replacement after another.
  EXPECT_EQ(TextOf({Msg::kStatusConnectedSerial, {"/dev/%2", "S%1"}}, Language::kEnglish),
            "Programmer: connected /dev/%2, serial S%1");
  // A value equal to its own mark: a loop that replaces until no mark is left would not end on
  // this input.
  EXPECT_EQ(TextOf({Msg::kChecksum, {"%1"}}, Language::kChinese), "校验和：%1");
  // These cases go straight to FillPlaceholders, so they can use texts that no catalogue row has,
  // including malformed ones.
  struct Case {
    const char* text;
    std::vector<std::string> values;
    const char* filled;
  };
  // The first case swaps two marks: replacing in turn would give "%2 %2" and then "%1 %1" instead
  // of "%2 %1". The others fix what stays literal: a percent sign not followed by a digit, a mark
  // with no value to match (%3 with one value), and a percent sign at the end of the text.
  const Case cases[] = {
      {"%1 %2", {"%2", "%1"}, "%2 %1"},         {"%2 before %1", {"a", "b"}, "b before a"},
      {"100% sure, %1", {"x"}, "100% sure, x"}, {"%3 has no value", {"a"}, "%3 has no value"},
      {"ends with %", {}, "ends with %"},
  };
  for (const Case& c : cases) EXPECT_EQ(FillPlaceholders(c.text, c.values), c.filled) << c.text;
}

// The dialog templates name their captions by the documented Chinese text.
TEST(TextCatalogue, CaptionsAreFoundByTheirDocumentedText) {
  // The lookup key is the Chinese caption itself, so a template and the catalogue must agree on it
  // byte for byte. Asking for Chinese gives the key back.
  EXPECT_EQ(CaptionText("在线烧录", Language::kEnglish), "Program online");
  EXPECT_EQ(CaptionText("在线烧录", Language::kChinese), "在线烧录");
  // This caption has an ASCII colon and a zero, unlike the kChecksum text with its full-width
  // colon. The two have to stay separate rows, since the match is on exact text.
  EXPECT_EQ(CaptionText("校验和:0", Language::kEnglish), "Checksum: 0");
  // "退出" is the main dialog's button, not the close question's.
  EXPECT_EQ(CaptionText("退出", Language::kEnglish), "Exit");
  // A text that is no caption comes back unchanged, whether it is ASCII, empty or Chinese. The
  // scan of the templates in literals_test.cpp depends on this: it recognises a caption missing
  // from the catalogue by getting its own text back.
  for (const char* other : {"OK", "0%", "", "Qarvel Pro_1.1.1(2022-09-21)", "继续操作"})
    EXPECT_EQ(CaptionText(other, Language::kEnglish), other);
}

// The arguments run from the strongest variable to the weakest: language, lcAll, lcMessages, lang.
// The first one with content settles the result, even if a weaker one names English: lcAll "C"
// gives Chinese although the next two are English. Anything that is not English, such as
// "de_DE.UTF-8", gives Chinese, and so does having nothing set.
TEST(Language, TheFirstSetLocaleVariableDecides) {
  // A null pointer means the variable does not exist, while "" means it exists but is empty. The
  // table uses both because they must act alike and pass the decision on to the next variable.
  const char* const kUnset = nullptr;
  struct Case {
    // A colon-separated list of preferences in which the first non-empty entry counts.
    // "zh_CN:en_GB:en" gives Chinese although English follows, ":en_US" skips its empty start and
    // gives English, and ":" has no entry at all, so the decision falls through to lang.
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    Language expected;
  } cases[] = {
      {kUnset, kUnset, kUnset, kUnset, Language::kChinese},
      {kUnset, kUnset, kUnset, "en_US.UTF-8", Language::kEnglish},
      {kUnset, kUnset, kUnset, "en", Language::kEnglish},
      {kUnset, kUnset, kUnset, "zh_CN.UTF-8", Language::kChinese},
      {kUnset, kUnset, kUnset, "C", Language::kChinese},
      {kUnset, kUnset, kUnset, "C.UTF-8", Language::kChinese},
      {kUnset, kUnset, kUnset, "POSIX", Language::kChinese},
      {kUnset, kUnset, kUnset, "de_DE.UTF-8", Language::kChinese},
      {kUnset, kUnset, "en_GB.UTF-8", "zh_CN.UTF-8", Language::kEnglish},
      {kUnset, "C", "en_GB.UTF-8", "en_US.UTF-8", Language::kChinese},
      {kUnset, "en_US.UTF-8", "zh_CN.UTF-8", "zh_CN.UTF-8", Language::kEnglish},
      {kUnset, "", "", "en_US.UTF-8", Language::kEnglish},
      {"en_GB:zh_CN", "zh_CN.UTF-8", kUnset, "zh_CN.UTF-8", Language::kEnglish},
      {"zh_CN:en_GB:en", kUnset, kUnset, "en_US.UTF-8", Language::kChinese},
      {"", "C", kUnset, "en_US.UTF-8", Language::kChinese},
      {":", kUnset, kUnset, "en_US.UTF-8", Language::kEnglish},
      {":en_US", kUnset, kUnset, "zh_CN.UTF-8", Language::kEnglish},
  };
  for (const auto& c : cases) {
    // Unset variables are shown as "-", since building a std::string from a null pointer is
    // undefined behaviour.
    SCOPED_TRACE(std::string(c.language ? c.language : "-") + " " + (c.lcAll ? c.lcAll : "-") +
                 " " + (c.lcMessages ? c.lcMessages : "-") + " " + (c.lang ? c.lang : "-"));
    EXPECT_EQ(LanguageFromLocale(c.language, c.lcAll, c.lcMessages, c.lang), c.expected);
  }
}

// Windows display language ids (LANGIDs as Windows documents them): the English ones give
// English, the rest Chinese, as the locale variables do.
TEST(Language, WindowsDisplayLanguageDecidesAsTheLocaleDoes) {
  // The low ten bits of a LANGID hold the primary language and the bits above them the regional
  // variant. 0x0409, 0x0809 and 0x0C09 all leave 0x09 under the mask 0x3FF, so the three English
  // rows differ only in region and must give the same answer.
  const struct {
    unsigned id;
    Language expected;
  } cases[] = {
      {0x0409, Language::kEnglish},  // en-US
      {0x0809, Language::kEnglish},  // en-GB
      {0x0C09, Language::kEnglish},  // en-AU
      {0x0804, Language::kChinese},  // zh-CN
      {0x0404, Language::kChinese},  // zh-TW
      {0x0407, Language::kChinese},  // de-DE
      {0x0000, Language::kChinese},  // neutral
  };
  // A failure prints the id in decimal, so 0x0409 appears as 1033.
  for (const auto& c : cases) EXPECT_EQ(LanguageFromUiLanguageId(c.id), c.expected) << c.id;
}

// The match is exact and case-sensitive. Names that LanguageFromLocale accepts, such as "en_US",
// are refused here, and a bad name gives nullopt instead of falling back to Chinese, so the caller
// can tell a mistyped option from a chosen language.
TEST(Language, LangOptionTakesZhOrEn) {
  EXPECT_EQ(ParseLanguageName("zh"), Language::kChinese);
  EXPECT_EQ(ParseLanguageName("en"), Language::kEnglish);
  for (const char* bad : {"", "EN", "en_US", "fr", "zh_CN", "chinese"})
    EXPECT_EQ(ParseLanguageName(bad), std::nullopt) << bad;
}

// The log text, its clock and the current language are process-wide, so the fixture resets that
// state both before and after a test. The reset in front protects against what earlier tests left
// behind, the one at the end keeps this test's English or Chinese text out of later ones.
class WindowOperationsLanguage : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProcessState();
    // The test skips the time stamp by its length and does not compare its digits, so the result
    // does not depend on the time zone of the machine.
    SetInfoClock([] { return std::time_t{1704164645}; });  // a fixed moment
  }
  void TearDown() override {
    SetInfoClock(nullptr);
    ResetProcessState();
  }
  // Stands in for the dialog: the window functions write to it, and the test reads the label back
  // through Text. GoogleTest builds a new fixture object for each test, so no label text carries
  // over.
  FakeSurface dlg_;
};

TEST_F(WindowOperationsLanguage, TheLogAndTheChecksumLabelHoldTheShownLanguage) {
  // Set before the appends, because the language in force when a text is added is what the test
  // expects to find in the log.
  SetLanguage(Language::kEnglish);
  // The two append calls differ in the stamp: AppendInfoLine puts the time in front,
  // AppendInfoText does not. Both add "\r\n", which is why the log-line forms without a line end
  // are used here and not the box forms.
  AppendInfoLine(dlg_, Msg::kOnlineProgramOk);
  AppendInfoText(dlg_, Msg::kEraseFailed);
  SetChecksumLabel(dlg_, {Msg::kChecksum, {"9D D6 "}});
  // "%Y-%m-%d %H:%M:%S" and, in English, a space before the text.
  const size_t stamp = 19;
  // The date takes 10 characters, the space 1 and the time 8, which makes 19. What follows starts
  // with the space that English puts between the stamp and the text.
  EXPECT_EQ(InfoTextSnapshot().substr(stamp),
            " Online programming succeeded.\r\nErase failed.\r\n");
  EXPECT_EQ(dlg_.Text(rid::kChecksumLabel), "Checksum: 9D D6 ");
  // The pieces carry their ids.
  InfoTextCursor cursor;
  // A new cursor has taken nothing yet, so the delta holds both appends as separate pieces.
  // Setting the checksum label adds no third piece, as it does not go through the log.
  const InfoTextDelta delta = TakeInfoTextDelta(cursor);
  // An ASSERT, because the next lines index the pieces and would read outside the vector if there
  // were fewer than two.
  ASSERT_EQ(delta.pieces.size(), 2u);
  EXPECT_EQ(delta.pieces[0].id, "online_program_ok");
  EXPECT_EQ(delta.pieces[1].id, "erase_failed");

  // Empties the log so that the next snapshot begins with a new stamp. Without this, cutting off
  // 19 characters would leave the English lines in front of the Chinese ones.
  ResetInfoText();
  SetLanguage(Language::kChinese);
  AppendInfoLine(dlg_, Msg::kOnlineProgramOk);
  AppendInfoText(dlg_, Msg::kEraseFailed);
  SetChecksumLabel(dlg_, {Msg::kChecksum, {"9D D6 "}});
  const std::string chinese = InfoTextSnapshot();
  // The Chinese text follows the stamp directly, with no space. The offset counts bytes, and the
  // stamp is plain ASCII, so the cut at 19 cannot fall inside a multi-byte character.
  EXPECT_EQ(chinese.substr(stamp), "在线烧录成功！！！\r\n擦除失败！！！\r\n");
  EXPECT_EQ(dlg_.Text(rid::kChecksumLabel), "校验和：9D D6 ");
}

}  // namespace

// The dashboard's texts are the catalogue rows of one id prefix; a text's log-line and box
// forms share a string id and are listed once.
TEST(TextCatalogue, RowsAreListedByTheirIdPrefix) {
  const std::vector<Msg> dashboard = MessagesWithIdPrefix("dashboard.");
  // Finding two known rows also shows that the list is not empty; on an empty list the loop below
  // would pass without checking anything.
  EXPECT_NE(std::find(dashboard.begin(), dashboard.end(), Msg::kDashboardTitle), dashboard.end());
  EXPECT_NE(std::find(dashboard.begin(), dashboard.end(), Msg::kDashboardProgrammers),
            dashboard.end());
  for (const Msg msg : dashboard)
    EXPECT_TRUE(MessageId(msg).starts_with("dashboard.")) << MessageId(msg);
  EXPECT_EQ(CatalogueText(Msg::kDashboardTitle, Language::kEnglish), "Line dashboard");

  const std::vector<Msg> erase = MessagesWithIdPrefix("erase_");
  // Compares content and order. kEraseFailedBox has the id "erase_failed" too, but it is left out
  // and the log-line form stands for both, so a caller that builds a table by id gets no duplicate
  // key.
  EXPECT_EQ(erase, (std::vector<Msg>{Msg::kEraseStarted, Msg::kEraseOk, Msg::kEraseFailed}));
  // A prefix that matches nothing gives an empty list and is not treated as an error.
  EXPECT_TRUE(MessagesWithIdPrefix("no such prefix").empty());
}
