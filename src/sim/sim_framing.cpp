/*
 * Turns a byte stream into checked messages, and messages into framed bytes. Feed undoes escapes
 * as bytes arrive; errors on the way are only remembered, and the closing flag decides the frame's
 * result. message_ changes just when a frame passes, so a bad frame leaves the previous message
 * readable.
 */
#include "sim/sim_framing.h"

#include "link/frame_codec.h"

SimFrameDecoder::Result SimFrameDecoder::Feed(uint8_t b) {
  if (b == FRAME_FLAG) {
    // Back-to-back flags only reopen; a flag after frame bytes closes the frame and the
    // next flag opens the following one, so padding between frames is never frame data.
    if (!inFrame_ || (frame_.empty() && !escape_ && !overflow_)) {
      inFrame_ = true;
      return Result::kNone;
    }
    inFrame_ = false;
    // Three bytes are one message byte plus the FCS; the test also keeps the size() - 2 below from
    // wrapping.
    const bool broken = escape_ || overflow_ || frame_.size() < 3;
    escape_ = false;
    overflow_ = false;
    Result result = Result::kBadFrame;
    if (!broken) {
      const size_t n = frame_.size() - 2;
      const uint16_t sent = static_cast<uint16_t>(frame_[n] | (frame_[n + 1] << 8));
      if (Fcs16(frame_.data(), n) == sent) {
        message_.assign(frame_.begin(), frame_.begin() + static_cast<std::ptrdiff_t>(n));
        result = Result::kMessage;
      }
    }
    frame_.clear();
    return result;
  }
  if (!inFrame_) return Result::kNone;
  if (b == FRAME_ESCAPE && !escape_) {
    escape_ = true;
    return Result::kNone;
  }
  if (escape_) {
    b ^= FRAME_ESCAPE_MASK;
    escape_ = false;
  }
  // Bytes past the limit are dropped while the frame stays open, so that its closing flag is not
  // mistaken for an opening one.
  if (frame_.size() < kMaxFrameBytes) {
    frame_.push_back(b);
  } else {
    overflow_ = true;
  }
  return Result::kNone;
}

void SimFrameDecoder::Reset() {
  inFrame_ = false;
  escape_ = false;
  overflow_ = false;
  frame_.clear();
}

namespace {

void PutStuffed(std::vector<uint8_t>& out, uint8_t b) {
  if (b == FRAME_FLAG || b == FRAME_ESCAPE) {
    out.push_back(FRAME_ESCAPE);
    out.push_back(static_cast<uint8_t>(b ^ FRAME_ESCAPE_MASK));
  } else {
    out.push_back(b);
  }
}

}  // namespace

std::vector<uint8_t> EncodeSimFrame(const std::vector<uint8_t>& message, bool corruptFcs) {
  uint16_t fcs = Fcs16(message.data(), message.size());
  if (corruptFcs) fcs = static_cast<uint16_t>(~fcs);
  std::vector<uint8_t> out;
  // Worst case: escaping doubles the message and makes the FCS 4 bytes, plus 2 flags.
  out.reserve(2 * message.size() + 6);
  out.push_back(FRAME_FLAG);
  for (uint8_t b : message) PutStuffed(out, b);
  PutStuffed(out, static_cast<uint8_t>(fcs & 0xFF));
  PutStuffed(out, static_cast<uint8_t>(fcs >> 8));
  out.push_back(FRAME_FLAG);
  return out;
}
