// The window's own texts (questions, the connection status, chooser titles, tooltips), for
// both toolkits: kept in one table each, by key, so that a second language is one more
// column. UTF-8, no toolkit; placeholders are filled in one pass (FillPlaceholders).
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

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
  kStatusNoSuchDevice,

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
  kMenuCopy,
  kMenuSelectAll,

  kLedgerOverlap,
  kLedgerNoEnd,
  kLedgerZeroStep,
  kLedgerWraps,
  kLedgerYes,
  kLedgerNo,
  kLedgerFailed,
  kLedgerRecordFailed,

  kCount
};

// The documented question before a programmer firmware upgrade; both dialogs follow it
// with the file that would be sent (kUpgradeFileLine).
inline constexpr char kUpgradeQuestion[] = "请确认是否要进行烧录器固件升级！！！";

// The text in the window's language (the language set for the process). Placeholders
// %1, %2 are for the caller to fill (FillPlaceholders).
const char* UiTextShown(UiText id);

// The tooltip of a main-dialog control in the window's language, nullptr for none.
const char* ToolTipShown(int controlId);

// text with %1 ... %9 replaced by values[0] ... values[8], in one pass: a value is never
// read again, so a file name holding "%2" stays as it is. A mark without a value, and a '%'
// not followed by a digit, are kept.
std::string FillPlaceholders(std::string_view text, std::initializer_list<std::string_view> values);
