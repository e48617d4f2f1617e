// Arbitrary input reports into the receive path and its dispatch. The first byte picks
// the busy flags and the work state, then every 65 bytes are one report.
#include <cstdint>
#include <cstring>

#include "core/info_window.h"
#include "core/state.h"
#include "link/frame_codec.h"
#include "link/receive_thread.h"
#include "link/usb_hid_port.h"
#include "support/fake_surface.h"

namespace {
class NoDevices : public HidAccess {
 public:
  std::shared_ptr<HidDevice> OpenFirst(uint16_t, uint16_t) override { return nullptr; }
  std::vector<HidDeviceInfo> Enumerate(uint16_t, uint16_t) override { return {}; }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // Fresh per input (no thread is started): the surface records everything it is told.
  FakeSurface dlg;
  Timing timing;
  CUSBHidPort port(std::make_unique<NoDevices>(), timing);
  ReceiveThread rx(port, dlg, timing);
  ResetOperationState();
  ResetInfoText();
  ClearReceiver();
  const uint8_t pick = data[0];
  Flag* flags[] = {&g_busyOnlineProgram, &g_busyOfflineUpdate,   &g_busyFirmwareUpgrade,
                   &g_busyReadChecksum,  &g_busyReadRollingCode, &g_busyErase,
                   &g_busyBlankCheck};
  for (int i = 0; i < 7; ++i) flags[i]->store((pick >> i) & 1);
  g_eraseStepPercent = (pick & 0x80) ? 1.5625f : 6.25f;
  SetWorkState(pick % 24);
  uint8_t report[HID_REPORT_SIZE];
  for (size_t at = 1; at < size; at += HID_REPORT_SIZE) {
    const size_t n = size - at < HID_REPORT_SIZE ? size - at : HID_REPORT_SIZE;
    std::memset(report, 0, sizeof report);
    std::memcpy(report, data + at, n);
    // As if each report followed a request of ours: a response reaches the dispatch.
    g_requestOutstanding.store(REQUEST_OUTSTANDING);
    rx.HandleReport(report, HID_REPORT_SIZE);
    if (g_rxCount > RX_FRAME_SIZE) __builtin_trap();
  }
  return 0;
}
