#include "window/dialog_ledger.h"

#include <memory>
#include <utility>

#include "commands/ledger_access.h"
#include "window/window_surface.h"

std::string ConnectDialogLedger(WindowSurface& window, const std::string& ledger, bool noLedger,
                                const std::string& station, OfflineLedger::Tell postBox) {
  if (noLedger) {
    window.RefuseRollingCodesWithoutLedger();
    return {};
  }
  std::string shownName, error;
  std::unique_ptr<Ledger> opened = OpenProductionLedger(ledger, &shownName, &error);
  if (!opened) return "--ledger: " + error + " (mend it, or name another with --ledger)";
  window.SetOfflineLedger(std::make_unique<OfflineLedger>(
      std::move(opened), shownName, Taker{station, {}, {}}, std::move(postBox)));
  return {};
}
