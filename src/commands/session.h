// ProgrammerSession: the dialog's session, what the main dialog does at initialisation and
// at close: its handlers over a DeviceSession (the programmer and its threads, which know
// nothing of the dialog). Initialises the controls, then starts the device session; stops
// it in order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "commands/main_dialog_logic.h"
#include "operations/device_session.h"

class DialogSurface;

class ProgrammerSession {
 public:
  ProgrammerSession(DialogSurface& dlg, DeviceChoice choice, const Timing& timing = Timing{},
                    ThreadStarter starter = StartSystemThread);

  // The controls' start state, then DeviceSession::Start.
  bool Start();
  void Stop() { device_.Stop(); }

  MainDialogLogic& logic() { return logic_; }
  DeviceSession& device() { return device_; }
  CUSBHidPort& port() { return device_.port(); }
  ArrivalMonitor* arrival() { return device_.arrival(); }
  std::shared_ptr<VirtualProgrammer> sim() { return device_.sim(); }
  const std::string& namedDevice() const { return device_.namedDevice(); }
  void HandleArrivalEvents() { device_.HandleArrivalEvents(); }
  std::string OpenSerial() { return device_.OpenSerial(); }
  std::string DeviceUnavailableReason() const { return device_.DeviceUnavailableReason(); }
  OperationOutcome WaitForOutcome(int64_t timeoutMicros) {
    return device_.WaitForOutcome(timeoutMicros);
  }

 private:
  MainDialogLogic logic_;
  // After the logic: its threads stop before the handlers go.
  DeviceSession device_;
};
