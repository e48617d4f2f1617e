// Buttons 1031 (online programming) and 1047 (offline data update): the controls as they
// stand when the button is clicked become a request (operations/operation_request.h); a
// refusal is its documented box.
#include "commands/image_commands.h"

#include "commands/main_dialog_logic.h"
#include "commands/option_checks.h"
#include "core/dialog_surface.h"
#include "core/resource_ids.h"
#include "image/image_buffers.h"
#include "operations/operation_start.h"

OperationRequest DialogRequest(DialogSurface& dlg, OperationKind kind) {
  OperationRequest q;
  q.kind = kind;
  q.chip = dlg.ChipSelection();
  q.mode = DownloadMode{dlg.IsChecked(rid::kModeNormal), dlg.IsChecked(rid::kModeIap)};
  if (kind == OperationKind::kProgram || kind == OperationKind::kOfflineUpdate) {
    if (g_imageLength > 0) q.image = {g_imageBuffer, static_cast<size_t>(g_imageLength)};
    q.pairModel = g_imagePairModel;
    q.fileName = dlg.IsChecked(rid::kSourcePair) ? g_appFileName : g_firmwareFileName;
  }
  if (kind == OperationKind::kUpgrade) {
    if (g_upgradeLength > 0) q.image = {g_upgradeBuffer, static_cast<size_t>(g_upgradeLength)};
    q.fileName = g_upgradeFileName;
  }
  return q;
}

bool ShowStartRefusal(DialogSurface& dlg, const std::optional<StartRefusal>& refusal) {
  if (!refusal) return false;
  dlg.MessageBox(refusal->message);
  return true;
}

namespace {

// The checks of the ticked options, after the request's own; false after a refusal (its
// box shown, its check box cleared).
bool ReadOfflineOptions(DialogSurface& dlg, OfflineSettings& settings) {
  if (dlg.IsChecked(rid::kCountEnable)) {
    settings.count = CheckProgramCount(dlg, dlg.Text(rid::kCountEdit));
    if (!settings.count) return false;
  }
  if (dlg.IsChecked(rid::kRollingEnable)) {
    settings.rolling =
        CheckRollingCode(dlg, dlg.Text(rid::kRollingStartEdit), dlg.Text(rid::kRollingStepEdit));
    if (!settings.rolling) return false;
  }
  settings.autoOffline = dlg.IsChecked(rid::kAutoOffline);
  return true;
}

}  // namespace

void MainDialogLogic::OnOnlineProgram() {
  ShowStartRefusal(dlg_, StartOperation(DialogRequest(dlg_, OperationKind::kProgram), dlg_));
}

void MainDialogLogic::OnOfflineUpdate() {
  OperationRequest request = DialogRequest(dlg_, OperationKind::kOfflineUpdate);
  if (ShowStartRefusal(dlg_, RefuseStart(request))) return;
  // Validated before any request field is written, so a refusal leaves them all as they were.
  if (!ReadOfflineOptions(dlg_, request.offline)) return;
  const OfflineSettings& s = request.offline;
  if (s.rolling && offlineGate_ && !offlineGate_(s.rolling->start, s.rolling->step, s.count))
    return;
  ShowStartRefusal(dlg_, StartOperation(request, dlg_));
}
