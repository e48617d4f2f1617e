/*
 * Holds the window's own wording in Chinese and English and picks the column at each lookup from
 * CurrentLanguage(). Messages sit in a table that UiTextShown indexes directly by key, which works
 * because a compile-time check ties row positions to key values. Tool tips sit in a second table
 * that ToolTipShown searches by control id. Both lookups return string literals, so callers own
 * nothing and the pointers stay valid for the whole run. A text with numbered placeholders goes
 * through FillPlaceholders afterwards, which builds a new string.
 */
#include "window/window_texts.h"

#include "core/resource_ids.h"
#include "core/texts.h"

namespace {

// Both columns of a row need the same set of %1..%9 placeholders, because FillPlaceholders is
// given the values without knowing which language was picked. The numbers name the values, so a
// translation may put them in a different order.
struct TextRow {
  UiText id;
  const char* zh;
  const char* en;
};

// One row per key, in key order (checked at compile time below).
constexpr TextRow kTexts[] = {
    {UiText::kCloseQuestion, "操作正在进行。现在退出会中断它。\n确定要退出吗？",
     "An operation is running. Quitting now interrupts it.\nQuit anyway?"},
    {UiText::kCloseQuestionUpgrade,
     "烧录器固件升级正在进行。现在退出会中断升级，可能导致烧录器无法使用。\n确定要退出吗？",
     "The programmer firmware upgrade is running. Quitting now interrupts it and may leave the "
     "programmer unusable.\nQuit anyway?"},
    {UiText::kCloseExit, "退出", "Quit"},
    {UiText::kCloseContinue, "继续操作", "Keep running"},

    {UiText::kStatusAbsent, "烧录器：未连接（命令将等待应答直至超时）",
     "Programmer: not attached (commands will wait for a reply until they time out)"},
    {UiText::kStatusConnecting, "烧录器：已发现 %1，正在连接…",
     "Programmer: found %1, connecting…"},
    {UiText::kStatusConnected, "烧录器：已连接 %1", "Programmer: connected %1"},
    {UiText::kStatusConnectedSerial, "烧录器：已连接 %1，序列号 %2",
     "Programmer: connected %1, serial %2"},
    {UiText::kStatusSimulated, "烧录器：虚拟烧录器（模拟）",
     "Programmer: virtual programmer (simulated)"},
    {UiText::kStatusInUse, "烧录器：%1 正被其他程序使用",
     "Programmer: %1 is in use by another program"},
    {UiText::kStatusNoPermission, "烧录器：无权限打开 %1，请安装 udev 规则",
     "Programmer: no permission to open %1; install the udev rule"},
    {UiText::kStatusNoPermissionHelp,
     "安装 udev 规则后重新插入烧录器：\n"
     "qarvel udev-rules | sudo tee /etc/udev/rules.d/70-qarvel-programmer.rules\n"
     "sudo udevadm control --reload && sudo udevadm trigger",
     "Install the udev rule, then plug the programmer in again:\nqarvel udev-rules | sudo tee "
     "/etc/udev/rules.d/70-qarvel-programmer.rules\nsudo udevadm control --reload && sudo udevadm "
     "trigger"},
    {UiText::kStatusCannotOpen, "烧录器：无法打开 %1（%2）", "Programmer: cannot open %1 (%2)"},
    {UiText::kStatusTheProgrammer, "烧录器", "the programmer"},
    {UiText::kStatusNoSuchDevice, "烧录器：%1 不存在或不是烧录器（检查 --device）",
     "Programmer: %1 does not exist or is not a programmer (check --device)"},

    {UiText::kChooseAnyFile, "打开", "Open"},
    {UiText::kChooseChipFirmware, "选择MCU固件文件", "Choose the MCU firmware file"},
    {UiText::kChooseBootFile, "选择BOOT文件", "Choose the BOOT file"},
    {UiText::kChooseAppFile, "选择APP文件", "Choose the APP file"},
    {UiText::kChooseProgrammerFirmware, "选择烧录器固件升级文件",
     "Choose the programmer firmware file"},

    {UiText::kUpgradeFileLine, "文件：%1\n固件数据：%2 字节", "File: %1\nFirmware data: %2 bytes"},

    {UiText::kDropWhich, "把 %1 作为BOOT文件还是APP文件载入？",
     "Load %1 as the BOOT file or the APP file?"},
    {UiText::kDropBoot, "BOOT文件", "BOOT file"},
    {UiText::kDropApp, "APP文件", "APP file"},
    {UiText::kDropCancel, "取消", "Cancel"},
    {UiText::kDropOneFile, "请一次只拖入一个文件。", "Drop one file at a time."},

    {UiText::kSaveLogAs, "日志另存为…", "Save log as…"},
    {UiText::kSaveLogTitle, "保存日志", "Save log"},
    {UiText::kSaveLogFilter, "文本文件(*.txt)", "Text files (*.txt)"},
    {UiText::kSaveLogFailed, "无法写入日志文件 %1：%2", "Cannot write the log file %1: %2"},
    {UiText::kMenuCopy, "复制", "Copy"},
    {UiText::kMenuSelectAll, "全选", "Select all"},
    {UiText::kLedgerOverlap,
     "滚码 %1 与已占用的范围重叠（%2）。\n仍要更新离线数据吗？同一滚码会发给两颗芯片。",
     "The rolling codes %1 overlap a range already taken (%2).\nUpdate the offline data "
     "anyway? Two chips would get the same code."},
    {UiText::kLedgerNoEnd, "未设定烧录次数，滚码 %1 没有终点。\n仍要更新离线数据吗？",
     "No programming count is set: the rolling codes %1 have no end.\nUpdate the offline "
     "data anyway?"},
    {UiText::kLedgerZeroStep, "滚码步长为0：每颗芯片得到同一滚码 %1。\n仍要更新离线数据吗？",
     "The rolling-code step is 0: every chip gets the same code %1.\nUpdate the offline data "
     "anyway?"},
    {UiText::kLedgerWraps, "滚码 %1 超过FFFFFFFF后会回到0。\n仍要更新离线数据吗？",
     "The rolling codes %1 go past FFFFFFFF and wrap to 0.\nUpdate the offline data anyway?"},
    {UiText::kLedgerYes, "仍要更新", "Update anyway"},
    {UiText::kLedgerNo, "不更新", "Do not update"},
    {UiText::kLedgerFailed, "生产记录库 %1 不可用：%2\n离线数据未更新。",
     "The production ledger %1 cannot be used: %2\nThe offline data was not updated."},
    {UiText::kLedgerRecordFailed, "生产记录库 %1 未能记录这次离线数据更新：%2",
     "The production ledger %1 could not record this offline data update: %2"},
};

// Walks the rows with a running index and compares it with each key's numeric value, so a swapped,
// repeated or skipped key fails at the first row that is out of step. If the row for key 3 were
// left out, the row with key 4 would be met at i = 3 and the result would be false.
constexpr bool InKeyOrder() {
  int i = 0;
  for (const TextRow& row : kTexts) {
    if (static_cast<int>(row.id) != i++) return false;
  }
  // The loop alone would accept a table that stops early, as its rows would still be in step.
  // Comparing the number of rows with kCount catches keys missing at the end; this needs kCount to
  // stay the last enumerator.
  return i == static_cast<int>(UiText::kCount);
}
// UiTextShown relies on this for its indexing: a key added without its row, or a row put in the
// wrong place, stops the build instead of showing another key's text.
static_assert(InKeyOrder(), "one row per UiText, in key order");

// The row carries its control id and is found by it, so the order of the tool tips does not matter
// and a control may have no row.
struct ToolTipRow {
  int id;
  const char* zh;
  const char* en;
};

// The column of the window's language.
const char* InWindowLanguage(const char* zh, const char* en) {
  // Every language other than English gets the Chinese column. The language is read on each call,
  // so a text fetched earlier keeps the language it was fetched in.
  return CurrentLanguage() == Language::kEnglish ? en : zh;
}

// Limits and block sizes quoted here, such as 9999999 or 256 and 64 bytes, are plain wording. When
// such a value changes in the program, both columns must be edited by hand.
constexpr ToolTipRow kToolTips[] = {
    {rid::kChipList, "要烧录的MCU型号；命令开始时读取",
     "The MCU model to program; read when a command starts"},
    {rid::kModeNormal, "普通下载：每块256字节", "Normal download: 256-byte blocks"},
    {rid::kModeIap, "IAP升级：每块64字节；查空、擦除、读校验和、读滚码不可用",
     "IAP download: 64-byte blocks; blank check, erase, read checksum and read rolling code are "
     "not available"},
    {rid::kAutoOffline, "更新离线数据时一并写入“自动离线烧录”标志",
     "Also write the automatic offline programming flag when updating the offline data"},
    {rid::kCountEnable, "更新离线数据时写入烧录次数上限",
     "Write the programming count limit when updating the offline data"},
    {rid::kCountEdit, "最多烧录次数，10进制，最大9999999",
     "Programming count limit, decimal, at most 9999999"},
    {rid::kRollingEnable, "更新离线数据时写入滚码的初值和步长",
     "Write the rolling code start value and step when updating the offline data"},
    {rid::kRollingStartEdit, "滚码初值，8位16进制数", "Rolling code start value, 8 hex digits"},
    {rid::kRollingStepEdit, "滚码步长，8位16进制数", "Rolling code step, 8 hex digits"},
    {rid::kBlankCheck, "检查芯片是否为空片", "Check whether the chip is blank"},
    {rid::kErase, "擦除芯片", "Erase the chip"},
    {rid::kOnlineProgram, "把载入的固件发送给烧录器并立即烧录到芯片",
     "Send the loaded image to the programmer and program the chip now"},
    {rid::kOfflineUpdate, "把固件、烧录次数和滚码设置存入烧录器，供脱机烧录",
     "Store the image, the count and the rolling code in the programmer for programming without "
     "the PC"},
    {rid::kReadChecksum, "读取芯片中程序的校验和", "Read the checksum of the program in the chip"},
    {rid::kReadRollingCode, "读取芯片中的滚码值", "Read the rolling code from the chip"},
    {rid::kCancel, "退出程序", "Quit the program"},
    {rid::kSourceMcu, "烧录一个MCU固件文件", "Program one MCU firmware file"},
    {rid::kLoadFirmware, "选择并载入MCU固件文件（HEX或BIN）；也可把文件拖到窗口上",
     "Choose and load the MCU firmware file (HEX or BIN); you can also drop a file on the window"},
    {rid::kFirmwarePath, "已载入的MCU固件文件", "The MCU firmware file loaded"},
    {rid::kSourcePair, "烧录由BOOT文件和APP文件合成的固件（仅普通下载）",
     "Program an image composed of a BOOT file and an APP file (normal download only)"},
    {rid::kLoadPair, "选择BOOT文件和APP文件并合成固件；也可把文件拖到此区域",
     "Choose a BOOT file and an APP file and compose the image; you can also drop a file on this "
     "row"},
    {rid::kBootPath, "已载入的BOOT文件", "The BOOT file loaded"},
    {rid::kAppPath, "已载入的APP文件", "The APP file loaded"},
    {rid::kFirmwareUpgrade, "升级烧录器自身的固件（BIN或HEX）",
     "Upgrade the programmer's own firmware (BIN or HEX)"},
    {rid::kInfoWindow, "操作记录；右键菜单可复制或另存为文件",
     "The operation log; its context menu can copy it or save it as a file"},
    {rid::kClearWindow, "清空信息窗口和进度", "Clear the information window and the progress"},
};

}  // namespace

const char* UiTextShown(UiText id) {
  const int i = static_cast<int>(id);
  // kCount is itself a UiText value but has no row, hence >= and not >. A key outside the table
  // yields an empty string, so the result is never null.
  if (i < 0 || i >= static_cast<int>(UiText::kCount)) return "";
  return InWindowLanguage(kTexts[i].zh, kTexts[i].en);
}

// Linear search; were an id listed twice, the first row would win.
const char* ToolTipShown(int controlId) {
  for (const ToolTipRow& row : kToolTips) {
    if (row.id == controlId) return InWindowLanguage(row.zh, row.en);
  }
  // Null means that the control has no tool tip, unlike UiTextShown, which answers with an empty
  // string. A caller must test for it before making a std::string of the result.
  return nullptr;
}

// Replaces %1 to %9 with the values in order, in a single pass: "File: %1\nFirmware data: %2
// bytes" with "a.hex" and "4096" gives "File: a.hex\nFirmware data: 4096 bytes". Inserted values
// are not scanned again, so a file name containing "%2" comes out unchanged. The values need to
// live only for the call, as the result is a copy.
std::string FillPlaceholders(std::string_view text,
                             std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The length test comes before the look at the next character, so a '%' at the very end is
    // copied as it is. Only one digit is read: "%10" is the first value followed by "0". There is
    // no escape, so "%%1" gives a '%' and then the first value.
    if (c == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      const size_t n = static_cast<size_t>(text[i + 1] - '1');
      // A placeholder with no matching value stays visible in the result: with two values, "%3" is
      // copied as written. The same value may be used more than once.
      if (n < values.size()) {
        out += *(values.begin() + n);
        // Steps onto the digit; the loop's own increment then moves past it, so the digit is not
        // copied after the value.
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}
