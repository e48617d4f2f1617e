// The dialog templates of the program (About 100, main 102, BOOT/APP pair 156) and its
// string table. Rectangles are in dialog units, controls in tab and drawing order.
#include <array>

#include "core/resource_ids.h"
#include "ui/dialog_template.h"

// Holds the layout of three dialogs and one string as constant tables, with two lookup functions
// as the way in. The control arrays come first because each dialog entry names its array, together
// with its title, size, font and style. A caller passes a resource id, the matching table is
// scanned from the front, and a pointer to constant data or null comes back. Nothing here changes
// at run time, so the lookups need no setup and no locking.
extern const char kChineseDialogFace[] = "宋体";

namespace {

using K = ControlKind;
// Shared by icons, labels and group boxes that carry no id of their own. Several entries of one
// dialog can have it, so it can't be used to pick out a single control.
constexpr int kNone = kNoControlId;
// Auto-scroll lets the text run past the visible width, which matters for file paths in fields
// about 98 units wide.
constexpr uint32_t kEditLine = cs::kBorder | cs::kAutoHScroll;

// The element type and count are deduced from the entries, so adding a control needs no size
// change, but each entry must spell out ControlTemplate.
constexpr std::array kAboutControls{
    ControlTemplate{kNone, K::kIcon, "", 14, 14, 18, 20, 0},
    ControlTemplate{kNone, K::kStatic, "Merivane, Version 1.0", 42, 14, 114, 8, cs::kNoPrefix},
    ControlTemplate{kNone, K::kStatic, "Copyright (C) 2022", 42, 26, 114, 8, 0},
    ControlTemplate{rid::kOk, K::kDefPushButton, "OK", 113, 41, 50, 14, 0},
};

// The four numbers are x, y, width and height. The left button column steps by 24 with a height of
// 20, leaving gaps of 4: y runs 199, 223, 247, 271, 295, 319, 343. Entry order differs from screen
// order: the exit button is listed first yet sits lowest, so moving an entry changes the tab order
// and not its position. Group boxes are plain siblings that surround controls by coordinates
// alone; shifting one means shifting its contents too. The two mode check boxes are independent
// here, so the template itself does not make them exclusive.
constexpr std::array kMainControls{
    ControlTemplate{rid::kCancel, K::kDefPushButton, "退出", 27, 343, 87, 20, 0},
    ControlTemplate{1033, K::kStatic, "芯片选型:", 19, 31, 36, 8, 0},
    ControlTemplate{rid::kChipList, K::kComboBox, "", 54, 30, 78, 48,
                    cs::kDropDownList | cs::kVScroll},
    ControlTemplate{rid::kInfoWindow, K::kEdit, "", 145, 123, 273, 199,
                    cs::kMultiline | cs::kReadOnly | cs::kBorder | cs::kVScroll | cs::kHScroll},
    ControlTemplate{rid::kOnlineProgram, K::kPushButton, "在线烧录", 27, 247, 87, 20, 0},
    ControlTemplate{1032, K::kGroupBox, "MCU型号选择", 12, 15, 125, 51, 0},
    ControlTemplate{1034, K::kGroupBox, "文件设置", 141, 15, 210, 94, 0},
    ControlTemplate{rid::kFirmwarePath, K::kEdit, "", 244, 29, 98, 16, kEditLine},
    ControlTemplate{rid::kLoadFirmware, K::kPushButton, "固件数据载入", 191, 31, 48, 14, 0},
    ControlTemplate{1037, K::kGroupBox, "烧录次数(10进制)", 13, 101, 124, 38, 0},
    ControlTemplate{rid::kCountEnable, K::kAutoCheckBox, "烧录次数(最大值9999999)", 17, 110, 104,
                    10, 0},
    ControlTemplate{rid::kCountEdit, K::kEdit, "", 17, 120, 99, 14, kEditLine},
    ControlTemplate{1040, K::kGroupBox, "滚码设置(16进制)", 14, 142, 123, 56, 0},
    ControlTemplate{rid::kRollingEnable, K::kAutoCheckBox, "滚码使能(00000000)", 17, 152, 86, 10,
                    0},
    ControlTemplate{1043, K::kStatic, "初值:", 16, 166, 20, 8, 0},
    ControlTemplate{rid::kRollingStartEdit, K::kEdit, "", 36, 164, 76, 14, kEditLine},
    ControlTemplate{1045, K::kStatic, "步长:", 16, 184, 20, 8, 0},
    ControlTemplate{rid::kRollingStepEdit, K::kEdit, "", 36, 180, 76, 14, kEditLine},
    ControlTemplate{rid::kOfflineUpdate, K::kPushButton, "更新离线数据", 27, 271, 87, 20, 0},
    ControlTemplate{rid::kReadChecksum, K::kPushButton, "读校验和", 27, 295, 87, 20, 0},
    ControlTemplate{rid::kReadRollingCode, K::kPushButton, "读滚码", 27, 319, 87, 20, 0},
    ControlTemplate{rid::kProgress, K::kProgressBar, "", 141, 348, 262, 14, cs::kBorder},
    ControlTemplate{rid::kPercentLabel, K::kStatic, "0%", 406, 351, 18, 9, 0},
    ControlTemplate{rid::kChecksumLabel, K::kStatic, "校验和:0", 350, 326, 62, 16,
                    cs::kBorder | cs::kCenterImage},
    ControlTemplate{rid::kClearWindow, K::kPushButton, "清除窗口", 146, 326, 50, 17, 0},
    ControlTemplate{kNone, K::kGroupBox, "信息视窗", 141, 115, 282, 230, 0},
    ControlTemplate{rid::kFirmwareUpgrade, K::kPushButton, "Qarvel Pro固件升级", 355, 20, 73, 83,
                    0},
    ControlTemplate{rid::kErase, K::kPushButton, "擦除", 27, 223, 87, 20, 0},
    ControlTemplate{rid::kBlankCheck, K::kPushButton, "查空", 27, 199, 87, 20, 0},
    ControlTemplate{rid::kAutoOffline, K::kAutoCheckBox, "自动离线烧录使能", 18, 74, 120, 19,
                    cs::kMultiline},
    ControlTemplate{rid::kSourceMcu, K::kAutoCheckBox, "MCU固件", 147, 34, 43, 10, 0},
    ControlTemplate{rid::kSourcePair, K::kAutoCheckBox, "BOOT文件  APP文件", 146, 66, 44, 23,
                    cs::kMultiline},
    ControlTemplate{rid::kLoadPair, K::kPushButton, "固件数据载入", 190, 63, 50, 31, 0},
    ControlTemplate{rid::kBootPath, K::kEdit, "", 246, 61, 97, 16, kEditLine},
    ControlTemplate{rid::kModeNormal, K::kAutoCheckBox, "普通下载", 19, 50, 46, 10, 0},
    ControlTemplate{rid::kModeIap, K::kAutoCheckBox, "IAP升级", 78, 50, 43, 10, 0},
    ControlTemplate{kNone, K::kGroupBox, "", 143, 48, 202, 56, 0},
    ControlTemplate{kNone, K::kGroupBox, "", 142, 23, 203, 28, 0},
    ControlTemplate{rid::kAppPath, K::kEdit, "", 246, 81, 97, 16, kEditLine},
    ControlTemplate{kNone, K::kGroupBox, "自动烧录", 13, 65, 124, 31, 0},
};

// The kOk and kCancel ids also appear in other dialogs, so a control id is only meaningful
// together with its dialog. The default button is kOk here, but kCancel in the main dialog.
constexpr std::array kPairControls{
    ControlTemplate{kNone, K::kStatic, "boot文件：", 25, 26, 40, 8, 0},
    ControlTemplate{rid::kPairBootLoad, K::kPushButton, "载入", 68, 24, 50, 14, 0},
    ControlTemplate{rid::kPairBootEdit, K::kEdit, "", 126, 25, 93, 14, kEditLine},
    ControlTemplate{kNone, K::kStatic, "APP文件：", 25, 50, 38, 8, 0},
    ControlTemplate{rid::kPairAppLoad, K::kPushButton, "载入", 67, 46, 50, 14, 0},
    ControlTemplate{rid::kPairAppEdit, K::kEdit, "", 127, 47, 93, 14, kEditLine},
    ControlTemplate{rid::kOk, K::kDefPushButton, "确定", 69, 73, 50, 14, 0},
    ControlTemplate{rid::kCancel, K::kPushButton, "取消", 123, 73, 50, 14, 0},
};

// Width and height follow the title, then font face and point size. Dialog units scale with the
// font, so changing a face or size resizes the whole dialog, and equal numbers in the pair dialog
// and the main one need not give equal pixels.
constexpr std::array kDialogs{
    DialogTemplate{rid::kAboutDialog, "关于 MerivanePROM开发工具", 170, 62, kChineseDialogFace, 10,
                   ds::kCaption | ds::kSysMenu | ds::kModalFrame, kAboutControls},
    DialogTemplate{
        rid::kMainDialog, "Qarvel Pro_1.1.1(2022-09-21)", 440, 386, kChineseDialogFace, 10,
        ds::kCaption | ds::kSysMenu | ds::kMinimizeBox | ds::kModalFrame | ds::kSetForeground,
        kMainControls},
    DialogTemplate{rid::kPairDialog, "Dialog", 241, 106, "MS Shell Dlg", 8,
                   ds::kCaption | ds::kSysMenu | ds::kModalFrame, kPairControls},
};

// The text points to a string literal, so an entry owns nothing and needs no cleanup.
struct StringResource {
  int id;
  const char* text;
};
// The ampersand follows the Windows menu convention: it marks the next letter, here A, as the
// access key instead of being shown.
constexpr std::array kStrings{
    StringResource{rid::kAboutMenuString, "&About QuilletPromTool..."},
};

}  // namespace

// The result points into the static table, so it stays valid for the whole run and must not be
// freed. An unknown id gives null, which callers have to check.
const DialogTemplate* FindDialogTemplate(int id) {
  // Iterating by reference is essential: with a copy, the returned address would dangle once the
  // loop ended.
  for (const DialogTemplate& d : kDialogs) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

// Returns the literal itself under the same lifetime rule. If an id were listed twice, the first
// entry would win.
const char* FindStringResource(int id) {
  for (const StringResource& s : kStrings) {
    if (s.id == id) return s.text;
  }
  // Null, unlike an empty string, tells the caller that the id is not in the table; it must not be
  // passed on as text.
  return nullptr;
}
