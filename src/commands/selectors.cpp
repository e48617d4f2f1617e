// Start state of the controls and the two exclusive pairs of check boxes: download mode
// (1063 normal / 1064 IAP) and image source (1053 single MCU image / 1061 BOOT+APP pair).
#include <string>
#include <vector>

#include "core/dialog_surface.h"
#include "commands/main_dialog_logic.h"
#include "core/resource_ids.h"
#include "core/state.h"

namespace {

// The chip commands IAP mode does not allow.
constexpr int kChipCommandIds[] = {rid::kBlankCheck, rid::kErase, rid::kReadChecksum,
                                   rid::kReadRollingCode};

}  // namespace

void MainDialogLogic::InitDialogControls() {
  dlg_.SetChipList(std::vector<std::string>(g_chipNames, g_chipNames + CHIP_MODEL_COUNT));
  dlg_.SetChipSelection(0);
  dlg_.SetText(rid::kRollingStartEdit, "00000000");
  dlg_.SetText(rid::kRollingStepEdit, "00000000");
  for (int id :
       {rid::kOnlineProgram, rid::kOfflineUpdate, rid::kReadChecksum, rid::kReadRollingCode})
    dlg_.Enable(id, true);
  dlg_.SetChecked(rid::kModeNormal, true);
  dlg_.SetChecked(rid::kSourceMcu, true);
  SetWorkState(WS_IDLE);
}

void MainDialogLogic::OnModeIap() {
  dlg_.SetChecked(rid::kModeIap, true);
  dlg_.SetChecked(rid::kModeNormal, false);
  // A BOOT/APP pair is a normal-download source only.
  dlg_.SetChecked(rid::kSourcePair, false);
  dlg_.SetChecked(rid::kSourceMcu, true);
  for (int id : kChipCommandIds) dlg_.Enable(id, false);
}

void MainDialogLogic::OnModeNormal() {
  dlg_.SetChecked(rid::kModeIap, false);
  dlg_.SetChecked(rid::kModeNormal, true);
  for (int id : kChipCommandIds) dlg_.Enable(id, true);
}

void MainDialogLogic::OnSourcePair() {
  if (dlg_.IsChecked(rid::kModeNormal)) {
    dlg_.SetChecked(rid::kSourceMcu, false);
    dlg_.SetChecked(rid::kSourcePair, true);
  } else {
    dlg_.SetChecked(rid::kSourcePair, false);
  }
}

void MainDialogLogic::OnSourceMcu() {
  dlg_.SetChecked(rid::kSourceMcu, true);
  dlg_.SetChecked(rid::kSourcePair, false);
}
