// The Qt window's own texts: questions, the connection status, chooser titles, tooltips.
// They are kept in one table each, by key, so that a second language is one more column.
#pragma once

#include <QString>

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

// The text in the window's language. Placeholders %1, %2 are filled with QString::arg.
QString Tr(UiText id);

// The tooltip of a main-dialog control, empty for none.
QString ToolTipFor(int controlId);
