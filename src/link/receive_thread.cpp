#include "link/receive_thread.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "core/info_display.h"
#include "core/info_window.h"
#include "core/resource_ids.h"
#include "core/state.h"
#include "link/frame_codec.h"
#include "link/protocol.h"
#include "link/response_rows.h"
#include "link/usb_hid_port.h"

uint8_t g_inReport[HID_REPORT_SIZE];
uint8_t g_replyFrame[REPLY_FRAME_SIZE];
std::atomic<uint32_t> g_replyCount{0};

namespace {

// Reports read in one drain at most: a device that keeps sending cannot hold the
// response being handled for ever.
constexpr int kDrainLimit = 64;

}  // namespace

ReceiveThread::ReceiveThread(CUSBHidPort& port, InfoDisplay& dlg, const Timing& timing)
    : port_(port), dlg_(dlg), timing_(timing) {}

ReceiveThread::~ReceiveThread() {
  Stop();
}

bool ReceiveThread::Start(const ThreadStarter& starter) {
  if (thread_.joinable()) return true;
  stop_.store(false);
  ClearReceiver();
  idleCounter_ = 0;
  return starter(ThreadRole::kReceiver, thread_, [this] { ReceiveThreadProc(); });
}

void ReceiveThread::Stop() {
  stop_.store(true);
  { std::lock_guard<std::mutex> lock(pauseMutex_); }
  pauseCv_.notify_all();
  port_.WakeDeviceWaiters();
  if (std::shared_ptr<HidDevice> device = port_.Device()) device->Interrupt();
  if (thread_.joinable()) thread_.join();
}

void ReceiveThread::PauseEmptyRead() {
  std::unique_lock<std::mutex> lock(pauseMutex_);
  pauseCv_.wait_for(lock, std::chrono::microseconds(timing_.emptyReadPauseMicros),
                    [this] { return stop_.load(); });
}

void ReceiveThread::IdleWithoutDevice(uint64_t generation) {
  // With no usable device every read is empty. Rather than waking every 10 ms to count
  // them, sleep through the empty reads left before the 101st at once, wake early when
  // a device is stored, and count the reads that time stood for: the busy flags are
  // still cleared about once a second, at a hundredth of the wake-ups.
  const int left = timing_.emptyReadLimit + 1 - idleCounter_;
  const auto start = std::chrono::steady_clock::now();
  port_.WaitForDeviceChange(generation, left * timing_.emptyReadPauseMicros);
  const int64_t slept = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
  int reads = static_cast<int>(slept / std::max<int64_t>(1, timing_.emptyReadPauseMicros));
  if (reads < 1) reads = 1;
  if (reads > left) reads = left;
  for (int i = 0; i < reads && !stop_.load(); ++i) CountEmptyRead();
}

void ReceiveThread::ReceiveThreadProc() {
  while (!stop_.load()) {
    const uint64_t generation = port_.DeviceGeneration();
    std::shared_ptr<HidDevice> device = port_.Device();
    if (!device || device->IsGone()) {
      device.reset();
      IdleWithoutDevice(generation);
      continue;
    }
    const int count = device->Read(g_inReport);
    // 0: the read was interrupted (shutdown, or the device was replaced on arrival);
    // that is not an empty read.
    if (count == 0) {
      // Still the current device yet interrupted for good: do not spin on it.
      if (!stop_.load() && device == port_.Device()) PauseEmptyRead();
      continue;
    }
    if (count > 0) {
      port_.TapInput(g_inReport);
    } else {
      // The device failed or is gone: a worker waiting for a response learns it now
      // rather than at the end of its wait.
      RingWorker();
    }
    HandleReportFrom(device.get(), g_inReport, count > 0 ? count : 0);
  }
}

void ReceiveThread::HandleReport(const uint8_t* report, int count) {
  HandleReportFrom(nullptr, report, count);
}

void ReceiveThread::HandleReportFrom(HidDevice* device, const uint8_t* report, int count) {
  if (count <= 0) {
    // A read that failed while the device still looked usable: pause like the empty
    // reads of a missing device.
    if (!CountEmptyRead() && thread_.joinable() && std::this_thread::get_id() == thread_.get_id())
      PauseEmptyRead();
    return;
  }
  g_lastInputMicros.store(SteadyMicros(), std::memory_order_release);

  // The count byte is fed first; the frame's opening flag then discards it. A count
  // above the report's 64 bytes would read past it: feed 64.
  unsigned n = report[1];
  if (n > HID_REPORT_SIZE - 1) n = HID_REPORT_SIZE - 1;
  for (unsigned i = 1; i <= n; ++i) DecodeByte(report[i]);

  if (g_rxCount < 2) return;
  idleCounter_ = 0;
  if (!CheckFrame()) {
    // A response lies whole in one report, so a frame that fails its check will never
    // be completed by later bytes; keeping it would poison every later response.
    ClearReceiver();
    return;
  }
  uint32_t outstanding = REQUEST_OUTSTANDING;
  if (!g_requestOutstanding.compare_exchange_strong(outstanding, REQUEST_TAKEN,
                                                    std::memory_order_acq_rel)) {
    // No request awaits an answer: a duplicate, an extra acknowledgement, a reply to a
    // request that timed out or to an operation that has ended. It answers nothing, but
    // it shows that the answers are out of step with the requests: counted, never taken.
    NoteStrayResponse(ResponseView(g_rxFrame, g_rxCount).status());
    ClearReceiver();
    return;
  }
  if (device != nullptr && !IsErasePartProgress()) {
    // Before the operation goes on or ends, whatever the device has already sent
    // behind this response is read (and counted as stray): a duplicate queued behind it
    // must not meet the next request.
    uint8_t frame[RX_FRAME_SIZE];
    const uint32_t frameCount = std::min<uint32_t>(g_rxCount, RX_FRAME_SIZE);
    std::memcpy(frame, g_rxFrame, frameCount);
    ClearReceiver();
    Drain(*device);
    ClearReceiver();
    std::memcpy(g_rxFrame, frame, frameCount);
    g_rxCount = frameCount;
  }
  DispatchFrame();
  ClearReceiver();
}

void ReceiveThread::Drain(HidDevice& device) {
  uint8_t report[HID_REPORT_SIZE];
  for (int i = 0; i < kDrainLimit && !stop_.load(); ++i) {
    if (device.Poll(report) != HID_REPORT_SIZE) return;
    port_.TapInput(report);
    HandleReportFrom(nullptr, report, HID_REPORT_SIZE);
  }
}

bool ReceiveThread::IsErasePartProgress() const {
  const ResponseView response(g_rxFrame, g_rxCount);
  if (!response.ok() || g_busyReadChecksum.load() || !g_busyErase.load()) return false;
  const float units = static_cast<float>(response.payloadByte(0));
  return static_cast<unsigned>(units * g_eraseStepPercent.load()) < 100;
}

bool ReceiveThread::CountEmptyRead() {
  ++idleCounter_;
  if (idleCounter_ <= timing_.emptyReadLimit) return false;
  idleCounter_ = 0;
  g_busyReadChecksum.store(0);
  g_busyReadRollingCode.store(0);
  g_busyErase.store(0);
  return true;
}

void ReceiveThread::Acknowledge() {
  g_lastAnswerMicros.store(SteadyMicros(), std::memory_order_release);
  // Released before the acknowledgement: once the worker has it, it may send the next
  // request, whose mark must not be wiped out by this one.
  g_requestOutstanding.store(REQUEST_NONE, std::memory_order_release);
  SetAck(1);
}

void ReceiveThread::EndOperation(uint32_t state) {
  g_requestOutstanding.store(REQUEST_NONE, std::memory_order_release);
  AdvanceWorkState(state, WS_IDLE);
}

void ReceiveThread::DispatchFrame() {
  // While the response is taken, the worker neither times out nor moves on, and no
  // command can start: the state and the operation are those of its request.
  const uint32_t operation = CurrentOperation();
  const uint32_t state = GetWorkState();
  const ResponseView response(g_rxFrame, g_rxCount);
  if (g_busyErase.load() && !(response.ok() && g_busyReadChecksum.load())) {
    DispatchEraseResponse(operation, state);
    return;
  }
  if (response.ok()) {
    if (g_busyReadChecksum.load() || g_busyReadRollingCode.load() || g_busyBlankCheck.load()) {
      if (HasExpectedReplyShape(response) && g_rxCount <= REPLY_FRAME_SIZE) {
        // The value is shown by the worker once no stray has followed it: until then it
        // may be an earlier request's answer that only looks like this one's.
        std::memcpy(g_replyFrame, g_rxFrame, g_rxCount);
        g_replyCount.store(g_rxCount, std::memory_order_release);
      } else {
        // A reply without the value asked for (an acknowledgement, a value of another
        // size) answered some other request: no value is shown from it.
        g_replyCount.store(0, std::memory_order_release);
        NoteStrayResponse(0);
      }
    }
    Acknowledge();
    return;
  }

  // The outcome is recorded last, once the operator has been told everything, so that a
  // front-end waiting for it sees the complete display.
  const uint8_t status = response.status();
  if (!ShowRefusalRow(dlg_, [this, state] { EndOperation(state); })) {
    // A failure that no running operation claims is dropped; the request stays
    // outstanding and its wait ends as it would have.
    g_requestOutstanding.store(REQUEST_OUTSTANDING, std::memory_order_release);
    return;
  }
  RecordOutcome(operation, OperationOutcome::kRefused, status);
}

void ReceiveThread::DispatchEraseResponse(uint32_t operation, uint32_t state) {
  // Everything is read from the response before the receive buffer is cleared.
  const ResponseView response(g_rxFrame, g_rxCount);
  const uint8_t status = response.status();
  const float units = static_cast<float>(response.payloadByte(0));
  const unsigned p = static_cast<unsigned>(units * g_eraseStepPercent.load());
  ClearReceiver();

  if (status == 0 && p < 100) {
    ShowProgress(dlg_, operation, static_cast<int>(p));
    // The erase request stays outstanding for the responses still to come; the
    // acknowledgement tells the worker's watchdog that the programmer is alive.
    g_requestOutstanding.store(REQUEST_OUTSTANDING, std::memory_order_release);
    SetAck(1);
    return;
  }

  // The erase ends here, once. No acknowledgement follows: one set after the end could
  // be taken by the next operation as the answer to its first request.
  g_busyErase.store(0);
  SetAck(0);
  EndOperation(state);
  if (status == 1) {
    AppendInfoText(dlg_, Msg::kEraseFailed);
  } else if (p < 100) {
    // Any other failure status shows its progress first, then fails.
    ShowProgress(dlg_, operation, static_cast<int>(p));
  } else {
    AppendInfoLine(dlg_, Msg::kEraseOk);
    // The end of an erase fills the bar; its label reads "100", without a percent sign.
    dlg_.SetProgressPos(100);
    dlg_.SetLabel(rid::kPercentLabel, "100");
  }
  if (status != 0) {
    dlg_.MessageBox(Msg::kEraseFailedBox);
    RecordOutcome(operation, OperationOutcome::kRefused, status);
  } else {
    RecordOutcome(operation, OperationOutcome::kSucceeded);
  }
}
