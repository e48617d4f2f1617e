#include "link/response_rows.h"

#include <string>

#include "core/dialog_surface.h"
#include "core/info_window.h"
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

void ShowValueReply(DialogSurface& dlg, uint32_t state, const ResponseView& response) {
  if (state == WS_CHECKSUM_WAIT) {
    const std::string text = "校验和：" + FormatPayloadHex(response);
    AppendInfoLine(dlg, text);
    SetChecksumLabel(dlg, text);
  } else if (state == WS_ROLLING_WAIT) {
    AppendInfoLine(dlg, "滚码值：" + FormatPayloadHex(response));
  } else if (state == WS_BLANK_WAIT) {
    AppendInfoLine(dlg, response.payloadByte(0) == 1 ? "此MCU为非空片！！！" : "此MCU为空片！！！");
  }
}
