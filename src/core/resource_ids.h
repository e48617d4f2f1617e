// Resource ids of the dialogs' controls. The logic addresses every control by these ids,
// through DialogSurface; the Qt dialog tags each widget with its id.
#pragma once

namespace rid {
// Dialog templates.
inline constexpr int kAboutDialog = 100;
inline constexpr int kMainDialog = 102;
inline constexpr int kPairDialog = 156;
inline constexpr int kAboutMenuString = 101;

// Common.
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;  // "退出" in the main dialog

// Main dialog 102.
inline constexpr int kChipList = 1000;
inline constexpr int kInfoWindow = 1001;
inline constexpr int kProgress = 1017;
inline constexpr int kFirmwarePath = 1023;
inline constexpr int kReadRollingCode = 1030;
inline constexpr int kOnlineProgram = 1031;
inline constexpr int kLoadFirmware = 1036;
inline constexpr int kCountEnable = 1038;
inline constexpr int kCountEdit = 1039;
inline constexpr int kRollingEnable = 1041;
inline constexpr int kRollingStartEdit = 1044;
inline constexpr int kRollingStepEdit = 1046;
inline constexpr int kOfflineUpdate = 1047;
inline constexpr int kReadChecksum = 1048;
inline constexpr int kPercentLabel = 1049;
inline constexpr int kChecksumLabel = 1050;
inline constexpr int kClearWindow = 1051;
inline constexpr int kAutoOffline = 1052;
inline constexpr int kSourceMcu = 1053;
inline constexpr int kFirmwareUpgrade = 1057;
inline constexpr int kErase = 1058;
inline constexpr int kBlankCheck = 1059;
inline constexpr int kBootPath = 1060;
inline constexpr int kSourcePair = 1061;
inline constexpr int kLoadPair = 1062;
inline constexpr int kModeNormal = 1063;
inline constexpr int kModeIap = 1064;
inline constexpr int kAppPath = 1067;

// Pair dialog 156 (its edit 1023 is the dialog's own, not the main dialog's).
inline constexpr int kPairBootLoad = 1065;
inline constexpr int kPairAppLoad = 1066;
inline constexpr int kPairBootEdit = 1023;
inline constexpr int kPairAppEdit = 1060;
}  // namespace rid
