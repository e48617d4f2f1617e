// SIGINT, SIGTERM and SIGHUP (on Windows: Ctrl-C, Ctrl-Break, closing the console) end a
// run in order: the handler only notes the signal; the run stops at its next step, stops
// the session, writes its record and exits 130. A parent of a parallel run passes each
// signal on to its children (signals_posix.cpp, signals_win32.cpp).
#pragma once

#include <atomic>

extern std::atomic<bool> g_cliInterrupted;
extern std::atomic<int> g_cliSignal;  // the last signal taken

// Installs the handlers (and ignores SIGPIPE: a closed output pipe must not kill the
// process in the middle of programming a chip).
void InstallInterruptHandlers();

// Readable once a signal was taken: the handler writes the signal's number as one byte,
// so that a wait on descriptors wakes at once. -1 before InstallInterruptHandlers().
int InterruptFd();

#ifdef _WIN32
// Takes a console event (CTRL_C_EVENT, ...) as its handler does: also what a station's
// worker does with the station's stop request, which no console delivers.
void TakeInterrupt(unsigned long consoleEvent);
#endif

// "SIGINT", "SIGTERM", "SIGHUP", or "a signal".
const char* SignalName(int signal);
