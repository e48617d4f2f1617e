/*
 * Runs the device side of a HID link as an in-memory model. WriteReport feeds report bytes to
 * decoder_; a whole message goes through OnMessageLocked, which applies the scripted faults, asks
 * protocol_ for a reply and schedules it. A response waits in scheduled_ until its due time, then
 * ReleaseLocked moves its report to ready_, where ReadReport or PollReport picks it up. All this
 * state is guarded by mutex_, and methods ending in Locked expect the caller to hold it. readCv_
 * wakes readers, timerCv_ the timer thread and logCv_ the WaitFor methods.
 */
#include "sim/virtual_programmer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::chrono::milliseconds kUsbFrame{1};
constexpr int kFirstFrameByte = 2;

}  // namespace

VirtualProgrammer::VirtualProgrammer(SimOptions options) : options_(options) {
  // With 0, ScheduleEraseLocked would compute 0 units at its first step and return, so an erase
  // would get no progress response at all.
  if (options_.eraseUnitsPerStep == 0) options_.eraseUnitsPerStep = 1;
  protocol_.SetKeepHistory(options_.keepLog);
  // Started in the body, when all members that TimerLoop uses have been constructed.
  timer_ = std::thread([this] { TimerLoop(); });
}

VirtualProgrammer::~VirtualProgrammer() {
  {
    // The flags change under the mutex so that the timer thread cannot test stop_, miss the
    // notification and then go to sleep for good.
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    plugged_ = false;
  }
  timerCv_.notify_all();
  readCv_.notify_all();
  // The join has to come before the members go away: TimerLoop uses them, and destroying a
  // std::thread that is still joinable ends the process.
  timer_.join();
}

uint64_t VirtualProgrammer::Generation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return generation_;
}

bool VirtualProgrammer::IsPlugged() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return plugged_;
}

bool VirtualProgrammer::IsAlive(uint64_t generation) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Being plugged in is not enough: a handle opened in generation 1 stays dead after Unplug and
  // Replug, because generation_ is then 2.
  return plugged_ && generation == generation_;
}

// Frames start every millisecond from the model's creation, like the host's start-of-frame
// clock: a transaction goes into the frame under way when that frame is free for its
// direction, else into the next free one.
VirtualProgrammer::Clock::time_point VirtualProgrammer::FrameStart(Clock::time_point t) const {
  if (t <= epoch_) return epoch_;
  // The duration division yields a whole number and drops the rest: 3.7 ms after epoch_ gives 3,
  // so the frame began at epoch_ + 3 ms.
  return epoch_ + ((t - epoch_) / kUsbFrame) * kUsbFrame;
}

int VirtualProgrammer::WriteReport(uint64_t generation, const uint8_t* report) {
  Clock::time_point slot{};
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!plugged_ || generation != generation_) return -1;
    if (options_.usbTiming) {
      // A write at 3.7 ms with no earlier one takes the frame from 3 to 4 ms and returns after 4
      // ms. A second write at 3.8 ms finds nextOutSlot_ at 4 ms, so it takes the frame from 4 to 5
      // ms.
      slot = std::max(FrameStart(Clock::now()), nextOutSlot_);
      nextOutSlot_ = slot + kUsbFrame;
    }
  }
  // A transaction is complete at the end of its 1 ms frame, so the programmer sees the
  // report (and can answer it) only then. Only this writer waits for its own slot;
  // readers and accessors go on meanwhile.
  if (options_.usbTiming) std::this_thread::sleep_until(slot + kUsbFrame);

  std::lock_guard<std::mutex> lock(mutex_);
  // Checked again because the mutex was free during the sleep: an unplug or replug meanwhile makes
  // this handle dead, and its bytes must not reach the decoder of the new generation.
  if (!plugged_ || generation != generation_) return -1;
  // An acknowledgement that comes before the request is whole (early-ack).
  if (!decoder_.InFrame() && FaultsFor(messageCount_ + 1).earlyAck) {
    Outgoing early;
    early.due = Clock::now();
    early.message = {0x00, 0x00};
    early.report = BuildReport(early.message, FaultEffect{});
    ScheduleLocked(std::move(early));
  }
  // A scripted unplug inside OnMessageLocked clears plugged_, which stops the loop here; otherwise
  // the rest of the report would go into the decoder that was just reset.
  for (int i = kFirstFrameByte; i < HID_REPORT_SIZE && plugged_; ++i) {
    switch (decoder_.Feed(report[i])) {
      case SimFrameDecoder::Result::kMessage:
        OnMessageLocked(decoder_.message());
        break;
      case SimFrameDecoder::Result::kBadFrame:
        // A bad frame gets no response and does not advance messageCount_, so fault scripts number
        // the decoded requests alone.
        ++fcsFailures_;
        logCv_.notify_all();
        break;
      case SimFrameDecoder::Result::kNone:
        break;
    }
  }
  // Also returned when this report itself triggered a scripted unplug: the report was taken, and
  // the next write gets -1.
  return HID_REPORT_SIZE;
}

int VirtualProgrammer::ReadReport(uint64_t generation, const std::atomic<bool>& interrupted,
                                  uint8_t* report) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Tested before anything else, so an interrupted reader returns 0 even if a report is waiting
    // or the handle is dead.
    if (interrupted.load(std::memory_order_acquire)) return 0;
    if (!plugged_ || generation != generation_) return -1;
    if (ready_.empty()) {
      readCv_.wait(lock);
      continue;
    }
    if (options_.usbTiming) {
      const Clock::time_point now = Clock::now();
      // The IN transaction takes the next free frame and delivers at its end.
      if (inDue_ == Clock::time_point{}) {
        const Clock::time_point slot = std::max(FrameStart(now), nextInSlot_);
        nextInSlot_ = slot + kUsbFrame;
        inDue_ = slot + kUsbFrame;
      }
      if (inDue_ > now) {
        // After the wait the loop starts over, since the handle may have died or the reader may
        // have been interrupted in the meantime.
        readCv_.wait_until(lock, inDue_);
        continue;
      }
      // Cleared so that the next report claims a frame of its own.
      inDue_ = Clock::time_point{};
    }
    std::memcpy(report, ready_.front().data(), HID_REPORT_SIZE);
    ready_.pop_front();
    return HID_REPORT_SIZE;
  }
}

int VirtualProgrammer::PollReport(uint64_t generation, uint8_t* report) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Liveness comes before the empty check, so a polling caller can tell a dead handle (-1) from an
  // idle one (0).
  if (!plugged_ || generation != generation_) return -1;
  if (options_.usbTiming || ready_.empty()) return 0;
  std::memcpy(report, ready_.front().data(), HID_REPORT_SIZE);
  ready_.pop_front();
  return HID_REPORT_SIZE;
}

void VirtualProgrammer::WakeReaders() {
  // The setter of the interrupted flag takes the mutex here, so the notification cannot fall
  // between a reader's test of the flag and its wait.
  std::lock_guard<std::mutex> lock(mutex_);
  readCv_.notify_all();
}

int VirtualProgrammer::AddArrivalListener(std::function<void()> listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int id = nextListenerId_++;
  arrivalListeners_[id] = std::move(listener);
  return id;
}

// Replug holds the same mutex while it calls the listeners, so once this returns the listener is
// not running and will not be called again. An unknown id is ignored.
void VirtualProgrammer::RemoveArrivalListener(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  arrivalListeners_.erase(id);
}

void VirtualProgrammer::Unplug() {
  std::lock_guard<std::mutex> lock(mutex_);
  UnplugLocked();
}

// Drops everything in transit but leaves generation_, faults_ and messageCount_ alone: the fault
// script goes on counting across a replug. The decoder is reset so that half a frame from before
// cannot join bytes written afterwards. Waiting readers wake up, see plugged_ false and return -1.
void VirtualProgrammer::UnplugLocked() {
  plugged_ = false;
  scheduled_.clear();
  ready_.clear();
  decoder_.Reset();
  protocol_.AbandonTransfer();
  readCv_.notify_all();
  timerCv_.notify_all();
}

void VirtualProgrammer::Replug() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Replugging a model that is still plugged in counts as an unplug first, so no old report is
  // left for the new generation.
  if (plugged_) UnplugLocked();
  plugged_ = true;
  ++generation_;
  // Listeners run with mutex_ held, and it is not recursive: a listener that calls a method of
  // this model which locks it would deadlock.
  for (auto& [id, listener] : arrivalListeners_) listener();
}

void VirtualProgrammer::SetFaults(std::vector<SimFault> faults) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = std::move(faults);
  messageCount_ = 0;
  // Chatter reschedules itself without looking at faults_, so replacing the script would not stop
  // it; it has to be taken out of the queue here.
  std::erase_if(scheduled_, [](const Outgoing& out) { return out.chatter; });
}

void VirtualProgrammer::SetResponseDelayMicros(uint32_t micros) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Takes effect from the next request on; responses already scheduled keep their due time.
  options_.responseDelayMicros = micros;
}

void VirtualProgrammer::SetChipMemory(uint8_t chipNumber, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  protocol_.SetChipMemory(chipNumber, std::move(bytes));
}

void VirtualProgrammer::CorruptStoredByteLocked() {
  // The header of the transfer that just ended names the chip: 1E 26 op 26 chip 26 01 01.
  const std::vector<uint8_t>& header = protocol_.LastHeader();
  if (header.size() < 5) return;
  // Only the operations that program the chip (0x00, 0x01, 0x0A) store into it.
  if (header[2] != 0x00 && header[2] != 0x01 && header[2] != 0x0A) return;
  std::vector<uint8_t> memory = protocol_.ChipMemory(header[4]);
  if (memory.empty()) return;
  // Inverting all bits guarantees a different value, whatever was stored: 0xFF becomes 0x00 and
  // 0x3A becomes 0xC5.
  memory.back() = static_cast<uint8_t>(~memory.back());
  protocol_.SetChipMemory(header[4], std::move(memory));
}

// Merges all faults that match the message number into one effect. Different kinds add up; of two
// faults of the same kind, the later one in the script sets the values. It changes no state, so
// WriteReport can ask about a request that has not arrived yet.
VirtualProgrammer::FaultEffect VirtualProgrammer::FaultsFor(uint32_t messageNumber) const {
  FaultEffect effect;
  for (const SimFault& fault : faults_) {
    if (fault.message != SimFault::kEveryMessage && fault.message != messageNumber) continue;
    switch (fault.kind) {
      case SimFault::Kind::kStatus:
        effect.refuse = true;
        // A scripted status of 0 becomes 1, so a refusal carries a non-zero code.
        effect.status = fault.status != 0 ? fault.status : 1;
        effect.refuseWithUnits = fault.hasUnits;
        effect.refuseUnits = static_cast<uint8_t>(fault.units);
        break;
      case SimFault::Kind::kDrop:
        effect.drop = true;
        break;
      case SimFault::Kind::kCorruptFcs:
        effect.corruptFcs = true;
        break;
      case SimFault::Kind::kStrayByte:
        effect.stray = true;
        effect.strayByte = fault.strayByte;
        break;
      case SimFault::Kind::kStallErase:
        effect.stall = true;
        effect.stallUnits = fault.units;
        break;
      case SimFault::Kind::kUnplug:
        effect.unplug = true;
        break;
      case SimFault::Kind::kDuplicate:
        effect.duplicate = true;
        effect.duplicateDelayMicros = fault.delayMicros;
        break;
      case SimFault::Kind::kLate:
        effect.lateMicros = fault.delayMicros;
        break;
      case SimFault::Kind::kSlowErase:
        effect.slowEraseMicros = fault.intervalMicros;
        break;
      case SimFault::Kind::kCorruptStore:
        effect.corruptStore = true;
        break;
      case SimFault::Kind::kEarlyAck:
        effect.earlyAck = true;
        break;
      case SimFault::Kind::kNoPayload:
        effect.noPayload = true;
        break;
      case SimFault::Kind::kChatter:
        effect.chatterMicros = fault.intervalMicros;
        break;
    }
  }
  return effect;
}

// Handles one decoded request from start to end under a single lock hold. The order matters: the
// request is counted first, so that the script's first message is number 1; then a running erase
// is cancelled, the faults are looked up, and the reply is built and scheduled.
void VirtualProgrammer::OnMessageLocked(const std::vector<uint8_t>& message) {
  // receivedCount_ runs for the life of the model, while messageCount_ restarts with SetFaults.
  ++receivedCount_;
  if (options_.keepLog) received_.push_back(message);
  ++messageCount_;
  logCv_.notify_all();

  // A new request ends a running erase: its remaining progress is never sent.
  std::erase_if(scheduled_, [](const Outgoing& out) { return out.erase; });

  const FaultEffect effect = FaultsFor(messageCount_);
  const bool chattering = std::any_of(scheduled_.begin(), scheduled_.end(),
                                      [](const Outgoing& o) { return o.chatter; });
  // A chatter entry puts itself back into scheduled_ when it is released, so one is enough.
  // Without this test, a chatter fault set for every message would add another endless stream with
  // each request.
  if (effect.chatterMicros != 0 && !chattering) {
    Outgoing chatter;
    chatter.due = Clock::now() + std::chrono::microseconds(effect.chatterMicros);
    chatter.message = {0x00, 0x00};
    chatter.report = BuildReport(chatter.message, FaultEffect{});
    chatter.chatter = true;
    chatter.repeatMicros = effect.chatterMicros;
    ScheduleLocked(std::move(chatter));
  }
  // The request has been counted and logged, but protocol_ does not see it and no response
  // follows.
  if (effect.unplug) {
    UnplugLocked();
    return;
  }
  const Clock::time_point now = Clock::now();
  const Clock::time_point due =
      now + std::chrono::microseconds(options_.responseDelayMicros + effect.lateMicros);
  SimReply reply;
  if (effect.refuse) {
    // A refused request bypasses Handle, so the faults that alter a normal outcome, corruptStore
    // and noPayload, have no effect on it.
    reply.message = protocol_.Refuse(message, effect.status);
    // The units done go where an erase response carries them, byte 2.
    if (effect.refuseWithUnits) {
      if (reply.message.size() < 3) reply.message.resize(3, 0);
      reply.message[2] = effect.refuseUnits;
    }
  } else {
    // Many requests do not finish a transfer. Comparing the count before and after Handle limits
    // the corruption to the request that completed one.
    const uint32_t completedBefore = protocol_.CompletedTransfers();
    reply = protocol_.Handle(message);
    if (effect.corruptStore && protocol_.CompletedTransfers() != completedBefore)
      CorruptStoredByteLocked();
    if (effect.noPayload && reply.kind == SimReply::Kind::kAnswer && reply.message.size() > 2)
      reply.message.resize(2);
  }
  if (reply.kind == SimReply::Kind::kErase) {
    ScheduleEraseLocked(reply.chipNumber, reply.eraseUnits, effect, due);
    return;
  }
  Outgoing out;
  out.due = due;
  // The report has to be built before the next line moves the message out of reply.
  out.report = BuildReport(reply.message, effect);
  out.message = std::move(reply.message);
  out.drop = effect.drop;
  out.duplicate = effect.duplicate;
  out.duplicateDelayMicros = effect.duplicateDelayMicros;
  ScheduleLocked(std::move(out));
}

// Queues the whole run of progress responses at once, the first one interval after start. With
// fullUnits 10 and a step of 4 they report 4, 8 and 10. A stall at 5 gives 4 and 5, and a stall at
// 0 gives none.
void VirtualProgrammer::ScheduleEraseLocked(uint8_t chipNumber, int fullUnits,
                                            const FaultEffect& effect, Clock::time_point start) {
  const int step = static_cast<int>(options_.eraseUnitsPerStep);
  const bool slow = effect.slowEraseMicros != 0;
  int limit = effect.stall ? static_cast<int>(effect.stallUnits) : fullUnits;
  // Staying one unit below the full count keeps a slow erase from completing: for fullUnits 10 and
  // a step of 4 it reports 4, 8 and 9, and the 9 then repeats.
  if (slow) limit = std::min(limit, fullUnits - 1);
  const auto interval =
      std::chrono::microseconds(slow ? effect.slowEraseMicros : options_.eraseIntervalMicros);
  Clock::time_point due = start;
  for (int units = step;; units += step) {
    // The stall point itself is reported, then nothing more.
    const int reported = std::min({units, fullUnits, limit});
    if (reported <= 0) return;
    due += interval;
    Outgoing out;
    out.due = due;
    out.message = SimProtocol::EraseProgress(static_cast<uint8_t>(reported));
    out.report = BuildReport(out.message, effect);
    out.drop = effect.drop;
    out.duplicate = effect.duplicate;
    out.erase = true;
    // Only the response with the full count carries the chip number, so a stalled, slow or
    // cancelled erase leaves the chip's memory as it was.
    if (reported == fullUnits) out.eraseDoneChip = chipNumber;
    const bool last = reported == fullUnits || reported == limit;
    if (last && slow) out.repeatMicros = effect.slowEraseMicros;
    ScheduleLocked(std::move(out));
    if (last) return;
  }
}

void VirtualProgrammer::ScheduleLocked(Outgoing out) {
  // With no delay and an empty queue the response is released on the calling thread, so it is
  // already in ready_ when WriteReport returns. Otherwise it has to queue, even if it is due now.
  if (scheduled_.empty() && out.due <= Clock::now()) {
    ReleaseLocked(std::move(out));
    return;
  }
  // First in, first out: a response never overtakes an earlier one.
  scheduled_.push_back(std::move(out));
  timerCv_.notify_all();
}

void VirtualProgrammer::ReleaseLocked(Outgoing out) {
  // Done before the drop test: the chip is blank after a full erase even if the final response is
  // lost.
  if (out.eraseDoneChip != 0) protocol_.EraseChip(out.eraseDoneChip);
  if (out.repeatMicros != 0) {
    // A slow erase that never finishes: the same progress again, until a new request
    // or an unplug ends it.
    Outgoing again = out;
    // Counted from the planned time, not from now, so a timer thread that wakes late does not
    // shift the later repeats. The copy keeps its erase or chatter flag, by which a new request or
    // SetFaults finds and removes it.
    again.due = out.due + std::chrono::microseconds(out.repeatMicros);
    scheduled_.push_back(std::move(again));
    timerCv_.notify_all();
  }
  // A dropped response is neither counted nor logged, so WaitForSent does not see it.
  if (out.drop) return;
  if (out.duplicate && out.duplicateDelayMicros != 0) {
    // The copy follows on its own time, behind whatever is already waiting.
    Outgoing copy = out;
    // Cleared so that the copy goes out once: it must not spawn another copy, start a second
    // repeating stream or erase the chip again.
    copy.duplicate = false;
    copy.duplicateDelayMicros = 0;
    copy.repeatMicros = 0;
    copy.eraseDoneChip = 0;
    copy.due = Clock::now() + std::chrono::microseconds(out.duplicateDelayMicros);
    scheduled_.push_back(std::move(copy));
    timerCv_.notify_all();
    out.duplicate = false;
  }
  // A duplicate goes into the queue together with the original, so that a reader finds
  // both waiting.
  const int copies = out.duplicate ? 2 : 1;
  for (int i = 0; i < copies; ++i) {
    ++sentCount_;
    if (options_.keepLog) sent_.push_back(out.message);
    // The oldest report makes room. It stays in sentCount_ and the log, so those can exceed what a
    // reader received.
    if (ready_.size() == kMaxQueuedReports) ready_.pop_front();
    ready_.push_back(out.report);
  }
  readCv_.notify_all();
  logCv_.notify_all();
}

VirtualProgrammer::Report VirtualProgrammer::BuildReport(const std::vector<uint8_t>& message,
                                                         const FaultEffect& effect) const {
  const std::vector<uint8_t> frame = EncodeSimFrame(message, effect.corruptFcs);
  Report report{};
  size_t at = kFirstFrameByte;
  if (effect.stray) report[at++] = effect.strayByte;
  // Responses are at most 6 message bytes, 18 frame bytes: always one report.
  std::copy(frame.begin(), frame.end(), report.begin() + static_cast<std::ptrdiff_t>(at));
  // An 18-byte frame starting at byte 2 has its closing flag at byte 19, so the count is 19, or 18
  // with countPointsAtFcs. A stray byte moves the frame and the count up by one.
  const size_t closingFlag = at + frame.size() - 1;
  report[1] = static_cast<uint8_t>(options_.countPointsAtFcs ? closingFlag - 1 : closingFlag);
  return report;
}

// Holds the mutex except while waiting. After a wakeup it looks at the queue afresh, because the
// entry it waited for may have been removed by a new request or an unplug.
void VirtualProgrammer::TimerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    if (scheduled_.empty()) {
      timerCv_.wait(lock);
      continue;
    }
    // Only the front is looked at: an entry due in 5 ms behind one due in 20 ms goes out after 20
    // ms, which keeps responses in order.
    const Clock::time_point due = scheduled_.front().due;
    if (Clock::now() < due) {
      timerCv_.wait_until(lock, due);
      continue;
    }
    Outgoing out = std::move(scheduled_.front());
    // Popped before the release, because ReleaseLocked may append a repeat or a delayed copy to
    // this same queue.
    scheduled_.pop_front();
    ReleaseLocked(std::move(out));
  }
}

void VirtualProgrammer::SetKeepLog(bool keep) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.keepLog = keep;
  protocol_.SetKeepHistory(keep);
  // The counters are left alone, so the WaitFor methods work with the log off too.
  if (!keep) {
    received_ = {};
    sent_ = {};
  }
}

// Counts message and image bytes, not allocated capacity: a 3-byte request and a 2-byte response
// make 2 entries and 5 bytes.
VirtualProgrammer::LogSize VirtualProgrammer::LogHeld() const {
  std::lock_guard<std::mutex> lock(mutex_);
  LogSize size;
  for (const auto* log : {&received_, &sent_}) {
    size.entries += log->size();
    for (const auto& message : *log) size.bytes += message.size();
  }
  for (const SimAcknowledgedImage& image : protocol_.AcknowledgedImages()) {
    ++size.entries;
    size.bytes += image.image.size();
  }
  return size;
}

std::vector<std::vector<uint8_t>> VirtualProgrammer::ReceivedMessages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The copy is made under the lock, so the caller can go through it while the model keeps
  // running.
  return received_;
}

std::vector<std::vector<uint8_t>> VirtualProgrammer::SentResponses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

size_t VirtualProgrammer::ReceivedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return receivedCount_;
}

size_t VirtualProgrammer::SentCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sentCount_;
}

std::vector<uint8_t> VirtualProgrammer::LastHeader() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return protocol_.LastHeader();
}

std::vector<uint8_t> VirtualProgrammer::LastRecord() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return protocol_.LastRecord();
}

std::vector<uint8_t> VirtualProgrammer::BlockSequences() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return protocol_.BlockSequences();
}

std::vector<uint8_t> VirtualProgrammer::LastImage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return protocol_.LastImage();
}

std::vector<uint8_t> VirtualProgrammer::ChipMemory(uint8_t chipNumber) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return protocol_.ChipMemory(chipNumber);
}

SimOfflineData VirtualProgrammer::OfflineData() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return protocol_.OfflineData();
}

std::vector<uint8_t> VirtualProgrammer::Firmware() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return protocol_.Firmware();
}

uint32_t VirtualProgrammer::FcsFailures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return fcsFailures_;
}

uint32_t VirtualProgrammer::CompletedTransfers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return protocol_.CompletedTransfers();
}

std::vector<SimAcknowledgedImage> VirtualProgrammer::AcknowledgedImages() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return protocol_.AcknowledgedImages();
}

size_t VirtualProgrammer::ScheduledResponses() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Stays above 0 while chatter or a slow erase is active, since these put themselves back;
  // waiting for 0 would then not end.
  return scheduled_.size();
}

size_t VirtualProgrammer::QueuedReports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ready_.size();
}

bool VirtualProgrammer::WaitForReceived(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // The count is the total since construction, so to wait for one more request pass
  // ReceivedCount() + 1. A request is handled in the same lock hold that counts it, so on success
  // its reply has been scheduled or released too.
  return logCv_.wait_for(lock, timeout, [&] { return receivedCount_ >= count; });
}

bool VirtualProgrammer::WaitForSent(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts reports put into ready_: a duplicated response counts twice, a dropped one not at all.
  return logCv_.wait_for(lock, timeout, [&] { return sentCount_ >= count; });
}
