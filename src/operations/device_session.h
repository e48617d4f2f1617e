// DeviceSession: one programmer reached through a chosen backend, and the threads that
// serve it: the device monitor, the worker and the receive thread. It opens no window and
// asks no question: what a running operation shows goes to an InfoDisplay, which the
// dialog's surface is, or the command line's console.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/state.h"
#include "core/thread_start.h"
#include "core/timing.h"
#include "link/hid_access.h"

class CUSBHidPort;
class InfoDisplay;
class LineStateStore;
class OperationWorker;
struct ProgrammerLine;
class ReceiveThread;
class VirtualProgrammer;

struct SimOptions;

// A device backend chosen by a --device value.
struct DeviceChoice {
  std::unique_ptr<HidAccess> access;
  std::unique_ptr<ArrivalMonitor> arrival;  // may be null
  std::shared_ptr<VirtualProgrammer> sim;   // set for the virtual programmer
  std::string error;                        // why the value was not usable
  // The device path or serial number the value names alone; empty for auto, sim and a
  // socket. A window says when nothing of that name is present.
  std::string named;
};

// "auto": the platform's HID backend, first programmer; "sim": the in-process virtual
// programmer; "socket:PATH": report stream socket (POSIX only); a device path
// ("/dev/hidrawN" on Linux, "\\?\hid#..." on Windows): that device only; anything else:
// the programmer with that serial number.
DeviceChoice MakeDeviceChoice(const std::string& device, bool usbTiming = false);

// Everything but "sim", for the platform the program runs on (device_choice_*.cpp).
void AddPlatformDevice(const std::string& device, DeviceChoice& choice);

// The programmer a --device value reaches, so that two values naming one programmer
// (a node and its symlink, a node and its serial number, two spellings of a socket path)
// can be told apart from two programmers: a readable name that both share, such as the
// programmer's device path. Empty for values that name no particular programmer ("auto",
// "sim": each run has its own virtual programmer). Looks the value up among the
// programmers present now (device_choice_*.cpp).
std::string ProgrammerReached(const std::string& device);

class DeviceSession {
 public:
  // starter creates the monitor, worker and receive threads (tests make it fail).
  DeviceSession(InfoDisplay& display, DeviceChoice choice, const Timing& timing = Timing{},
                ThreadStarter starter = StartSystemThread);
  ~DeviceSession();

  // Start-up: device monitor (its first discovery runs before Start returns), work state
  // idle, worker, receive thread. A monitor that cannot be started is reported with the
  // box "不能创建监控线程!" and start-up goes on (an arrival still opens the programmer); a
  // worker or receive thread that cannot be started is reported with a box of its own,
  // whatever started is stopped again, and Start answers false: the front-end ends.
  bool Start();
  // Orderly stop: worker and receiver end and are joined, the monitor ends. Records in
  // the line state whether the open programmer's line was left clean.
  void Stop();

  // Before Start: where the line state between programs is kept (line_state.h). By
  // default the user's runtime folder; process memory for an in-process programmer.
  void SetLineStateStore(std::unique_ptr<LineStateStore> store);
  // Between Start and Stop.
  bool running() const { return started_; }

  CUSBHidPort& port() { return *port_; }
  ArrivalMonitor* arrival() { return arrival_.get(); }
  std::shared_ptr<VirtualProgrammer> sim() { return sim_; }
  const std::string& namedDevice() const { return named_; }

  // Drains the arrival monitor and runs the device-change handler for each arrival.
  void HandleArrivalEvents();

  // The open programmer's serial number as its backend lists it (matched by the path the
  // device describes); empty when none is open or the backend knows none. Enumerates.
  std::string OpenSerial();

  // Why no programmer is open although one is present (kInUseReason when another
  // program has it); empty otherwise. For the connection status of a front-end.
  std::string DeviceUnavailableReason() const;

  // Waits until the running operation has ended (worker idle, no reply outstanding) and
  // tells how; kNone when timeoutMicros passed first.
  OperationOutcome WaitForOutcome(int64_t timeoutMicros);

  // Between operations: how long the line must stay quiet behind the open programmer's
  // last answer (the worker's quiet rule); 0 when no worker runs.
  int64_t QuietWindowMicros() const;

 private:
  InfoDisplay& display_;
  std::unique_ptr<CUSBHidPort> port_;
  std::unique_ptr<ArrivalMonitor> arrival_;
  std::shared_ptr<VirtualProgrammer> sim_;
  std::string named_;
  std::unique_ptr<OperationWorker> worker_;
  std::unique_ptr<ReceiveThread> receiver_;
  ThreadStarter starter_;
  bool started_ = false;

  // The programmer's key in the line state: its serial number, else its device path.
  std::string ProgrammerKey();
  // What the last program left on the open programmer's line; marks it "may be busy"
  // until Stop.
  ProgrammerLine CheckLine();
  // For the worker, when the port holds a programmer it has not checked. The programmer
  // open at Start was checked there, on the starting thread; only later ones are checked
  // on the worker thread.
  ProgrammerLine LineFor(uint64_t generation);
  std::unique_ptr<LineStateStore> lineStore_;
  std::string lineKey_;  // the programmer marked busy by this session; empty: none
  std::unique_ptr<ProgrammerLine> startLine_;
  uint64_t startGeneration_ = 0;
};
