#include "operations/device_session.h"

#include "core/info_display.h"
#include "engine/operation_worker.h"
#include "link/receive_thread.h"
#include "link/usb_hid_port.h"
#include "operations/line_state.h"
#include "operations/operation_run.h"
#include "sim/sim_hid_access.h"
#include "sim/virtual_programmer.h"

DeviceChoice MakeDeviceChoice(const std::string& device, bool usbTiming) {
  DeviceChoice choice;
  if (device == "sim") {
    SimOptions options;
    options.usbTiming = usbTiming;
    choice.sim = std::make_shared<VirtualProgrammer>(options);
    choice.access = MakeSimHidAccess(choice.sim);
    choice.arrival = MakeSimArrivalMonitor(choice.sim);
  } else {
    AddPlatformDevice(device, choice);
    if (device != "auto" && !device.empty() && device.rfind("socket:", 0) != 0)
      choice.named = device;
  }
  return choice;
}

DeviceSession::DeviceSession(InfoDisplay& display, DeviceChoice choice, const Timing& timing,
                             ThreadStarter starter)
    : display_(display),
      port_(std::make_unique<CUSBHidPort>(std::move(choice.access), timing)),
      arrival_(std::move(choice.arrival)),
      sim_(std::move(choice.sim)),
      named_(std::move(choice.named)),
      worker_(std::make_unique<OperationWorker>(*port_, display, timing)),
      receiver_(std::make_unique<ReceiveThread>(*port_, display, timing)),
      starter_(starter ? std::move(starter) : ThreadStarter(StartSystemThread)) {
  // A programmer that lives in this process has no line an earlier program could have
  // left busy: its state is this process's only.
  lineStore_ = sim_ ? MakeMemoryLineStateStore() : MakeFileLineStateStore(LineStateFolder());
  worker_->SetProgrammerLineCheck([this](uint64_t generation) { return LineFor(generation); });
}

void DeviceSession::SetLineStateStore(std::unique_ptr<LineStateStore> store) {
  if (!started_ && store) lineStore_ = std::move(store);
}

std::string DeviceSession::ProgrammerKey() {
  const auto open = port_->Device();
  if (!open) return {};
  std::string key = OpenSerial();
  return key.empty() ? open->Describe() : key;
}

ProgrammerLine DeviceSession::LineFor(uint64_t generation) {
  if (startLine_ && generation == startGeneration_) return *startLine_;
  return CheckLine();
}

ProgrammerLine DeviceSession::CheckLine() {
  ProgrammerLine line;
  const std::string key = ProgrammerKey();
  if (key.empty()) return line;
  if (key == lineKey_) {
    line.sameProgrammer = true;
    return line;
  }
  const std::optional<LineRecord> record = lineStore_->Read(key);
  line.mayBeBusy = !record || !record->clean;
  line.slowestAnswerMicros = record ? record->slowestAnswerMicros : 0;
  // Busy until this program says otherwise on its way out: killed, it leaves this mark.
  lineStore_->Write(key, LineRecord{false, line.slowestAnswerMicros});
  lineKey_ = key;
  return line;
}

DeviceSession::~DeviceSession() {
  Stop();
}

bool DeviceSession::Start() {
  if (started_) return true;
  started_ = true;
  // The monitor's first discovery runs here, so a front-end knows at once whether a
  // programmer is attached; the monitor thread keeps trying while none is.
  port_->SetDevice(port_->OpenUsbHidDevice());
  // Checked on this thread, not the worker's: a front-end lists the programmer right after
  // Start (its serial number), and two threads enumerating at once under the hidraw
  // emulation of the tests leave a thread with the emulation's signal mask.
  startLine_.reset();
  if (port_->Device()) {
    startGeneration_ = port_->DeviceGeneration();
    startLine_ = std::make_unique<ProgrammerLine>(CheckLine());
  }
  if (!port_->StartMonitor(starter_)) display_.MessageBox(Msg::kMonitorThreadFailed);
  SetWorkState(WS_IDLE);
  // Without the worker no operation would ever progress, without the receive thread no
  // reply would ever arrive: the program cannot run, and says so.
  std::optional<Msg> failure;
  if (!worker_->Start(starter_)) {
    failure = Msg::kWorkerThreadFailed;
  } else if (!receiver_->Start(starter_)) {
    failure = Msg::kReceiveThreadFailed;
  }
  if (!failure) return true;
  Stop();
  display_.MessageBox(*failure);
  return false;
}

std::string DeviceSession::OpenSerial() {
  const auto open = port_->Device();
  if (!open) return {};
  const std::string path = open->Describe();
  for (const HidDeviceInfo& info :
       port_->access().Enumerate(PROGRAMMER_VENDOR_ID, PROGRAMMER_PRODUCT_ID))
    if (info.path == path) return info.serial;
  return {};
}

std::string DeviceSession::DeviceUnavailableReason() const {
  return port_->OpenFailure();
}

void DeviceSession::Stop() {
  if (!started_) return;
  started_ = false;
  worker_->Stop();
  receiver_->Stop();
  // Only the programmer marked at its open, and only while it is still the one open: a
  // programmer lost meanwhile keeps its mark.
  if (!lineKey_.empty() && port_->Device() && !port_->DeviceLost() && ProgrammerKey() == lineKey_) {
    lineStore_->Write(lineKey_,
                      LineRecord{worker_->LeftLineClean(), worker_->SlowestAnswerMicros()});
  }
  lineKey_.clear();
  port_->StopMonitor();
}

void DeviceSession::HandleArrivalEvents() {
  if (!arrival_) return;
  const int arrivals = arrival_->DrainEvents();
  if (arrivals > 0) port_->OnDeviceArrival();
}

OperationOutcome DeviceSession::WaitForOutcome(int64_t timeoutMicros) {
  return WaitForOperationEnd(timeoutMicros);
}

int64_t DeviceSession::QuietWindowMicros() const {
  return started_ && worker_ ? worker_->QuietWindowMicros() : 0;
}
