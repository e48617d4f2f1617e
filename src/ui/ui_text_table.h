// The window's own texts (questions, the connection status, chooser titles, tooltips), for
// both front-ends: kept in one table each, by key, so that a second language is one more
// column. No toolkit here: the Qt dialog wraps them as QString (ui_texts.h), the Win32
// dialog converts them itself.
#pragma once

enum class UiText {
  kCloseQuestion,
  kCloseQuestionUpgrade,
  kCloseExit,
  kCloseContinue,

  kStatusAbsent,
  kStatusConnecting,
  kStatusConnected,
  kStatusConnectedSerial,
  kStatusSimulated,
  kStatusInUse,
  kStatusNoPermission,
  kStatusNoPermissionHelp,
  kStatusCannotOpen,
  kStatusTheProgrammer,

  kChooseAnyFile,
  kChooseChipFirmware,
  kChooseBootFile,
  kChooseAppFile,
  kChooseProgrammerFirmware,

  kUpgradeFileLine,

  kDropWhich,
  kDropBoot,
  kDropApp,
  kDropCancel,
  kDropOneFile,

  kSaveLogAs,
  kSaveLogTitle,
  kSaveLogFilter,
  kSaveLogFailed,

  kCount
};

// The documented question before a programmer firmware upgrade; both dialogs follow it
// with the file that would be sent (kUpgradeFileLine).
inline constexpr char kUpgradeQuestion[] = "请确认是否要进行烧录器固件升级！！！";

// The text in the window's language (the language set for the process). Placeholders
// %1, %2 are for the caller to fill.
const char* UiTextShown(UiText id);

// The tooltip of a main-dialog control in the window's language, nullptr for none.
const char* ToolTipShown(int controlId);
