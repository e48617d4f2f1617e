// The dialog and the production ledger: an offline update with rolling codes takes its
// range in the ledger before anything is sent. A range that overlaps a taken one, or that
// has no end, a step of 0 or wraps past FFFFFFFF, is sent only when the operator says so
// ("No" is the default). Every update let through is recorded in the ledger when it ends,
// with the range it used; the range stays taken whatever the update's outcome.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/operation_events.h"
#include "core/texts.h"
#include "ledger/ledger.h"

class OfflineLedger {
 public:
  using Tell = std::function<void(const Message& text)>;
  // shownName: the ledger as it may be shown (a connection's password masked).
  // recordFailed: tells the operator that a record could not be stored (any thread).
  OfflineLedger(std::unique_ptr<Ledger> ledger, std::string shownName, Taker taker,
                Tell recordFailed);
  ~OfflineLedger();
  OfflineLedger(const OfflineLedger&) = delete;
  OfflineLedger& operator=(const OfflineLedger&) = delete;

  // How the window asks a question (text, buttons, the safe button) and tells a failure.
  using Ask = std::function<int(const std::string& text, const std::vector<std::string>& buttons,
                                int safeIndex)>;

  // Window thread, before the update is sent. draft: the record as far as it is known
  // before the update (time, device, chip, mode, file, image, options); it is completed
  // and stored when the update ends. False: nothing is to be sent (the operator declined,
  // or the ledger failed, which tell() has said).
  bool TakeRange(const RollingRange& range, const std::string& programmer, OperationRecord draft,
                 const Ask& ask, const Tell& tell);

  // Records stored so far, and the last failure to store one (for the window's status
  // and the tests).
  int recordsStored() const;
  std::string lastRecordError() const;

 private:
  void OnEvent(const OperationEvent& event);
  void OnWithdrawal(const SuccessWithdrawal& withdrawal);
  void WriteRecords();

  std::unique_ptr<Ledger> ledger_;
  const std::string shownName_;
  const Taker taker_;
  const Tell recordFailed_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  // The update let through, until its operation starts and ends.
  struct Pending {
    OperationRecord record;
    int64_t rangeId = 0;
    uint32_t operation = 0;  // 0 until it started
    std::chrono::steady_clock::time_point started;
    bool amend = false;  // an outcome amended (AmendOutcome), not a new record
  };
  std::optional<Pending> pending_;
  // The last update recorded as a success, until its success can no longer be withdrawn.
  std::optional<Pending> succeeded_;
  std::deque<Pending> toWrite_;
  bool stopping_ = false;
  int stored_ = 0;
  std::string lastError_;
  std::thread writer_;
  // Last: unsubscribed before the members above go away.
  std::unique_ptr<OperationEventSubscription> subscription_;
  std::unique_ptr<WithdrawalSubscription> withdrawals_;
};
