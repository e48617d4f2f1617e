/*
 * Adapts one shared virtual programmer model to the HID access, device and arrival monitor
 * interfaces. A handle stores the generation it was opened in and passes it with its reads, writes
 * and polls, which leaves it to the model to tell a stale handle from a current one. Arrivals flow
 * the other way: the model calls a listener, which raises a pending count that DrainEvents takes.
 */
#include "sim/sim_hid_access.h"

#include <atomic>

#include "link/pending_events.h"

namespace {

class SimHidDevice final : public HidDevice {
 public:
  SimHidDevice(std::shared_ptr<VirtualProgrammer> model, uint64_t generation)
      : model_(std::move(model)), generation_(generation) {}

  int Write(const uint8_t* report, int /*timeoutMs*/) override {
    return model_->WriteReport(generation_, report);
  }

  int Read(uint8_t* report) override {
    return model_->ReadReport(generation_, interrupted_, report);
  }

  int Poll(uint8_t* report) override { return model_->PollReport(generation_, report); }

  void Interrupt() override {
    // The flag must be set before the wake: a reader woken first could find it still clear and go
    // back to waiting.
    interrupted_.store(true, std::memory_order_release);
    model_->WakeReaders();
  }

  bool IsGone() const override { return !model_->IsAlive(generation_); }

  std::string Describe() const override { return "sim"; }

 private:
  std::shared_ptr<VirtualProgrammer> model_;
  const uint64_t generation_;
  // Per handle and not cleared once set, so an interrupted handle stays interrupted; other handles
  // on the same model have their own flag.
  std::atomic<bool> interrupted_{false};
};

bool IsProgrammer(uint16_t vendorId, uint16_t productId) {
  return vendorId == PROGRAMMER_VENDOR_ID && productId == PROGRAMMER_PRODUCT_ID;
}

class SimHidAccess final : public HidAccess {
 public:
  explicit SimHidAccess(std::shared_ptr<VirtualProgrammer> model) : model_(std::move(model)) {}

  std::shared_ptr<HidDevice> OpenFirst(uint16_t vendorId, uint16_t productId) override {
    if (!IsProgrammer(vendorId, productId)) return nullptr;
    // Read once, then both checked and stored: if an unplug and replug slip in between, the new
    // handle belongs to the old generation and is dead, not half bound to the new one.
    const uint64_t generation = model_->Generation();
    if (!model_->IsAlive(generation)) return nullptr;
    return std::make_shared<SimHidDevice>(model_, generation);
  }

  std::vector<HidDeviceInfo> Enumerate(uint16_t vendorId, uint16_t productId) override {
    if (!IsProgrammer(vendorId, productId) || !model_->IsPlugged()) return {};
    HidDeviceInfo info;
    info.path = "sim";
    info.serial = "SIM0001";
    info.manufacturer = "Qarvel";
    info.product = "Qarvel Pro (virtual)";
    info.canOpen = true;
    return {info};
  }

 private:
  std::shared_ptr<VirtualProgrammer> model_;
};

class SimArrivalMonitor final : public ArrivalMonitor {
 public:
  // The body has to use model_, since the parameter was moved from. pending_ must exist before the
  // listener is added, because the lambda copies that pointer.
  explicit SimArrivalMonitor(std::shared_ptr<VirtualProgrammer> model)
      : model_(std::move(model)), pending_(std::make_shared<PendingEvents>()) {
    // The listener holds the counter itself: a Replug racing with this monitor's
    // destruction still raises into a live object.
    listenerId_ = model_->AddArrivalListener([pending = pending_] { pending->Raise(); });
  }

  ~SimArrivalMonitor() override { model_->RemoveArrivalListener(listenerId_); }

  int Fd() const override { return pending_->Fd(); }
  void* WaitHandle() const override { return pending_->WaitHandle(); }

  int DrainEvents() override { return pending_->Take(); }

 private:
  std::shared_ptr<VirtualProgrammer> model_;
  std::shared_ptr<PendingEvents> pending_;
  int listenerId_ = 0;
};

}  // namespace

std::unique_ptr<HidAccess> MakeSimHidAccess(std::shared_ptr<VirtualProgrammer> model) {
  return std::make_unique<SimHidAccess>(std::move(model));
}

std::unique_ptr<ArrivalMonitor> MakeSimArrivalMonitor(std::shared_ptr<VirtualProgrammer> model) {
  return std::make_unique<SimArrivalMonitor>(std::move(model));
}
