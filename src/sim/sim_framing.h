// The programmer's own framing: a plain receiver (a frame runs from flag to flag, 0x7D
// escapes the next byte by XOR 0x20) and the response encoder. Deliberately not the PC's
// receiver, so that the two sides check each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class SimFrameDecoder {
 public:
  // Longest frame kept, FCS included; a longer one is dropped as bad. The longest request
  // (a 1028-byte firmware block) needs 1030.
  static constexpr size_t kMaxFrameBytes = 4096;

  enum class Result { kNone, kMessage, kBadFrame };

  // Feeds one byte. kMessage when a closing flag ended a frame whose FCS holds; the
  // message (FCS removed) is then in message(). kBadFrame when a frame ended that fails
  // its FCS, is too short to hold one, is too long, or ends inside an escape. Bytes
  // outside a frame (the zero padding of output reports) are ignored.
  Result Feed(uint8_t b);

  const std::vector<uint8_t>& message() const { return message_; }
  // Inside a frame: its opening flag came, its closing flag not yet.
  bool InFrame() const { return inFrame_; }
  void Reset();

 private:
  bool inFrame_ = false;
  bool escape_ = false;
  bool overflow_ = false;
  std::vector<uint8_t> frame_;
  std::vector<uint8_t> message_;
};

// Encodes a response frame: flag, message and FCS (low byte first) with 0x7D and 0x7E
// escaped, flag. With corruptFcs the FCS sent is the wrong one (its complement), for
// fault injection.
std::vector<uint8_t> EncodeSimFrame(const std::vector<uint8_t>& message, bool corruptFcs);
