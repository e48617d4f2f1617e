// Ctrl-C, Ctrl-Break and closing the console window end a run in order, as the signals do
// on POSIX systems. The console runs its control handler on a thread of its own. Every
// process attached to the console gets the event, so a parallel run's children are
// reached without the parent passing anything on.
#include <windows.h>

#include "cli/signals.h"

std::atomic<bool> g_cliInterrupted{false};
std::atomic<int> g_cliSignal{0};

void TakeInterrupt(unsigned long consoleEvent) {
  g_cliSignal.store(static_cast<int>(consoleEvent) + 1);
  g_cliInterrupted.store(true);
}

namespace {

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      TakeInterrupt(type);
      // A closing console ends the process as soon as this handler returns (and in any
      // case a few seconds later): wait here, so that the run can stop the operation and
      // write its record; its exit ends the process.
      if (type == CTRL_CLOSE_EVENT) Sleep(INFINITE);
      return TRUE;  // handled: the operation stops in order
    default:
      return FALSE;
  }
}

}  // namespace

void InstallInterruptHandlers() {
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

int InterruptFd() {
  return -1;
}

const char* SignalName(int signal) {
  switch (signal - 1) {
    case CTRL_C_EVENT:
      return "Ctrl-C";
    case CTRL_BREAK_EVENT:
      return "Ctrl-Break";
    case CTRL_CLOSE_EVENT:
      return "closing the console";
    default:
      return "a console event";
  }
}
