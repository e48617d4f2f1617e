// The four chip commands: one request header each, no image, no option.
#include "commands/command_support.h"
#include "commands/main_dialog_logic.h"
#include "core/dialog_surface.h"
#include "core/info_window.h"
#include "link/protocol.h"

namespace {

// Percent of the bar per erase progress unit: a full erase is 16, 32 or 64 units.
// Unknown chip numbers (0 when nothing is selected) keep the previous value.
void SetEraseStep(uint8_t chipNumber) {
  switch (chipNumber) {
    case 1:
    case 2:
      g_eraseStepPercent.store(6.25f);
      break;
    case 5:
      g_eraseStepPercent.store(3.125f);
      break;
    case 3:
    case 4:
    case 6:
      g_eraseStepPercent.store(1.5625f);
      break;
    default:
      break;
  }
}

}  // namespace

void MainDialogLogic::OnReadChecksum() {
  if (RefuseWhenBusy(dlg_)) return;
  BuildRequestHeader(g_requestHeader, op::kReadChecksum, SelectedChipNumber(dlg_));
  AppendInfoLine(dlg_, Msg::kReadChecksumStarted);
  PublishOperation(g_busyReadChecksum, WS_CHECKSUM_SEND);
}

void MainDialogLogic::OnReadRollingCode() {
  if (RefuseWhenBusy(dlg_)) return;
  BuildRequestHeader(g_requestHeader, op::kReadRollingCode, SelectedChipNumber(dlg_));
  AppendInfoLine(dlg_, Msg::kReadRollingCodeStarted);
  PublishOperation(g_busyReadRollingCode, WS_ROLLING_SEND);
}

void MainDialogLogic::OnErase() {
  if (RefuseWhenBusy(dlg_)) return;
  g_blocksPrepared.store(0);
  const uint8_t chip = SelectedChipNumber(dlg_);
  BuildRequestHeader(g_requestHeader, op::kErase, chip);
  SetEraseStep(chip);
  StartProgress(dlg_);
  AppendInfoLine(dlg_, Msg::kEraseStarted);
  PublishOperation(g_busyErase, WS_ERASE_SEND);
}

void MainDialogLogic::OnBlankCheck() {
  if (RefuseWhenBusy(dlg_)) return;
  g_blocksPrepared.store(0);
  BuildRequestHeader(g_requestHeader, op::kBlankCheck, SelectedChipNumber(dlg_));
  StartProgress(dlg_);
  AppendInfoLine(dlg_, Msg::kBlankCheckStarted);
  PublishOperation(g_busyBlankCheck, WS_BLANK_SEND);
}
