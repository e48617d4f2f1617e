// The four chip commands: one request each, no image, no option.
#include "commands/image_commands.h"
#include "commands/main_dialog_logic.h"
#include "core/dialog_surface.h"
#include "operations/operation_start.h"

void MainDialogLogic::OnReadChecksum() {
  ShowStartRefusal(dlg_, StartOperation(DialogRequest(dlg_, OperationKind::kChecksum), dlg_));
}

void MainDialogLogic::OnReadRollingCode() {
  ShowStartRefusal(dlg_, StartOperation(DialogRequest(dlg_, OperationKind::kRollingCode), dlg_));
}

void MainDialogLogic::OnErase() {
  ShowStartRefusal(dlg_, StartOperation(DialogRequest(dlg_, OperationKind::kErase), dlg_));
}

void MainDialogLogic::OnBlankCheck() {
  ShowStartRefusal(dlg_, StartOperation(DialogRequest(dlg_, OperationKind::kBlankCheck), dlg_));
}
