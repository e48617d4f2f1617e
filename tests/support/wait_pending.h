// Waits until an arrival monitor has events pending, the way a front-end's event loop
// does: poll() on its descriptor, or a wait on its event handle on Windows.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#endif

#include "link/hid_access.h"

// True when events are pending within timeoutMs (0: just look).
inline bool WaitPending(const ArrivalMonitor& monitor, int timeoutMs) {
#ifdef _WIN32
  return WaitForSingleObject(static_cast<HANDLE>(monitor.WaitHandle()),
                             static_cast<DWORD>(timeoutMs)) == WAIT_OBJECT_0;
#else
  pollfd p{monitor.Fd(), POLLIN, 0};
  return poll(&p, 1, timeoutMs) == 1;
#endif
}
