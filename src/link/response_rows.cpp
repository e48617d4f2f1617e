#include "link/response_rows.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/info_display.h"
#include "core/info_window.h"
#include "core/operation_events.h"
#include "core/state.h"

namespace {

constexpr uint32_t kChecksumBytes = 2;
constexpr uint32_t kRollingCodeBytes = 4;

}  // namespace

bool HasExpectedReplyShape(const ResponseView& response) {
  if (g_busyReadChecksum.load()) return response.payloadSize() == kChecksumBytes;
  if (g_busyReadRollingCode.load()) return response.payloadSize() == kRollingCodeBytes;
  if (g_busyBlankCheck.load()) return response.payloadSize() >= 1;
  return true;
}

bool ShowRefusalRow(InfoDisplay& dlg, const std::function<void()>& endOperation) {
  struct Row {
    Flag* busy;
    Msg line;
    std::optional<Msg> box;  // none: the operation has no box for it
  };
  static const Row kRows[] = {
      {&g_busyOnlineProgram, Msg::kOnlineProgramFailed, Msg::kOnlineProgramFailedBox},
      {&g_busyOfflineUpdate, Msg::kOfflineUpdateFailed, Msg::kOfflineUpdateFailedBox},
      {&g_busyReadChecksum, Msg::kReadChecksumFailed, Msg::kReadChecksumFailedBox},
      {&g_busyReadRollingCode, Msg::kReadRollingCodeFailed, Msg::kReadRollingCodeFailedBox},
      {&g_busyFirmwareUpgrade, Msg::kUpgradeFailed, std::nullopt},
      {&g_busyBlankCheck, Msg::kBlankCheckFailed, std::nullopt},
  };
  for (const Row& row : kRows) {
    if (row.busy->load() == 0) continue;
    // The busy flag is cleared before the work state returns to idle, so that a command
    // accepted the moment it is idle keeps its own flag.
    AppendInfoLine(dlg, row.line);
    row.busy->store(0);
    endOperation();
    if (row.box) dlg.MessageBox(*row.box);
    return true;
  }
  return false;
}

OperationEvent ReadingOf(uint32_t operation, uint32_t state, const ResponseView& response) {
  OperationEvent event;
  event.operation = operation;
  // The programmer sends a value least significant byte first.
  uint32_t value = 0;
  // Starts at the highest of at most four bytes: for payload 34 12, value is 0x12 after the first
  // pass and 0x1234 after the second. An empty payload leaves 0.
  for (uint32_t i = std::min<uint32_t>(response.payloadSize(), 4); i-- > 0;)
    value = value << 8 | response.payloadByte(i);
  if (state == WS_CHECKSUM_WAIT) {
    event.kind = OperationEventKind::kChecksumRead;
    event.checksum = static_cast<uint16_t>(value);
  } else if (state == WS_ROLLING_WAIT) {
    event.kind = OperationEventKind::kRollingCodeRead;
    event.rollingCode = value;
  } else {
    event.kind = OperationEventKind::kBlankRead;
    // Only a first byte of 1 means not blank. payloadByte gives 0 for a missing byte, which would
    // read as blank; HasExpectedReplyShape turns such a reply away during a blank check.
    event.blank = response.payloadByte(0) != 1;
  }
  return event;
}

void ShowReading(InfoDisplay& dlg, const OperationEvent& reading) {
  switch (reading.kind) {
    case OperationEventKind::kChecksumRead: {
      const Message text{Msg::kChecksum, {ShownDigits(reading.checksum, kChecksumBytes)}};
      AppendInfoLine(dlg, text);
      SetChecksumLabel(dlg, text);
      return;
    }
    case OperationEventKind::kRollingCodeRead:
      AppendInfoLine(dlg,
                     {Msg::kRollingCode, {ShownDigits(reading.rollingCode, kRollingCodeBytes)}});
      return;
    case OperationEventKind::kBlankRead:
      AppendInfoLine(dlg, reading.blank ? Msg::kChipBlank : Msg::kChipNotBlank);
      return;
    default:
      return;
  }
}

void ShowValueReply(InfoDisplay& dlg, uint32_t operation, uint32_t state,
                    const ResponseView& response) {
  if (state != WS_CHECKSUM_WAIT && state != WS_ROLLING_WAIT && state != WS_BLANK_WAIT) return;
  const OperationEvent reading = ReadingOf(operation, state, response);
  PublishOperationEvent(reading);
  ShowReading(dlg, reading);
}

void ShowProgress(InfoDisplay& dlg, uint32_t operation, int percent) {
  OperationEvent progress;
  progress.kind = OperationEventKind::kProgress;
  progress.operation = operation;
  progress.percent = percent;
  PublishOperationEvent(progress);
  SetProgressPercent(dlg, percent);
}
