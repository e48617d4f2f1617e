/*
 * Decodes the frame in an input report, checks its FCS and picks out the status byte. The tap
 * keeps the latest nonzero status in an atomic, so feeding and asking may happen on different
 * threads without a lock.
 */
#include "cli/response_status.h"

#include <vector>

#include "link/frame_codec.h"
#include "link/hid_access.h"

std::optional<uint8_t> ResponseStatusOf(const uint8_t* report) {
  unsigned n = report[1];
  // The count byte may claim more than a report holds; capped, the loop stays inside it.
  if (n > HID_REPORT_SIZE - 1) n = HID_REPORT_SIZE - 1;
  std::vector<uint8_t> frame;
  bool escape = false;
  for (unsigned i = 1; i <= n; ++i) {
    uint8_t b = report[i];
    if (b == FRAME_FLAG) {
      // As the receiver: a flag restarts only a short buffer.
      if (frame.size() <= 2) {
        frame.clear();
        escape = false;
      }
      continue;
    }
    if (b == FRAME_ESCAPE) {
      escape = true;
      continue;
    }
    if ((b == 0x5D || b == 0x5E) && escape) {
      escape = false;
      b ^= FRAME_ESCAPE_MASK;
    }
    frame.push_back(b);
  }
  if (frame.size() < 4) return std::nullopt;
  const size_t count = frame.size();
  // The FCS comes last, low byte first.
  const uint16_t received = static_cast<uint16_t>(frame[count - 2] | (frame[count - 1] << 8));
  if (Fcs16(frame.data(), count - 2) != received) return std::nullopt;
  return frame[1];
}

void ResponseStatusTap::Feed(const uint8_t* report) {
  const std::optional<uint8_t> status = ResponseStatusOf(report);
  // A later success does not erase a recorded failure.
  if (status && *status != 0) last_.store(*status);
}

std::optional<uint8_t> ResponseStatusTap::LastFailure() const {
  const int v = last_.load();
  if (v < 0) return std::nullopt;
  return static_cast<uint8_t>(v);
}
