#include "commands/session.h"

#include "core/dialog_surface.h"

ProgrammerSession::ProgrammerSession(DialogSurface& dlg, DeviceChoice choice, const Timing& timing,
                                     ThreadStarter starter)
    : logic_(dlg), device_(dlg, std::move(choice), timing, std::move(starter)) {}

bool ProgrammerSession::Start() {
  if (device_.running()) return true;
  logic_.InitDialogControls();
  return device_.Start();
}
