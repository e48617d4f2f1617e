// The text catalogue: every documented text keeps its bytes in Chinese and has an English
// text without a Chinese character; ids are stable; the locale decides the language.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/info_window.h"
#include "core/resource_ids.h"
#include "core/texts.h"
#include "support/cjk.h"
#include "support/fake_surface.h"
#include "support/process_state.h"

namespace {

struct DocumentedText {
  const char* text;  // copied from the documentation, byte for byte
  const char* id;
};

// Every text the dialog shows, as documented (log lines, message boxes, the confirmation,
// file chooser filters, captions), and the texts the program added to them. A text used
// both as a log line and, with "\r\n", in a message box appears in both forms.
constexpr DocumentedText kDocumented[] = {
    {"程序正在执行，请稍等！", "busy"},
    {"请选择需要下载的文件！", "no_image"},
    {"请确认是否需要同时下载boot文件与APP文件！", "pair_not_selected"},
    {"芯片型号已更改，请重新载入boot文件与APP文件！", "pair_model_changed"},
    {"文件类型不支持！！！\r\n", "image_file_type"},
    {"文件出错！！！\r\n", "image_file_error"},
    {"TQ3K500X、TQ3K50017不支持IAP！！！\r\n", "no_iap"},
    {"APP文件大小超过限制！！！\r\n", "image_too_large"},
    {"BOOT文件大小超过限制！！！\r\n", "boot_too_large"},
    {"输入的烧录次数值不能为空，请重新输入！", "count_empty"},
    {"输入的烧录次数值超过限制，请重新输入！", "count_too_large"},
    {"输入的烧录次数值中有非法字符，请重新输入！", "count_invalid"},
    {"输入的初值或步长不能为空，请重新输入！\r\n", "rolling_empty"},
    {"输入的初值或步长超过4个字节，请重新输入！", "rolling_too_long"},
    {"输入的初值或步长小于4个字节，请重新输入！", "rolling_too_short"},
    {"输入的初值或步长中有非法字符，请重新输入！", "rolling_invalid"},
    {"正在进行在线烧录...", "online_program_started"},
    {"在线烧录成功！！！", "online_program_ok"},
    {"在线烧录失败！！！", "online_program_failed"},
    {"在线烧录失败！！！\r\n", "online_program_failed"},
    {"正在更新离线数据...", "offline_update_started"},
    {"更新离线数据成功！！！", "offline_update_ok"},
    {"离线下载失败！！！", "offline_update_failed"},
    {"离线下载失败！！！\r\n", "offline_update_failed"},
    {"正在读取校验和...", "read_checksum_started"},
    {"读取校验和失败！！！", "read_checksum_failed"},
    {"读取校验和失败！！！\r\n", "read_checksum_failed"},
    {"校验和：12 34 ", "checksum"},
    {"校验和：9D D6 ", "checksum"},
    {"校验和：00 00 ", "checksum"},
    {"  APP校验和：9D D6 ", "image_checksum"},
    {"正在读取滚码值...", "read_rolling_code_started"},
    {"读取滚码信息失败！！！", "read_rolling_code_failed"},
    {"读取滚码信息失败！！！\r\n", "read_rolling_code_failed"},
    {"滚码值：78 56 34 12 ", "rolling_code"},
    {"正在擦除MCU...", "erase_started"},
    {"擦除完成！！！", "erase_ok"},
    {"擦除失败！！！", "erase_failed"},
    {"擦除失败！！！\r\n", "erase_failed"},
    {"正在对MCU进行查空操作...", "blank_check_started"},
    {"此MCU为空片！！！", "chip_blank"},
    {"此MCU为非空片！！！", "chip_not_blank"},
    {"查空失败！！！", "blank_check_failed"},
    {"接收返回数据超时！\r\n", "reply_timeout"},
    {"接收返回数据超时！\r\n烧录器已断开连接！\r\n", "reply_timeout_disconnected"},
    {"烧录器应答次序错乱，操作结果未能确认！！！", "answers_out_of_step"},
    {"烧录器已断开连接！", "programmer_disconnected"},
    {"文件类型不支持\r\n", "upgrade_file_type"},
    {"文件出错\r\n", "upgrade_file_error"},
    {"请选择需要进行烧录器固件升级的文件！", "upgrade_no_file"},
    {"请确认是否要进行烧录器固件升级！！！", "upgrade_confirm"},
    {"正在进行烧录器固件升级...", "upgrade_started"},
    {"烧录器固件升级完成！！！", "upgrade_ok"},
    {"烧录器固件升级失败！！！", "upgrade_failed"},
    {"不能创建监控线程!", "monitor_thread_failed"},
    {"不能创建工作线程!", "worker_thread_failed"},
    {"不能创建接收线程!", "receive_thread_failed"},
    {"HEX文件(*.hex)|*.hex|BIN文件(*.bin)|*.bin|所有文件(*.*)|*.*|", "filter_hex_first"},
    {"BIN文件(*.bin)|*.bin|HEX文件(*.hex)|*.hex|所有文件(*.*)|*.*|", "filter_bin_first"},
    {"关于 MerivanePROM开发工具", "title_about"},
    {"退出", "caption_exit"},
    {"芯片选型:", "caption_chip"},
    {"在线烧录", "caption_online_program"},
    {"MCU型号选择", "caption_chip_group"},
    {"文件设置", "caption_file_group"},
    {"固件数据载入", "caption_load_image"},
    {"烧录次数(10进制)", "caption_count_group"},
    {"烧录次数(最大值9999999)", "caption_count_enable"},
    {"滚码设置(16进制)", "caption_rolling_group"},
    {"滚码使能(00000000)", "caption_rolling_enable"},
    {"初值:", "caption_rolling_start"},
    {"步长:", "caption_rolling_step"},
    {"更新离线数据", "caption_offline_update"},
    {"读校验和", "caption_read_checksum"},
    {"读滚码", "caption_read_rolling_code"},
    {"校验和:0", "caption_checksum_label"},
    {"清除窗口", "caption_clear_window"},
    {"信息视窗", "caption_info_group"},
    {"Qarvel Pro固件升级", "caption_firmware_upgrade"},
    {"擦除", "caption_erase"},
    {"查空", "caption_blank_check"},
    {"自动离线烧录使能", "caption_auto_offline"},
    {"MCU固件", "caption_source_mcu"},
    {"BOOT文件  APP文件", "caption_source_pair"},
    {"普通下载", "caption_mode_normal"},
    {"IAP升级", "caption_mode_iap"},
    {"自动烧录", "caption_auto_group"},
    {"boot文件：", "caption_pair_boot"},
    {"APP文件：", "caption_pair_app"},
    {"载入", "caption_pair_load"},
    {"确定", "caption_ok"},
    {"取消", "caption_cancel"},
    // Added by the program: the size behind "文件出错！！！", as a log line.
    {"文件大小超过262144字节，无法载入！", "image_file_too_large"},
    {"镜像大小超过262144字节，无法载入！", "image_over_capacity"},
};

bool EndsWithLineEnd(const std::string& s) {
  return s.size() >= 2 && s.compare(s.size() - 2, 2, "\r\n") == 0;
}

TEST(TextCatalogue, DocumentedTextsKeepTheirBytesInChineseAndReadInEnglishWithoutChinese) {
  for (const auto& row : kDocumented) {
    SCOPED_TRACE(row.text);
    const TranslatedText zh = TranslateSystemText(row.text, Language::kChinese);
    EXPECT_EQ(zh.text, row.text);
    EXPECT_EQ(zh.id, row.id);

    const TranslatedText en = TranslateSystemText(row.text, Language::kEnglish);
    EXPECT_EQ(en.id, row.id);
    EXPECT_EQ(FirstCjk(en.text), "") << en.text;
    EXPECT_NE(en.text, row.text);
    EXPECT_EQ(EndsWithLineEnd(en.text), EndsWithLineEnd(row.text)) << en.text;
    // The id is found again from the text in either language (JSON's message_id).
    EXPECT_EQ(MessageIdOf(row.text), row.id);
    EXPECT_EQ(MessageIdOf(en.text), row.id) << en.text;
  }
}

TEST(TextCatalogue, EveryEntryIsADocumentedTextAndHasBothColumns) {
  std::set<std::string> documentedIds, documentedTexts;
  for (const auto& row : kDocumented) {
    documentedIds.insert(row.id);
    documentedTexts.insert(row.text);
  }
  std::set<std::string_view> ids, zh, en;
  for (const TextEntry& entry : TextCatalogue()) {
    SCOPED_TRACE(std::string(entry.id));
    EXPECT_TRUE(ids.insert(entry.id).second) << "id twice";
    EXPECT_TRUE(zh.insert(entry.zh).second) << "Chinese text twice";
    // Unique, so that an English text leads back to one id.
    EXPECT_TRUE(en.insert(entry.en).second) << "English text twice: " << entry.en;
    EXPECT_EQ(documentedIds.count(std::string(entry.id)), 1u) << "no documented text";
    EXPECT_TRUE(HasCjk(entry.zh)) << entry.zh;
    EXPECT_FALSE(entry.en.empty());
    EXPECT_EQ(FirstCjk(entry.en), "") << entry.en;
    // A whole text is the documented one byte for byte; a composed one ("{}") is shown
    // against documented examples above.
    if (entry.zh.find("{}") == std::string_view::npos) {
      EXPECT_EQ(documentedTexts.count(std::string(entry.zh)), 1u) << entry.zh;
    }
  }
  EXPECT_EQ(ids.size(), documentedIds.size());
}

TEST(TextCatalogue, ComposedValuesAndLineEndsCarryOver) {
  EXPECT_EQ(TranslateSystemText("在线烧录成功！！！", Language::kEnglish).text,
            "Online programming succeeded.");

  const TranslatedText failed = TranslateSystemText("在线烧录失败！！！\r\n", Language::kEnglish);
  EXPECT_EQ(failed.text,
            TranslateSystemText("在线烧录失败！！！", Language::kEnglish).text + "\r\n");
  // A text that carries a doubled line end into the log keeps both.
  const std::string timeout =
      TranslateSystemText("接收返回数据超时！\r\n\r\n", Language::kEnglish).text;
  ASSERT_GE(timeout.size(), 4u);
  EXPECT_EQ(timeout.substr(timeout.size() - 4), "\r\n\r\n");

  struct Case {
    const char* zh;
    const char* value;  // what the English text must end with
  } cases[] = {
      {"校验和：9D D6 ", "9D D6 "},
      {"  APP校验和：0A 05 ", "0A 05 "},
      {"滚码值：78 56 34 12 ", "78 56 34 12 "},
  };
  for (const auto& c : cases) {
    const std::string en = TranslateSystemText(c.zh, Language::kEnglish).text;
    EXPECT_TRUE(en.ends_with(c.value)) << en;
    EXPECT_EQ(FirstCjk(en), "") << en;
  }
  // The bare prefix is what the command line looks for in a shown label.
  const std::string prefix = TranslateSystemText("校验和：", Language::kEnglish).text;
  EXPECT_EQ(TranslateSystemText("校验和：9D D6 ", Language::kEnglish).text, prefix + "9D D6 ");
  EXPECT_NE(TranslateSystemText("  APP校验和：9D D6 ", Language::kEnglish).text, prefix + "9D D6 ");
}

TEST(TextCatalogue, UnknownTextsPassUnchangedWithoutAnId) {
  for (const char* text :
       {"", "0%", "100", "未知的文字", "/tmp/固件.hex", "校验和", "在线烧录成功"}) {
    SCOPED_TRACE(text);
    const TranslatedText en = TranslateSystemText(text, Language::kEnglish);
    EXPECT_EQ(en.text, text);
    EXPECT_EQ(en.id, "");
    EXPECT_EQ(MessageIdOf(text), "");
  }
}

TEST(TextCatalogue, LogLinesAreFoundWithAndWithoutTimeStamp) {
  EXPECT_EQ(MessageIdOfLogLine("2024-01-02 03:04:05在线烧录成功！！！"), "online_program_ok");
  EXPECT_EQ(MessageIdOfLogLine("2024-01-02 03:04:05  APP校验和：9D D6 "), "image_checksum");
  EXPECT_EQ(MessageIdOfLogLine("擦除失败！！！"), "erase_failed");
  const std::string en = TranslateSystemText("此MCU为空片！！！", Language::kEnglish).text;
  EXPECT_EQ(MessageIdOfLogLine("2024-01-02 03:04:05 " + en), "chip_blank");
  EXPECT_EQ(MessageIdOfLogLine("2024-01-02 03:04:05"), "");
  EXPECT_EQ(MessageIdOfLogLine("2024-01-02 03:04:0x在线烧录成功！！！"), "");
}

TEST(Language, TheFirstSetLocaleVariableDecides) {
  const char* const kUnset = nullptr;
  struct Case {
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
    SCOPED_TRACE(std::string(c.language ? c.language : "-") + " " + (c.lcAll ? c.lcAll : "-") +
                 " " + (c.lcMessages ? c.lcMessages : "-") + " " + (c.lang ? c.lang : "-"));
    EXPECT_EQ(LanguageFromLocale(c.language, c.lcAll, c.lcMessages, c.lang), c.expected);
  }
}

// Windows display language ids (LANGIDs as Windows documents them): the English ones give
// English, the rest Chinese, as the locale variables do.
TEST(Language, WindowsDisplayLanguageDecidesAsTheLocaleDoes) {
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
  for (const auto& c : cases) EXPECT_EQ(LanguageFromUiLanguageId(c.id), c.expected) << c.id;
}

TEST(Language, LangOptionTakesZhOrEn) {
  EXPECT_EQ(ParseLanguageName("zh"), Language::kChinese);
  EXPECT_EQ(ParseLanguageName("en"), Language::kEnglish);
  for (const char* bad : {"", "EN", "en_US", "fr", "zh_CN", "chinese"})
    EXPECT_EQ(ParseLanguageName(bad), std::nullopt) << bad;
}

class WindowOperationsLanguage : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProcessState();
    SetInfoClock([] { return std::time_t{1704164645}; });  // a fixed moment
  }
  void TearDown() override {
    SetInfoClock(nullptr);
    ResetProcessState();
  }
  FakeSurface dlg_;
};

TEST_F(WindowOperationsLanguage, TheLogAndTheChecksumLabelHoldTheShownLanguage) {
  SetLanguage(Language::kEnglish);
  AppendInfoLine(dlg_, "在线烧录成功！！！");
  AppendInfoText(dlg_, "擦除失败！！！");
  SetChecksumLabel(dlg_, "校验和：9D D6 ");
  const std::string english = InfoTextSnapshot();
  EXPECT_EQ(FirstCjk(english), "") << english;
  // "%Y-%m-%d %H:%M:%S" and, in English, a space before the text.
  const size_t stamp = 19;
  EXPECT_EQ(english.substr(stamp, english.find("\r\n") - stamp), " Online programming succeeded.");
  const std::string second = english.substr(english.find("\r\n") + 2);
  EXPECT_EQ(MessageIdOf(second), "erase_failed") << second;
  EXPECT_TRUE(second.ends_with("\r\n"));
  const std::string label = dlg_.Text(rid::kChecksumLabel);
  EXPECT_EQ(FirstCjk(label), "") << label;
  EXPECT_TRUE(label.ends_with("9D D6 ")) << label;

  ResetInfoText();
  SetLanguage(Language::kChinese);
  AppendInfoLine(dlg_, "在线烧录成功！！！");
  AppendInfoText(dlg_, "擦除失败！！！");
  SetChecksumLabel(dlg_, "校验和：9D D6 ");
  const std::string chinese = InfoTextSnapshot();
  EXPECT_EQ(chinese.substr(stamp), "在线烧录成功！！！\r\n擦除失败！！！\r\n");
  EXPECT_EQ(dlg_.Text(rid::kChecksumLabel), "校验和：9D D6 ");
}

}  // namespace
