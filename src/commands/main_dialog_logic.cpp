#include "commands/main_dialog_logic.h"

#include "commands/command_support.h"
#include "core/dialog_surface.h"
#include "core/info_window.h"
#include "core/resource_ids.h"
#include "core/state.h"

MainDialogLogic::MainDialogLogic(DialogSurface& dlg) : dlg_(dlg), pairDialog_(dlg) {}

void MainDialogLogic::OnClearWindow() {
  ClearInfoWindow(dlg_);
}

bool MainDialogLogic::OnCommand(int id) {
  switch (id) {
    case rid::kLoadFirmware:
      OnLoadFirmware();
      return true;
    case rid::kLoadPair:
      OnLoadPair();
      return true;
    case rid::kOnlineProgram:
      OnOnlineProgram();
      return true;
    case rid::kOfflineUpdate:
      OnOfflineUpdate();
      return true;
    case rid::kReadChecksum:
      OnReadChecksum();
      return true;
    case rid::kReadRollingCode:
      OnReadRollingCode();
      return true;
    case rid::kErase:
      OnErase();
      return true;
    case rid::kBlankCheck:
      OnBlankCheck();
      return true;
    case rid::kFirmwareUpgrade:
      OnFirmwareUpgrade();
      return true;
    case rid::kClearWindow:
      OnClearWindow();
      return true;
    case rid::kCountEnable:
      OnCountEnable();
      return true;
    case rid::kRollingEnable:
      OnRollingEnable();
      return true;
    case rid::kModeIap:
      OnModeIap();
      return true;
    case rid::kModeNormal:
      OnModeNormal();
      return true;
    case rid::kSourcePair:
      OnSourcePair();
      return true;
    case rid::kSourceMcu:
      OnSourceMcu();
      return true;
    default:
      return false;
  }
}

bool RefuseWhenBusy(DialogSurface& dlg) {
  if (IsIdle()) return false;
  dlg.MessageBox(Msg::kBusy);
  return true;
}
