/*
 * Turns the programmer's answers into log lines, labels, message boxes and published events. The
 * running operation is recognised in two ways: HasExpectedReplyShape and ShowRefusalRow look at
 * the global busy flags, while the value functions go by the work state passed in. ShowValueReply
 * builds the reading once with ReadingOf, publishes it and then displays that same reading.
 */
#include "link/response_rows.h"

#include <algorithm>
#include <string>

#include "core/dialog_surface.h"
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

bool ShowRefusalRow(DialogSurface& dlg, const std::function<void()>& endOperation) {
  struct Row {
    Flag* busy;
    const char* line;
    const char* box;  // nullptr: the operation has no box for it
  };
  // The first row whose flag is set wins, so the order decides if several are. An erase has no
  // row: DispatchFrame passes its refusals to DispatchEraseResponse before this is reached.
  static const Row kRows[] = {
      {&g_busyOnlineProgram, "在线烧录失败！！！", "在线烧录失败！！！\r\n"},
      {&g_busyOfflineUpdate, "离线下载失败！！！", "离线下载失败！！！\r\n"},
      {&g_busyReadChecksum, "读取校验和失败！！！", "读取校验和失败！！！\r\n"},
      {&g_busyReadRollingCode, "读取滚码信息失败！！！", "读取滚码信息失败！！！\r\n"},
      {&g_busyFirmwareUpgrade, "烧录器固件升级失败！！！", nullptr},
      {&g_busyBlankCheck, "查空失败！！！", nullptr},
  };
  for (const Row& row : kRows) {
    if (row.busy->load() == 0) continue;
    // The busy flag is cleared before the work state returns to idle, so that a command
    // accepted the moment it is idle keeps its own flag.
    AppendInfoLine(dlg, row.line);
    row.busy->store(0);
    endOperation();
    if (row.box != nullptr) dlg.MessageBox(row.box);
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

void ShowReading(DialogSurface& dlg, const OperationEvent& reading) {
  switch (reading.kind) {
    case OperationEventKind::kChecksumRead: {
      const std::string text = "校验和：" + ShownDigits(reading.checksum, kChecksumBytes);
      AppendInfoLine(dlg, text);
      SetChecksumLabel(dlg, text);
      return;
    }
    case OperationEventKind::kRollingCodeRead:
      AppendInfoLine(dlg, "滚码值：" + ShownDigits(reading.rollingCode, kRollingCodeBytes));
      return;
    case OperationEventKind::kBlankRead:
      AppendInfoLine(dlg, reading.blank ? "此MCU为空片！！！" : "此MCU为非空片！！！");
      return;
    default:
      return;
  }
}

void ShowValueReply(DialogSurface& dlg, uint32_t operation, uint32_t state,
                    const ResponseView& response) {
  // ReadingOf treats any state other than the first two as a blank check, so unrelated states must
  // be stopped here.
  if (state != WS_CHECKSUM_WAIT && state != WS_ROLLING_WAIT && state != WS_BLANK_WAIT) return;
  const OperationEvent reading = ReadingOf(operation, state, response);
  PublishOperationEvent(reading);
  ShowReading(dlg, reading);
}

void ShowProgress(DialogSurface& dlg, uint32_t operation, int percent) {
  OperationEvent progress;
  progress.kind = OperationEventKind::kProgress;
  progress.operation = operation;
  progress.percent = percent;
  PublishOperationEvent(progress);
  SetProgressPercent(dlg, percent);
}
