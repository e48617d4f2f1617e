#include "commands/option_checks.h"

#include "commands/main_dialog_logic.h"
#include "core/dialog_surface.h"
#include "core/resource_ids.h"

std::optional<uint32_t> CheckProgramCount(DialogSurface& dlg, const std::string& countText) {
  const OptionVerdict<uint32_t> verdict = ParseProgramCount(countText);
  if (verdict.refusal) {
    dlg.SetChecked(rid::kCountEnable, false);
    dlg.MessageBox(*verdict.refusal);
  }
  return verdict.value;
}

std::optional<RollingCode> CheckRollingCode(DialogSurface& dlg, const std::string& startText,
                                            const std::string& stepText) {
  const OptionVerdict<RollingCode> verdict = ParseRollingCode(startText, stepText);
  if (!verdict.refusal) return verdict.value;
  // The box for digits that are not hexadecimal comes before the check box is cleared.
  if (*verdict.refusal == Msg::kRollingInvalid) {
    dlg.MessageBox(*verdict.refusal);
    dlg.SetChecked(rid::kRollingEnable, false);
  } else {
    dlg.SetChecked(rid::kRollingEnable, false);
    dlg.MessageBox(*verdict.refusal);
  }
  return std::nullopt;
}

void MainDialogLogic::OnCountEnable() {
  if (dlg_.IsChecked(rid::kCountEnable)) CheckProgramCount(dlg_, dlg_.Text(rid::kCountEdit));
}

void MainDialogLogic::OnRollingEnable() {
  if (dlg_.IsChecked(rid::kRollingEnable))
    CheckRollingCode(dlg_, dlg_.Text(rid::kRollingStartEdit), dlg_.Text(rid::kRollingStepEdit));
}
