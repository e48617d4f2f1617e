// The status byte of the programmer's responses, read from the input reports as they pass
// the port's report tap: the receive thread acts on a refusal but keeps no record of its
// status, which the result of a run names.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

// The status byte (index 1 of the decoded message) of the frame an input report carries,
// decoded as the receive thread decodes it (count byte first, then the frame); nullopt
// when the report holds no frame that passes its FCS.
std::optional<uint8_t> ResponseStatusOf(const uint8_t* report);

class ResponseStatusTap {
 public:
  // Called with every input report (any thread).
  void Feed(const uint8_t* report);
  // The status of the last failure response since Clear(), if there was one.
  std::optional<uint8_t> LastFailure() const;
  void Clear() { last_.store(-1); }

 private:
  std::atomic<int> last_{-1};
};
