// What the command line learns of the operations it runs, from their events: whether a
// click started one, the values the programmer gave, the checksum of the image loaded,
// and the status of a refusal. Subscribed for the object's lifetime; any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "core/operation_events.h"

class OperationReadings {
 public:
  OperationReadings();

  // Operations handed to the worker so far.
  uint32_t StartedCount() const;
  // Since the last operation started (or ever, for the image).
  std::optional<uint16_t> ImageChecksum() const;
  std::optional<uint16_t> Checksum() const;
  std::optional<uint32_t> RollingCode() const;
  std::optional<bool> Blank() const;
  // The programmer's status when the last operation ended refused.
  std::optional<uint8_t> RefusalStatus() const;

 private:
  void Take(const OperationEvent& event);

  mutable std::mutex mutex_;
  uint32_t started_ = 0;
  std::optional<uint16_t> imageChecksum_;
  std::optional<uint16_t> checksum_;
  std::optional<uint32_t> rollingCode_;
  std::optional<bool> blank_;
  std::optional<uint8_t> refusalStatus_;
  // Last: unsubscribed before the fields above go away.
  OperationEventSubscription subscription_;
};
