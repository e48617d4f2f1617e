// The system's texts in both languages, by id, and the language they are shown in.
//
// Every text the program shows its operator is one row of one catalogue (texts.cpp): the
// id the code names (Msg), the stable string id scripts key on (`qarvel --json`), the
// documented Chinese text byte for byte ("\r\n" included where the documented form has
// it), and its English. The logic names ids and passes a Message (an id with its values);
// the text is composed in a language only where it leaves the program: the information
// window and the checksum label (core/info_window.h), message boxes, confirmations and
// file filters (each DialogSurface), the window's own texts, and the command line's output.
//
// A catalogue text holds %1 ... %9 for the values composed into it. They are filled in one
// pass: a value is never read again, so a file name holding "%2" stays as it is.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

enum class Language {
  kChinese,
  kEnglish,
};

// The language texts are shown in. Chinese until a front-end sets it at start-up, so that
// tests and tools see the documented texts whatever the locale of the machine.
Language CurrentLanguage();
void SetLanguage(Language language);

// The language the locale variables ask for: LANGUAGE, LC_ALL, LC_MESSAGES and LANG in
// that order (nullptr for an unset one); the first that is set and not empty decides
// (LANGUAGE is a colon-separated list: its first entry). A value starting with "en" gives
// English; anything else, and no value at all ("C", "POSIX", "zh_CN.UTF-8"), Chinese.
Language LanguageFromLocale(const char* language, const char* lcAll, const char* lcMessages,
                            const char* lang);
// The language of a Windows display language id (LANGID): English for the English ones,
// Chinese for every other, as for the locale variables.
Language LanguageFromUiLanguageId(unsigned languageId);
// The same, from this process's environment; on Windows, where the locale variables are
// seldom set, the user's display language decides when none of them is
// (system_language_posix.cpp, system_language_win32.cpp).
Language SystemLanguage();
// The value of --lang: "zh" or "en"; nullopt for anything else.
std::optional<Language> ParseLanguageName(std::string_view name);

// One id per text. Where a documented text has a log-line form and a message-box form
// ending in "\r\n", each form has its own id (…Box) and both share one string id.
enum class Msg : uint16_t {
  // Refusals of the commands.
  kBusy,
  kNoImage,
  kPairNotSelected,
  kPairModelChanged,
  kImageFileType,
  kImageFileError,
  kNoIap,
  kImageTooLarge,
  kBootTooLarge,

  // Programming count and rolling code.
  kCountEmpty,
  kCountTooLarge,
  kCountInvalid,
  kRollingEmpty,
  kRollingTooLong,
  kRollingTooShort,
  kRollingInvalid,

  // Operations: started, done, failed; the values read.
  kOnlineProgramStarted,
  kOnlineProgramOk,
  kOnlineProgramFailed,
  kOnlineProgramFailedBox,
  kOfflineUpdateStarted,
  kOfflineUpdateOk,
  kOfflineUpdateFailed,
  kOfflineUpdateFailedBox,
  kReadChecksumStarted,
  kReadChecksumFailed,
  kReadChecksumFailedBox,
  kChecksum,       // %1: the digits
  kImageChecksum,  // %1: the digits
  kReadRollingCodeStarted,
  kReadRollingCodeFailed,
  kReadRollingCodeFailedBox,
  kRollingCode,  // %1: the digits
  kEraseStarted,
  kEraseOk,
  kEraseFailed,
  kEraseFailedBox,
  kBlankCheckStarted,
  kChipBlank,
  kChipNotBlank,
  kBlankCheckFailed,
  kReplyTimeout,
  kReplyTimeoutDisconnected,
  kProgrammerDisconnected,
  kAnswersOutOfStep,
  kAnswersOutOfStepBox,

  // Programmer firmware upgrade.
  kUpgradeFileType,
  kUpgradeFileError,
  kUpgradeNoFile,
  kUpgradeConfirm,
  kUpgradeStarted,
  kUpgradeOk,
  kUpgradeFailed,

  // Start-up.
  kMonitorThreadFailed,
  kWorkerThreadFailed,
  kReceiveThreadFailed,

  // File chooser filters, in their "name|pattern|" form.
  kFilterHexFirst,
  kFilterBinFirst,

  // The findings of a HEX file (commands/hex_warnings.h): %1 is the line number.
  kHexWarningChecksum,  // %2 the file's checksum, %3 the right one
  kHexWarningBadDigit,  // %2 a field (kHexField…)
  kHexWarningShortRecord,
  kHexWarningOutsideText,
  kHexWarningFoldedSegment,  // %2 kHexExtendedSegment or kHexExtendedLinear, %3 the address
  kHexWarningCountedRecord,  // %2 the record type, %3 what moved (kHexShift, kHexPadding)
  kHexWarningOverlap,        // %2 the line overlapped
  kHexWarningMore,           // %1 how many more
  kHexFieldCount,
  kHexFieldAddress,
  kHexFieldType,
  kHexFieldData,
  kHexFieldChecksum,
  kHexExtendedSegment,
  kHexExtendedLinear,
  kHexShift,    // %1 bytes
  kHexPadding,  // %1 bytes
  kHexListSeparator,

  // Dialog captions, as the templates (res/dialog_templates.cpp) hold them. The dialog keeps
  // its layout in either language, so the English captions are as short as the rectangles
  // drawn for the Chinese ones.
  kTitleAbout,
  kCaptionExit,
  kCaptionChip,
  kCaptionOnlineProgram,
  kCaptionChipGroup,
  kCaptionFileGroup,
  kCaptionLoadImage,
  kCaptionCountGroup,
  kCaptionCountEnable,
  kCaptionRollingGroup,
  kCaptionRollingEnable,
  kCaptionRollingStart,
  kCaptionRollingStep,
  kCaptionOfflineUpdate,
  kCaptionReadChecksum,
  kCaptionReadRollingCode,
  kCaptionChecksumLabel,
  kCaptionClearWindow,
  kCaptionInfoGroup,
  kCaptionFirmwareUpgrade,
  kCaptionErase,
  kCaptionBlankCheck,
  kCaptionAutoOffline,
  kCaptionSourceMcu,
  kCaptionSourcePair,
  kCaptionModeNormal,
  kCaptionModeIap,
  kCaptionAutoGroup,
  kCaptionPairBoot,
  kCaptionPairApp,
  kCaptionPairLoad,
  kCaptionOk,
  kCaptionCancel,

  // The window's own texts (src/window): questions, the connection status, chooser titles.
  kCloseQuestion,
  kCloseQuestionUpgrade,
  kCloseExit,
  kCloseContinue,
  kStatusAbsent,
  kStatusConnecting,       // %1 the device
  kStatusConnected,        // %1 the device
  kStatusConnectedSerial,  // %1 the device, %2 its serial number
  kStatusSimulated,
  kStatusInUse,         // %1 the device
  kStatusNoPermission,  // %1 the device
  kStatusNoPermissionHelp,
  kStatusCannotOpen,  // %1 the device, %2 why
  kStatusTheProgrammer,
  kStatusNoSuchDevice,  // %1 the device
  kChooseAnyFile,
  kChooseChipFirmware,
  kChooseBootFile,
  kChooseAppFile,
  kChooseProgrammerFirmware,
  kUpgradeFileLine,  // %1 the file, %2 its length
  kDropWhich,        // %1 the file name
  kDropBoot,
  kDropApp,
  kDropCancel,
  kDropOneFile,
  kSaveLogAs,
  kSaveLogTitle,
  kSaveLogFilter,
  kSaveLogFailed,  // %1 the file, %2 why
  kMenuCopy,
  kMenuSelectAll,
  kLedgerOverlap,   // %1 the codes, %2 the ranges taken
  kLedgerNoEnd,     // %1 the codes
  kLedgerZeroStep,  // %1 the code
  kLedgerWraps,     // %1 the codes
  kLedgerYes,
  kLedgerNo,
  kLedgerFailed,        // %1 the ledger, %2 why
  kLedgerRecordFailed,  // %1 the ledger, %2 why
  kLedgerNotInUse,

  // Tooltips of the main dialog's controls (window/window_texts.h gives each control its own).
  kTipChipList,
  kTipModeNormal,
  kTipModeIap,
  kTipAutoOffline,
  kTipCountEnable,
  kTipCountEdit,
  kTipRollingEnable,
  kTipRollingStart,
  kTipRollingStep,
  kTipBlankCheck,
  kTipErase,
  kTipOnlineProgram,
  kTipOfflineUpdate,
  kTipReadChecksum,
  kTipReadRollingCode,
  kTipExit,
  kTipSourceMcu,
  kTipLoadFirmware,
  kTipFirmwarePath,
  kTipSourcePair,
  kTipLoadPair,
  kTipBootPath,
  kTipAppPath,
  kTipFirmwareUpgrade,
  kTipInfoWindow,
  kTipClearWindow,

  kImageFileTooLarge,  // %1 the most bytes a file may have
  kImageOverCapacity,  // %1 the most bytes an image may have

  // The line dashboard's texts (res/dashboard), served to the page by their string ids.
  kDashboardTitle,
  kDashboardStationLine,  // %1 the station, %2 the version, %3 the ledger
  kDashboardLive,
  kDashboardReconnecting,
  kDashboardLanguage,
  kDashboardProgrammers,
  kDashboardNoProgrammers,
  kDashboardColSerial,
  kDashboardColDevice,
  kDashboardColState,
  kDashboardColJob,
  kDashboardColProgress,
  kDashboardColChips,
  kDashboardColSucceeded,
  kDashboardColLastResult,
  kDashboardColLastError,
  kDashboardStateIdle,
  kDashboardStateArmed,
  kDashboardStateRunning,
  kDashboardStateStopping,
  kDashboardStateGone,
  kDashboardAbort,
  kDashboardAborting,  // %1 the serial
  kDashboardStartJob,
  kDashboardJob,
  kDashboardNoJobs,
  kDashboardJobCannotRun,  // %1 the job's problem
  kDashboardOn,
  kDashboardAllProgrammers,
  kDashboardStart,
  kDashboardChooseProgrammer,
  kDashboardStarted,  // %1 the serials
  kDashboardToken,
  kDashboardTokenNeeded,
  kDashboardTokenSave,
  kDashboardError,  // %1 the server's message
  kDashboardUnreachable,
  kDashboardProduction,
  kDashboardChipsPerHour,
  kDashboardLastHours,  // %1 the hours
  kDashboardYield,
  kDashboardByJob,
  kDashboardByLot,
  kDashboardByStation,
  kDashboardBySerial,
  kDashboardColOperation,
  kDashboardColFirstPass,
  kDashboardColPassed,
  kDashboardColAttempts,
  kDashboardColUnknown,
  kDashboardColRefused,
  kDashboardColFirstPassYield,
  kDashboardColFinalYield,
  kDashboardNoChips,
  kDashboardCodesLeft,
  kDashboardColStep,
  kDashboardColCount,
  kDashboardColNextStart,
  kDashboardColRangesLeft,
  kDashboardColCodesLeft,
  kDashboardNoRollingJobs,
  kDashboardFailures,
  kDashboardColTime,
  kDashboardColResult,
  kDashboardColReason,
  kDashboardNoFailures,
  kDashboardThroughput,
  kDashboardLegendAttempts,
  kDashboardLegendPassed,
  kDashboardUpdated,  // %1 the local time

  kCount
};

// The stable string id of a text, e.g. "online_program_ok"; the same in both languages.
std::string_view MessageId(Msg id);
// The catalogue text in the language, placeholders unfilled.
std::string_view CatalogueText(Msg id, Language language);
// Every id whose string id begins with prefix, in catalogue order (a log-line form and its
// box form share a string id: the first of them only).
std::vector<Msg> MessagesWithIdPrefix(std::string_view prefix);

// A system text with the values composed into it: what travels from the logic to the
// place where it is shown. Implicit from an id, so that a call site names just the id.
struct Message {
  Message(Msg id) : id(id) {}  // NOLINT: a text without values is named by its id
  Message(Msg id, std::vector<std::string> values) : id(id), values(std::move(values)) {}

  Msg id;
  std::vector<std::string> values;  // %1, %2, ... in order
};

// The message composed in the language (the current one when not given). Any thread.
std::string TextOf(const Message& message, Language language);
std::string TextOf(const Message& message);

// text with %1 ... %9 replaced by values[0] ... values[8], in one pass: a value is never
// read again. A mark without a value, and a '%' not followed by a digit, are kept.
std::string FillPlaceholders(std::string_view text, std::initializer_list<std::string_view> values);
std::string FillPlaceholders(std::string_view text, const std::vector<std::string>& values);

// The caption a dialog template holds in its documented form, in the language: resource
// data names its captions by their Chinese text, as a resource script would. A text that
// is not a catalogue text passes unchanged ("OK", "0%").
std::string CaptionText(std::string_view documented, Language language);
std::string CaptionText(std::string_view documented);
