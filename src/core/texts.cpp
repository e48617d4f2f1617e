#include "core/texts.h"

#include <atomic>
#include <cstdlib>
#include <vector>

namespace {

std::atomic<Language> g_language{Language::kChinese};

// Where the Chinese text is used in two forms, the log line and the message box, the
// entry holds the form without the line end; the lookup ignores line ends anyway.
// English texts are unique too, so that an English text leads back to its id.
constexpr TextEntry kTexts[] = {
    // Refusals of the commands.
    {"busy", "程序正在执行，请稍等！", "An operation is running. Please wait."},
    {"no_image", "请选择需要下载的文件！", "Load an image file first."},
    {"pair_not_selected", "请确认是否需要同时下载boot文件与APP文件！",
     "Tick \"BOOT file  APP file\" first to load a BOOT and APP pair."},
    {"pair_model_changed", "芯片型号已更改，请重新载入boot文件与APP文件！",
     "The chip model has changed. Load the BOOT and APP files again."},
    {"image_file_type", "文件类型不支持！！！\r\n",
     "Unsupported file type: choose a .hex or .bin file."},
    {"image_file_error", "文件出错！！！\r\n", "The file cannot be read or holds no valid image."},
    {"no_iap", "TQ3K500X、TQ3K50017不支持IAP！！！\r\n",
     "TQ3K500X and TQ3K50017 have no IAP download."},
    {"image_too_large", "APP文件大小超过限制！！！\r\n",
     "The image is too large for this chip model and download mode."},
    {"boot_too_large", "BOOT文件大小超过限制！！！\r\n",
     "The BOOT file is too large (1536 bytes at most)."},

    // Programming count and rolling code.
    {"count_empty", "输入的烧录次数值不能为空，请重新输入！", "Enter a programming count."},
    {"count_too_large", "输入的烧录次数值超过限制，请重新输入！",
     "The programming count is over the limit (9999999 at most)."},
    {"count_invalid", "输入的烧录次数值中有非法字符，请重新输入！",
     "The programming count may hold decimal digits only."},
    {"rolling_empty", "输入的初值或步长不能为空，请重新输入！\r\n",
     "Enter both the start value and the step of the rolling code."},
    {"rolling_too_long", "输入的初值或步长超过4个字节，请重新输入！",
     "The rolling code start value or step is longer than 4 bytes (8 hex digits)."},
    {"rolling_too_short", "输入的初值或步长小于4个字节，请重新输入！",
     "The rolling code start value or step is shorter than 4 bytes (8 hex digits)."},
    {"rolling_invalid", "输入的初值或步长中有非法字符，请重新输入！",
     "The rolling code start value and step may hold hex digits (0-9, A-F) only."},

    // Operations: started, done, failed.
    {"online_program_started", "正在进行在线烧录...", "Programming the chip online..."},
    {"online_program_ok", "在线烧录成功！！！", "Online programming succeeded."},
    {"online_program_failed", "在线烧录失败！！！", "Online programming failed."},
    {"offline_update_started", "正在更新离线数据...", "Updating the offline data..."},
    {"offline_update_ok", "更新离线数据成功！！！", "Offline data updated."},
    {"offline_update_failed", "离线下载失败！！！", "Offline data update failed."},
    {"read_checksum_started", "正在读取校验和...", "Reading the chip checksum..."},
    {"read_checksum_failed", "读取校验和失败！！！", "Reading the checksum failed."},
    {"checksum", "校验和：{}", "Checksum: {}"},
    {"image_checksum", "  APP校验和：{}", "  Image checksum: {}"},
    {"read_rolling_code_started", "正在读取滚码值...", "Reading the rolling code..."},
    {"read_rolling_code_failed", "读取滚码信息失败！！！", "Reading the rolling code failed."},
    {"rolling_code", "滚码值：{}", "Rolling code: {}"},
    {"erase_started", "正在擦除MCU...", "Erasing the chip..."},
    {"erase_ok", "擦除完成！！！", "Chip erased."},
    {"erase_failed", "擦除失败！！！", "Erase failed."},
    {"blank_check_started", "正在对MCU进行查空操作...", "Checking whether the chip is blank..."},
    {"chip_blank", "此MCU为空片！！！", "The chip is blank."},
    {"chip_not_blank", "此MCU为非空片！！！", "The chip is not blank."},
    {"blank_check_failed", "查空失败！！！", "Blank check failed."},
    {"reply_timeout", "接收返回数据超时！\r\n", "No answer from the programmer (timed out)."},
    {"reply_timeout_disconnected", "接收返回数据超时！\r\n烧录器已断开连接！\r\n",
     "No answer from the programmer (timed out).\r\nThe programmer was disconnected."},
    {"programmer_disconnected", "烧录器已断开连接！", "The programmer was disconnected."},
    {"answers_out_of_step", "烧录器应答次序错乱，操作结果未能确认！！！",
     "The programmer's answers were out of step; the result was not confirmed."},

    // Programmer firmware upgrade.
    {"upgrade_file_type", "文件类型不支持\r\n",
     "Unsupported firmware file type: choose a .hex or .bin file."},
    {"upgrade_file_error", "文件出错\r\n",
     "The firmware file cannot be read or holds no valid image."},
    {"upgrade_no_file", "请选择需要进行烧录器固件升级的文件！",
     "Choose a programmer firmware file first."},
    {"upgrade_confirm", "请确认是否要进行烧录器固件升级！！！",
     "Upgrade the programmer's firmware now?"},
    {"upgrade_started", "正在进行烧录器固件升级...", "Upgrading the programmer firmware..."},
    {"upgrade_ok", "烧录器固件升级完成！！！", "Programmer firmware upgrade complete."},
    {"upgrade_failed", "烧录器固件升级失败！！！", "Programmer firmware upgrade failed."},

    // Start-up.
    {"monitor_thread_failed", "不能创建监控线程!", "Cannot start the device monitor."},
    {"worker_thread_failed", "不能创建工作线程!", "Cannot start the worker thread."},
    {"receive_thread_failed", "不能创建接收线程!", "Cannot start the receive thread."},

    // File chooser filters, in their "name|pattern|" form.
    {"filter_hex_first", "HEX文件(*.hex)|*.hex|BIN文件(*.bin)|*.bin|所有文件(*.*)|*.*|",
     "HEX files (*.hex)|*.hex|BIN files (*.bin)|*.bin|All files (*.*)|*.*|"},
    {"filter_bin_first", "BIN文件(*.bin)|*.bin|HEX文件(*.hex)|*.hex|所有文件(*.*)|*.*|",
     "BIN files (*.bin)|*.bin|HEX files (*.hex)|*.hex|All files (*.*)|*.*|"},

    // Dialog captions. The dialog keeps its layout in either language, so the English
    // captions are as short as the rectangles drawn for the Chinese ones.
    {"title_about", "关于 MerivanePROM开发工具", "About MerivanePROM Development Tool"},
    {"caption_exit", "退出", "Exit"},
    {"caption_chip", "芯片选型:", "Chip:"},
    {"caption_online_program", "在线烧录", "Program online"},
    {"caption_chip_group", "MCU型号选择", "Chip model"},
    {"caption_file_group", "文件设置", "Image files"},
    {"caption_load_image", "固件数据载入", "Load file"},
    {"caption_count_group", "烧录次数(10进制)", "Count (decimal)"},
    {"caption_count_enable", "烧录次数(最大值9999999)", "Limit (max 9999999)"},
    {"caption_rolling_group", "滚码设置(16进制)", "Rolling code (hex)"},
    {"caption_rolling_enable", "滚码使能(00000000)", "Enable (00000000)"},
    {"caption_rolling_start", "初值:", "Start:"},
    {"caption_rolling_step", "步长:", "Step:"},
    {"caption_offline_update", "更新离线数据", "Update offline data"},
    {"caption_read_checksum", "读校验和", "Read checksum"},
    {"caption_read_rolling_code", "读滚码", "Read rolling code"},
    {"caption_checksum_label", "校验和:0", "Checksum: 0"},
    {"caption_clear_window", "清除窗口", "Clear log"},
    {"caption_info_group", "信息视窗", "Information"},
    {"caption_firmware_upgrade", "Qarvel Pro固件升级", "Qarvel Pro upgrade"},
    {"caption_erase", "擦除", "Erase"},
    {"caption_blank_check", "查空", "Blank check"},
    {"caption_auto_offline", "自动离线烧录使能", "Auto offline programming"},
    {"caption_source_mcu", "MCU固件", "MCU file"},
    {"caption_source_pair", "BOOT文件  APP文件", "BOOT file  APP file"},
    {"caption_mode_normal", "普通下载", "Normal"},
    {"caption_mode_iap", "IAP升级", "IAP"},
    {"caption_auto_group", "自动烧录", "Automatic programming"},
    {"caption_pair_boot", "boot文件：", "BOOT file:"},
    {"caption_pair_app", "APP文件：", "APP file:"},
    {"caption_pair_load", "载入", "Load"},
    {"caption_ok", "确定", "OK"},
    {"caption_cancel", "取消", "Cancel"},

    // The reason behind "文件出错！！！" for a file over the size limit, as a log line.
    {"image_file_too_large", "文件大小超过{}字节，无法载入！",
     "The file is larger than {} bytes and cannot be loaded."},
    {"image_over_capacity", "镜像大小超过{}字节，无法载入！",
     "The image is larger than {} bytes and cannot be loaded."},
};

constexpr std::string_view kValue = "{}";

// A whole text is looked up before the composed ones, so that a caption such as
// "校验和:0" keeps its own entry even where a composed text could take it.
bool IsComposed(const TextEntry& entry) {
  return entry.zh.find(kValue) != std::string_view::npos;
}

std::string_view WithoutLineEnds(std::string_view text) {
  while (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") text.remove_suffix(2);
  return text;
}

// Whether text is pattern with its "{}" filled in; the values go to values, in order.
// A value may be empty; where a literal part could be found at several places, the first
// one ends the value before it.
bool Match(std::string_view pattern, std::string_view text, std::vector<std::string_view>* values) {
  values->clear();
  size_t hole = pattern.find(kValue);
  if (hole == std::string_view::npos) return pattern == text;
  if (text.substr(0, hole) != pattern.substr(0, hole)) return false;
  size_t at = hole;
  pattern.remove_prefix(hole + kValue.size());
  while (true) {
    hole = pattern.find(kValue);
    if (hole == std::string_view::npos) {
      if (text.size() - at < pattern.size() || !text.ends_with(pattern)) return false;
      values->push_back(text.substr(at, text.size() - pattern.size() - at));
      return true;
    }
    const std::string_view literal = pattern.substr(0, hole);
    const size_t found = text.find(literal, at);
    if (found == std::string_view::npos) return false;
    values->push_back(text.substr(at, found - at));
    at = found + literal.size();
    pattern.remove_prefix(hole + kValue.size());
  }
}

std::string Fill(std::string_view pattern, const std::vector<std::string_view>& values) {
  std::string text;
  size_t next = 0;
  for (size_t hole; (hole = pattern.find(kValue)) != std::string_view::npos;) {
    text += pattern.substr(0, hole);
    if (next < values.size()) text += values[next++];
    pattern.remove_prefix(hole + kValue.size());
  }
  return text += pattern;
}

}  // namespace

Language CurrentLanguage() {
  return g_language.load(std::memory_order_relaxed);
}

void SetLanguage(Language language) {
  g_language.store(language, std::memory_order_relaxed);
}

Language LanguageFromLocale(const char* language, const char* lcAll, const char* lcMessages,
                            const char* lang) {
  const char* const variables[] = {language, lcAll, lcMessages, lang};
  for (const char* variable : variables) {
    std::string_view value = variable == nullptr ? std::string_view() : variable;
    if (variable == language) {
      // A list such as "en_GB:en": its first entry that names something.
      while (value.starts_with(':')) value.remove_prefix(1);
      value = value.substr(0, value.find(':'));
    }
    if (value.empty()) continue;
    return value.starts_with("en") ? Language::kEnglish : Language::kChinese;
  }
  return Language::kChinese;
}

Language LanguageFromUiLanguageId(unsigned languageId) {
  constexpr unsigned kPrimaryMask = 0x3FF, kEnglish = 0x09;  // PRIMARYLANGID, LANG_ENGLISH
  return (languageId & kPrimaryMask) == kEnglish ? Language::kEnglish : Language::kChinese;
}

std::optional<Language> ParseLanguageName(std::string_view name) {
  if (name == "zh") return Language::kChinese;
  if (name == "en") return Language::kEnglish;
  return std::nullopt;
}

std::span<const TextEntry> TextCatalogue() {
  return kTexts;
}

TranslatedText TranslateSystemText(std::string_view zh, Language language) {
  const std::string_view body = WithoutLineEnds(zh);
  std::vector<std::string_view> values;
  for (const bool composed : {false, true}) {
    for (const TextEntry& entry : kTexts) {
      if (IsComposed(entry) != composed || !Match(WithoutLineEnds(entry.zh), body, &values))
        continue;
      if (language == Language::kChinese) return {entry.id, std::string(zh)};
      return {entry.id, Fill(entry.en, values).append(zh.substr(body.size()))};
    }
  }
  return {{}, std::string(zh)};
}

TranslatedText TranslateSystemText(std::string_view zh) {
  return TranslateSystemText(zh, CurrentLanguage());
}

std::string ShownText(std::string_view zh) {
  if (CurrentLanguage() == Language::kChinese) return std::string(zh);
  return TranslateSystemText(zh, Language::kEnglish).text;
}

std::string_view MessageIdOf(std::string_view shown) {
  const std::string_view body = WithoutLineEnds(shown);
  std::vector<std::string_view> values;
  for (const bool composed : {false, true}) {
    for (const TextEntry& entry : kTexts) {
      if (IsComposed(entry) != composed) continue;
      if (Match(WithoutLineEnds(entry.zh), body, &values) || Match(entry.en, body, &values))
        return entry.id;
    }
  }
  return {};
}

std::string_view MessageIdOfLogLine(std::string_view line) {
  // "%Y-%m-%d %H:%M:%S": digits with separators at fixed places.
  constexpr std::string_view kStampShape = "0000-00-00 00:00:00";
  bool stamped = line.size() >= kStampShape.size();
  for (size_t i = 0; stamped && i < kStampShape.size(); ++i) {
    const char c = line[i];
    stamped = kStampShape[i] == '0' ? (c >= '0' && c <= '9') : c == kStampShape[i];
  }
  if (!stamped) return MessageIdOf(line);
  const std::string_view text = line.substr(kStampShape.size());
  const std::string_view id = MessageIdOf(text);
  // English lines have a space behind the stamp (a text may begin with spaces itself).
  if (id.empty() && text.starts_with(' ')) return MessageIdOf(text.substr(1));
  return id;
}
