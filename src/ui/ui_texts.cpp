#include "ui/ui_texts.h"

#include <array>

#include "core/resource_ids.h"

namespace {

struct TextRow {
  UiText id;
  const char* zh;
};

// One row per key, in key order (checked at compile time below).
constexpr TextRow kTexts[] = {
    {UiText::kCloseQuestion, "操作正在进行。现在退出会中断它。\n确定要退出吗？"},
    {UiText::kCloseQuestionUpgrade,
     "烧录器固件升级正在进行。现在退出会中断升级，可能导致烧录器无法使用。\n确定要退出吗？"},
    {UiText::kCloseExit, "退出"},
    {UiText::kCloseContinue, "继续操作"},

    {UiText::kStatusAbsent, "编程器：未连接（命令将等待应答直至超时）"},
    {UiText::kStatusConnecting, "编程器：已发现 %1，正在连接…"},
    {UiText::kStatusConnected, "编程器：已连接 %1"},
    {UiText::kStatusConnectedSerial, "编程器：已连接 %1，序列号 %2"},
    {UiText::kStatusSimulated, "编程器：虚拟编程器（模拟）"},
    {UiText::kStatusInUse, "编程器：%1 正被其他程序使用"},
    {UiText::kStatusNoPermission, "编程器：无权限打开 %1，请安装 udev 规则"},
    {UiText::kStatusNoPermissionHelp,
     "安装 udev 规则后重新插入编程器：\n"
     "qarvel udev-rules | sudo tee /etc/udev/rules.d/70-qarvel-programmer.rules\n"
     "sudo udevadm control --reload && sudo udevadm trigger"},
    {UiText::kStatusCannotOpen, "编程器：无法打开 %1（%2）"},
    {UiText::kStatusTheProgrammer, "编程器"},

    {UiText::kChooseAnyFile, "打开"},
    {UiText::kChooseChipFirmware, "选择MCU固件文件"},
    {UiText::kChooseBootFile, "选择BOOT文件"},
    {UiText::kChooseAppFile, "选择APP文件"},
    {UiText::kChooseProgrammerFirmware, "选择烧录器固件升级文件"},

    {UiText::kUpgradeFileLine, "文件：%1\n固件数据：%2 字节"},

    {UiText::kDropWhich, "把 %1 作为BOOT文件还是APP文件载入？"},
    {UiText::kDropBoot, "BOOT文件"},
    {UiText::kDropApp, "APP文件"},
    {UiText::kDropCancel, "取消"},
    {UiText::kDropOneFile, "请一次只拖入一个文件。"},

    {UiText::kSaveLogAs, "日志另存为…"},
    {UiText::kSaveLogTitle, "保存日志"},
    {UiText::kSaveLogFilter, "文本文件(*.txt)"},
    {UiText::kSaveLogFailed, "无法写入日志文件 %1：%2"},
};

constexpr bool InKeyOrder() {
  int i = 0;
  for (const TextRow& row : kTexts) {
    if (static_cast<int>(row.id) != i++) return false;
  }
  return i == static_cast<int>(UiText::kCount);
}
static_assert(InKeyOrder(), "one row per UiText, in key order");

struct ToolTipRow {
  int id;
  const char* zh;
};

constexpr ToolTipRow kToolTips[] = {
    {rid::kChipList, "要烧录的MCU型号；命令开始时读取"},
    {rid::kModeNormal, "普通下载：每块256字节"},
    {rid::kModeIap, "IAP升级：每块64字节；查空、擦除、读校验和、读滚码不可用"},
    {rid::kAutoOffline, "更新离线数据时一并写入“自动离线烧录”标志"},
    {rid::kCountEnable, "更新离线数据时写入烧录次数上限"},
    {rid::kCountEdit, "最多烧录次数，10进制，最大9999999"},
    {rid::kRollingEnable, "更新离线数据时写入滚码的初值和步长"},
    {rid::kRollingStartEdit, "滚码初值，8位16进制数"},
    {rid::kRollingStepEdit, "滚码步长，8位16进制数"},
    {rid::kBlankCheck, "检查芯片是否为空片"},
    {rid::kErase, "擦除芯片"},
    {rid::kOnlineProgram, "把载入的固件发送给烧录器并立即烧录到芯片"},
    {rid::kOfflineUpdate, "把固件、烧录次数和滚码设置存入烧录器，供脱机烧录"},
    {rid::kReadChecksum, "读取芯片中程序的校验和"},
    {rid::kReadRollingCode, "读取芯片中的滚码值"},
    {rid::kCancel, "退出程序"},
    {rid::kSourceMcu, "烧录一个MCU固件文件"},
    {rid::kLoadFirmware, "选择并载入MCU固件文件（HEX或BIN）；也可把文件拖到窗口上"},
    {rid::kFirmwarePath, "已载入的MCU固件文件"},
    {rid::kSourcePair, "烧录由BOOT文件和APP文件合成的固件（仅普通下载）"},
    {rid::kLoadPair, "选择BOOT文件和APP文件并合成固件；也可把文件拖到此区域"},
    {rid::kBootPath, "已载入的BOOT文件"},
    {rid::kAppPath, "已载入的APP文件"},
    {rid::kFirmwareUpgrade, "升级烧录器自身的固件（BIN或HEX）"},
    {rid::kInfoWindow, "操作记录；右键菜单可复制或另存为文件"},
    {rid::kClearWindow, "清空信息窗口和进度"},
};

}  // namespace

QString Tr(UiText id) {
  const int i = static_cast<int>(id);
  if (i < 0 || i >= static_cast<int>(UiText::kCount)) return {};
  return QString::fromUtf8(kTexts[i].zh);
}

QString ToolTipFor(int controlId) {
  for (const ToolTipRow& row : kToolTips) {
    if (row.id == controlId) return QString::fromUtf8(row.zh);
  }
  return {};
}
