// VirtualProgrammer: the programmer's side of the link, as a device model that stands in
// for the USB programmer in tests, benchmarks and the socket executable.
//
// Reports: it takes 65-byte output reports as the PC writes them (report id 0, 0x3F,
// up to 63 frame bytes, zero padding) and decodes their bytes 2..64 with its own
// receiver (SimFrameDecoder). Each response goes out whole in one 65-byte input report:
// byte 0 report id 0, byte 1 the count N, the opening flag at byte 2 and N the index of
// the closing flag (N = frame length + 1), so the PC, which feeds bytes 1..N, sees the
// count byte discarded by the opening flag and nothing after the frame. With
// SimOptions::countPointsAtFcs, N is the index of the last FCS byte instead.
//
// Protocol: see sim/sim_protocol.h for what is checked and answered. An erase answers
// with progress responses, eraseUnitsPerStep units more each, one per eraseIntervalMicros;
// the chip is blank once the response with the full count goes out. Any new request ends
// a running erase.
//
// Timing: with usbTiming, at most one 64-byte transaction per 1 ms frame each way: an
// output report takes the next free 1 ms slot (WriteReport sleeps until it), an input
// report the next free 1 ms slot of its direction (ReadReport waits for it).
//
// Faults are scripted per request (sim/sim_faults.h). Unplug() makes every handle dead
// (reads and writes fail at once); Replug() is a fresh plug-in: a new handle can be
// opened, arrival listeners are told, handles opened before stay dead. Memory, offline
// data and firmware survive unplugging.
//
// Threads: WriteReport on one thread, ReadReport on another and the accessors on any
// third are safe together; one mutex guards the model. A timer thread releases delayed
// responses and erase progress at their time; the destructor stops and joins it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "link/hid_access.h"
#include "sim/sim_faults.h"
#include "sim/sim_framing.h"
#include "sim/sim_protocol.h"

struct SimOptions {
  bool usbTiming = false;
  uint32_t eraseIntervalMicros = 20000;
  uint32_t eraseUnitsPerStep = 4;
  bool countPointsAtFcs = false;
  uint32_t responseDelayMicros = 0;
  // Keep every request, response and acknowledged image for the log accessors below.
  // Off unless a test asks for it (here or with SetKeepLog): a long session of the dialog
  // or qarvel on the virtual programmer, or the socket executable serving for days, must
  // stay in bounded memory. Counts and the latest header, record, sequences and image
  // are kept either way.
  bool keepLog = false;
};

class VirtualProgrammer {
 public:
  // Input reports waiting to be read; like a device's endpoint buffer, the oldest is
  // dropped when a reader falls this far behind.
  static constexpr size_t kMaxQueuedReports = 64;

  explicit VirtualProgrammer(SimOptions options = {});
  ~VirtualProgrammer();
  VirtualProgrammer(const VirtualProgrammer&) = delete;
  VirtualProgrammer& operator=(const VirtualProgrammer&) = delete;

  // --- Backend side. A handle remembers the generation it was opened in; it is alive
  // while the model is plugged in that same generation.
  uint64_t Generation() const;
  bool IsPlugged() const;
  bool IsAlive(uint64_t generation) const;
  // One output report of HID_REPORT_SIZE bytes. HID_REPORT_SIZE, or -1 when not alive.
  int WriteReport(uint64_t generation, const uint8_t* report);
  // Blocks until an input report is due: HID_REPORT_SIZE; 0 once interrupted is set (the
  // setter then calls WakeReaders()); -1 when not alive.
  int ReadReport(uint64_t generation, const std::atomic<bool>& interrupted, uint8_t* report);
  // An input report already due, without waiting: HID_REPORT_SIZE, 0 when none is (and
  // always 0 with USB timing, where a report is due only at the end of its frame), -1
  // when not alive.
  int PollReport(uint64_t generation, uint8_t* report);
  void WakeReaders();
  // Called (under the model's lock, so keep it short) on every Replug().
  int AddArrivalListener(std::function<void()> listener);
  void RemoveArrivalListener(int id);

  // --- Control.
  void Unplug();
  void Replug();
  // Replaces the fault script and restarts the request count at 0.
  void SetFaults(std::vector<SimFault> faults);
  void ClearFaults() { SetFaults({}); }
  void SetResponseDelayMicros(uint32_t micros);
  void SetChipMemory(uint8_t chipNumber, std::vector<uint8_t> bytes);

  // --- Log and state, for tests.
  // Switches the log on or off from now on (SimOptions::keepLog); switching it off empties
  // it. For a model that a session created, e.g. MakeDeviceChoice("sim").
  void SetKeepLog(bool keep);
  // What the log holds now: its entries (requests, responses, acknowledged images) and
  // their bytes.
  struct LogSize {
    size_t entries = 0;
    size_t bytes = 0;
  };
  LogSize LogHeld() const;
  // With the log on (else empty):
  std::vector<std::vector<uint8_t>> ReceivedMessages() const;  // decoded requests, in order
  std::vector<std::vector<uint8_t>> SentResponses() const;     // response messages queued
  size_t ReceivedCount() const;
  size_t SentCount() const;
  std::vector<uint8_t> LastHeader() const;
  std::vector<uint8_t> LastRecord() const;
  std::vector<uint8_t> BlockSequences() const;  // of the latest transfer
  std::vector<uint8_t> LastImage() const;       // reassembled at the latest last block
  std::vector<uint8_t> ChipMemory(uint8_t chipNumber) const;
  SimOfflineData OfflineData() const;
  std::vector<uint8_t> Firmware() const;
  uint32_t FcsFailures() const;
  uint32_t CompletedTransfers() const;
  std::vector<SimAcknowledgedImage> AcknowledgedImages() const;  // with the log on
  size_t ScheduledResponses() const;  // waiting for their time (erase progress, delay)
  size_t QueuedReports() const;       // due and not yet read
  // Wait (up to timeout) until at least count requests were received / responses queued.
  bool WaitForReceived(size_t count, std::chrono::milliseconds timeout) const;
  bool WaitForSent(size_t count, std::chrono::milliseconds timeout) const;

 private:
  using Clock = std::chrono::steady_clock;
  using Report = std::array<uint8_t, HID_REPORT_SIZE>;

  struct FaultEffect {
    bool refuse = false;
    uint8_t status = 1;
    bool refuseWithUnits = false;
    uint8_t refuseUnits = 0;
    bool drop = false;
    bool corruptFcs = false;
    bool stray = false;
    uint8_t strayByte = 0;
    bool stall = false;
    uint32_t stallUnits = 0;
    bool unplug = false;
    bool duplicate = false;
    uint32_t duplicateDelayMicros = 0;
    uint32_t lateMicros = 0;
    uint32_t slowEraseMicros = 0;  // non-zero: a slow erase that never finishes
    bool corruptStore = false;
    bool earlyAck = false;
    bool noPayload = false;
    uint32_t chatterMicros = 0;
  };

  struct Outgoing {
    Clock::time_point due;
    Report report{};
    std::vector<uint8_t> message;
    bool drop = false;
    bool duplicate = false;
    uint32_t duplicateDelayMicros = 0;
    bool erase = false;
    bool chatter = false;       // an unsolicited acknowledgement (kChatter)
    uint8_t eraseDoneChip = 0;  // non-zero: this response ends the erase of that chip
    uint32_t repeatMicros = 0;  // non-zero: sent again this long after, for ever
  };

  FaultEffect FaultsFor(uint32_t messageNumber) const;
  void CorruptStoredByteLocked();
  void OnMessageLocked(const std::vector<uint8_t>& message);
  void ScheduleEraseLocked(uint8_t chipNumber, int fullUnits, const FaultEffect& effect,
                           Clock::time_point start);
  void ScheduleLocked(Outgoing out);
  void ReleaseLocked(Outgoing out);
  Report BuildReport(const std::vector<uint8_t>& message, const FaultEffect& effect) const;
  void UnplugLocked();
  void TimerLoop();
  Clock::time_point FrameStart(Clock::time_point t) const;

  SimOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable readCv_;
  std::condition_variable timerCv_;
  mutable std::condition_variable logCv_;

  bool plugged_ = true;
  uint64_t generation_ = 1;
  bool stop_ = false;
  Clock::time_point nextOutSlot_{};
  Clock::time_point nextInSlot_{};
  Clock::time_point inDue_{};  // when the IN transaction under way delivers
  const Clock::time_point epoch_ = Clock::now();

  SimFrameDecoder decoder_;
  SimProtocol protocol_;
  std::vector<SimFault> faults_;
  uint32_t messageCount_ = 0;  // since SetFaults, for the fault script
  size_t receivedCount_ = 0;
  size_t sentCount_ = 0;
  uint32_t fcsFailures_ = 0;

  std::deque<Outgoing> scheduled_;
  std::deque<Report> ready_;
  std::vector<std::vector<uint8_t>> received_;
  std::vector<std::vector<uint8_t>> sent_;

  std::map<int, std::function<void()>> arrivalListeners_;
  int nextListenerId_ = 1;

  std::thread timer_;
};
