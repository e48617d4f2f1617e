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
  // Each row clears its busy flag before the work state returns to idle, so that a
  // command accepted the moment it is idle keeps its own flag.
  const char* line = nullptr;
  const char* box = nullptr;
  Flag* flag = nullptr;
  if (g_busyOnlineProgram.load()) {
    line = "在线烧录失败！！！";
    box = "在线烧录失败！！！\r\n";
    flag = &g_busyOnlineProgram;
  } else if (g_busyOfflineUpdate.load()) {
    line = "离线下载失败！！！";
    box = "离线下载失败！！！\r\n";
    flag = &g_busyOfflineUpdate;
  } else if (g_busyReadChecksum.load()) {
    line = "读取校验和失败！！！";
    box = "读取校验和失败！！！\r\n";
    flag = &g_busyReadChecksum;
  } else if (g_busyReadRollingCode.load()) {
    line = "读取滚码信息失败！！！";
    box = "读取滚码信息失败！！！\r\n";
    flag = &g_busyReadRollingCode;
  } else if (g_busyFirmwareUpgrade.load()) {
    line = "烧录器固件升级失败！！！";
    flag = &g_busyFirmwareUpgrade;
  } else if (g_busyBlankCheck.load()) {
    line = "查空失败！！！";
    flag = &g_busyBlankCheck;
  } else {
    return false;
  }
  AppendInfoLine(dlg, line);
  flag->store(0);
  endOperation();
  if (box != nullptr) dlg.MessageBox(box);
  return true;
}

void ShowValueReply(DialogSurface& dlg, uint32_t state, const ResponseView& response) {
  if (state == WS_CHECKSUM_WAIT) {
    const std::string text = "校验和：" + FormatPayloadHex(response);
    AppendInfoLine(dlg, text);
    SetChecksumLabel(dlg, text);
  } else if (state == WS_ROLLING_WAIT) {
    AppendInfoLine(dlg, "滚码值：" + FormatPayloadHex(response));
  } else if (state == WS_BLANK_WAIT) {
    AppendInfoLine(dlg,
                   response.payloadByte(0) == 1 ? "此MCU为非空片！！！" : "此MCU为空片！！！");
  }
}
