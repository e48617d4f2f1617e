/*
 * Turns operation events into values that the command line can ask for after a click. Events
 * arrive through the subscription and are stored by Take; the getters return copies under the same
 * mutex, so events and questions may come from different threads.
 */
#include "cli/operation_readings.h"

// The callback holds this object's address, so the object must stay where it was built.
OperationReadings::OperationReadings()
    : subscription_([this](const OperationEvent& event) { Take(event); }) {}

void OperationReadings::Take(const OperationEvent& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  switch (event.kind) {
    case OperationEventKind::kStarted:
      // Never reset: a caller compares the count before and after a click to see whether it
      // started something.
      ++started_;
      // Old values must not pass for this operation's. The image checksum stays, because the image
      // is loaded before the operation that sends it.
      checksum_.reset();
      rollingCode_.reset();
      blank_.reset();
      refusalStatus_.reset();
      break;
    case OperationEventKind::kChecksumRead:
      checksum_ = event.checksum;
      break;
    case OperationEventKind::kRollingCodeRead:
      rollingCode_ = event.rollingCode;
      break;
    case OperationEventKind::kBlankRead:
      blank_ = event.blank;
      break;
    case OperationEventKind::kImageChecksum:
      imageChecksum_ = event.checksum;
      break;
    case OperationEventKind::kEnded:
      if (event.outcome == OperationOutcome::kRefused && event.hasStatus)
        refusalStatus_ = event.status;
      break;
    case OperationEventKind::kProgress:
      break;
  }
}

uint32_t OperationReadings::StartedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_;
}

std::optional<uint16_t> OperationReadings::ImageChecksum() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return imageChecksum_;
}

std::optional<uint16_t> OperationReadings::Checksum() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return checksum_;
}

std::optional<uint32_t> OperationReadings::RollingCode() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rollingCode_;
}

std::optional<bool> OperationReadings::Blank() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blank_;
}

std::optional<uint8_t> OperationReadings::RefusalStatus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refusalStatus_;
}
