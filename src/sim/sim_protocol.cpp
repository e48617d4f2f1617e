/*
 * Follows a transfer as a small state machine: a header, then an information record, then data
 * blocks, with expect_ saying what may come next. Failure and completion both go through
 * AbandonTransfer, back to waiting for a header. Received data gathers in data_, FinishImage
 * checks it against the record, and only then does Keep store it as chip memory, offline data or
 * firmware, so a failed transfer leaves those as they were. Reads and the blank check are answered
 * at once; an erase is handed to the caller to run.
 */
#include "sim/sim_protocol.h"

#include <algorithm>

#include "link/protocol.h"

namespace {

// Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by 24
// would not fit.
uint32_t GetLe32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

uint16_t GetLe16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | at[1] << 8);
}

// The range test relies on the numeric order of the operation codes: any code up to
// kOfflineCountRolling counts as a transfer.
bool IsTransferOp(uint8_t op) {
  return op <= op::kOfflineCountRolling || op == op::kOnlineIap || op == op::kOfflineIap ||
         op == op::kFirmwareUpgrade;
}

bool IsKnownOp(uint8_t op) {
  return op <= op::kOfflineIap || op == op::kFirmwareUpgrade;
}

bool IsOfflineOp(uint8_t op) {
  return op == op::kProgramOrOfflineNone ||
         (op >= op::kOfflinePlain && op <= op::kOfflineCountRolling) || op == op::kOfflineIap;
}

int BlockSizeFor(uint8_t op) {
  if (op == op::kFirmwareUpgrade) return FIRMWARE_BLOCK;
  if (op == op::kOnlineIap || op == op::kOfflineIap) return CHIP_BLOCK_IAP;
  return CHIP_BLOCK_NORMAL;
}

std::vector<uint8_t> FailureMessage(uint8_t op, uint8_t status) {
  if (op == op::kErase) return {op, status, 0};
  return {op, status};
}

}  // namespace

int SimProtocol::EraseUnitsFor(uint8_t chipNumber) {
  switch (chipNumber) {
    case 1:
    case 2:
      return 16;
    case 5:
      return 32;
    case 3:
    case 4:
    case 6:
      return 64;
    default:
      return 0;
  }
}

std::vector<uint8_t> SimProtocol::EraseProgress(uint8_t units) {
  return {op::kErase, 0, units};
}

SimReply SimProtocol::Handle(const std::vector<uint8_t>& message) {
  // Length alone marks a header, even in the middle of a transfer, so no record or block may have
  // this length.
  if (message.size() == HEADER_LENGTH) return HandleHeader(message);
  switch (expect_) {
    case Expect::kRecord:
      return HandleRecord(message);
    case Expect::kBlock:
      return HandleBlock(message);
    case Expect::kHeader:
      break;
  }
  return Fail();
}

// Unlike Fail, this also serves a message that Handle has not seen, so the operation code comes
// from the message itself when it has a header's length, else from the last header handled.
std::vector<uint8_t> SimProtocol::Refuse(const std::vector<uint8_t>& message, uint8_t status) {
  const uint8_t op = OpFor(message);
  AbandonTransfer();
  return FailureMessage(op, status);
}

uint8_t SimProtocol::OpFor(const std::vector<uint8_t>& message) const {
  if (message.size() == HEADER_LENGTH) return message[2];
  return op_;
}

SimReply SimProtocol::Fail(uint8_t status) {
  SimReply reply;
  reply.message = FailureMessage(op_, status);
  AbandonTransfer();
  return reply;
}

SimReply SimProtocol::Answer(std::vector<uint8_t> message) {
  SimReply reply;
  reply.message = std::move(message);
  return reply;
}

// Leaves op_ and chip_ alone: a stray block after a failure is still answered under the last
// header's operation code. The last record and image also stay readable.
void SimProtocol::AbandonTransfer() {
  expect_ = Expect::kHeader;
  data_.clear();
  fullBlocks_ = 0;
}

SimReply SimProtocol::HandleHeader(const std::vector<uint8_t>& m) {
  AbandonTransfer();
  // Set before the checks, so that a refusal names the operation this header asked for. chip_
  // follows only once the header has passed, which keeps it a valid index into chips_.
  op_ = m[2];
  lastHeader_ = m;
  const bool constantsOk =
      m[0] == 0x1E && m[1] == 0x26 && m[3] == 0x26 && m[5] == 0x26 && m[6] == 0x01 && m[7] == 0x01;
  const uint8_t chip = m[4];
  const bool chipOk = op_ == op::kFirmwareUpgrade ? chip == 0 : (chip >= 1 && chip <= kChipCount);
  if (!constantsOk || !IsKnownOp(op_) || !chipOk) return Fail();
  chip_ = chip;

  if (IsTransferOp(op_)) {
    blockSize_ = BlockSizeFor(op_);
    blockKind_ = op_ == op::kFirmwareUpgrade ? FIRMWARE_BLOCK_KIND : CHIP_BLOCK_KIND;
    blockSeqs_.clear();
    expect_ = Expect::kRecord;
    return Answer({op_, 0});
  }
  switch (op_) {
    case op::kReadChecksum: {
      const std::vector<uint8_t>& memory = chips_[chip];
      const uint16_t crc = DataCrc16(memory.data(), static_cast<int32_t>(memory.size()));
      return Answer({op_, 0, static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)});
    }
    case op::kReadRollingCode: {
      std::vector<uint8_t> answer{op_, 0, 0, 0, 0, 0};
      PutLe32(answer.data() + 2, offline_.rollingStart);
      return Answer(std::move(answer));
    }
    case op::kBlankCheck:
      return Answer({op_, 0, static_cast<uint8_t>(chips_[chip].empty() ? 0 : 1)});
    case op::kErase: {
      SimReply reply;
      reply.kind = SimReply::Kind::kErase;
      reply.chipNumber = chip;
      reply.eraseUnits = EraseUnitsFor(chip);
      return reply;
    }
    default:
      return Fail();
  }
}

SimReply SimProtocol::HandleRecord(const std::vector<uint8_t>& m) {
  // Stored even when refused below. Blocks are accepted only after a record has passed, so
  // FinishImage and Keep read one whose length was checked.
  lastRecord_ = m;
  const bool firmware = op_ == op::kFirmwareUpgrade;
  const size_t length = firmware ? FIRMWARE_INFO_LENGTH : CHIP_INFO_LENGTH;
  const uint16_t tag = firmware ? FIRMWARE_RECORD_TAG : CHIP_RECORD_TAG;
  // The length test must come first; it guards the reads at fixed offsets after it.
  if (m.size() != length || GetLe16(m.data() + info::kTag) != tag ||
      m[info::kNameLength] > info::kNameSize) {
    return Fail();
  }
  expect_ = Expect::kBlock;
  return Answer({op_, 0});
}

SimReply SimProtocol::HandleBlock(const std::vector<uint8_t>& m) {
  const size_t b = static_cast<size_t>(blockSize_);
  // The 4 extra bytes are kind, sequence and a two-byte CRC behind the data: a 1024-byte firmware
  // block makes a 1028-byte message.
  if (m.size() != b + 4 || m[0] != blockKind_) return Fail();
  const uint8_t seq = m[1];
  blockSeqs_.push_back(seq);
  // The sequence wraps at 8 bits: after 300 full blocks the next is 301 - 256 = 45.
  if (seq != LAST_BLOCK_SEQ && seq != static_cast<uint8_t>(fullBlocks_ + 1)) return Fail();
  const uint8_t* data = m.data() + 2;
  if (DataCrc16(data, blockSize_) != GetLe16(data + b)) return Fail();

  if (seq != LAST_BLOCK_SEQ) {
    if (data_.size() + b > kMaxImageBytes) return Fail();
    data_.insert(data_.end(), data, data + b);
    ++fullBlocks_;
    return Answer({op_, 0});
  }
  // FinishImage leaves data_ unchanged, so after a failed try the block can still be appended as a
  // full one.
  const bool whole = FinishImage(std::vector<uint8_t>(data, data + b));
  if (!whole) {
    // The 255th full block also carries 0xFF. When the image does not end there, take it
    // as that full block: only an image that passes the length and CRC check ever ends.
    if (static_cast<uint8_t>(fullBlocks_ + 1) == LAST_BLOCK_SEQ &&
        data_.size() + b <= kMaxImageBytes) {
      data_.insert(data_.end(), data, data + b);
      ++fullBlocks_;
      return Answer({op_, 0});
    }
    return Fail();
  }
  Keep(lastImage_);
  AbandonTransfer();
  return Answer({op_, 0});
}

bool SimProtocol::FinishImage(const std::vector<uint8_t>& lastData) {
  const size_t b = lastData.size();
  const uint16_t announced = GetLe16(lastRecord_.data() + info::kImageLength);
  const uint16_t crc = GetLe16(lastRecord_.data() + info::kImageCrc);
  const size_t base = data_.size();
  // Bytes of the last block that belong to the image, worked out modulo 65536. For 70000 bytes in
  // 1024-byte blocks, 4464 is announced and 68 full blocks give 69632, low bits 4096, so r = 368.
  // An image of exactly 2048 bytes gives r = 0 and needs a closing block of zeros. If more came
  // than was announced, r wraps to a large value and fails the test below.
  const size_t r = static_cast<uint16_t>(announced - static_cast<uint16_t>(base));
  lastImage_ = data_;
  if (r >= b) {
    // No length with these low 16 bits ends inside the last block: keep what came.
    lastImage_.insert(lastImage_.end(), lastData.begin(), lastData.end());
    return false;
  }
  lastImage_.insert(lastImage_.end(), lastData.begin(),
                    lastData.begin() + static_cast<std::ptrdiff_t>(r));
  const bool zeroTail = std::all_of(lastData.begin() + static_cast<std::ptrdiff_t>(r),
                                    lastData.end(), [](uint8_t v) { return v == 0; });
  return zeroTail && DataCrc16(lastImage_.data(), static_cast<int32_t>(lastImage_.size())) == crc;
}

void SimProtocol::Keep(const std::vector<uint8_t>& image) {
  ++completed_;
  if (keepHistory_) acknowledged_.push_back({op_, chip_, image});
  if (op_ == op::kFirmwareUpgrade) {
    firmware_ = image;
    // Firmware has chip number 0 and no offline data, so nothing below applies to it.
    return;
  }
  if (op_ == op::kOnlineNormal || op_ == op::kProgramOrOfflineNone) chips_[chip_] = image;
  if (op_ == op::kOnlineIap) {
    std::vector<uint8_t>& memory = chips_[chip_];
    // Also cuts off what lay behind the boot area: 2000 old bytes and a 500-byte image leave 1536
    // + 500 = 2036.
    memory.resize(kBootAreaBytes, 0);
    memory.insert(memory.end(), image.begin(), image.end());
  }
  if (IsOfflineOp(op_)) {
    offline_.present = true;
    offline_.opCode = op_;
    offline_.chipNumber = chip_;
    offline_.image = image;
    offline_.countLimit = GetLe32(lastRecord_.data() + info::kCountLimit);
    offline_.rollingStart = GetLe32(lastRecord_.data() + info::kRollingStart);
    offline_.rollingStep = GetLe32(lastRecord_.data() + info::kRollingStep);
    offline_.autoOffline = lastRecord_[info::kAutoOffline];
  }
}

void SimProtocol::EraseChip(uint8_t chipNumber) {
  if (chipNumber >= 1 && chipNumber <= kChipCount) chips_[chipNumber].clear();
}

void SimProtocol::SetChipMemory(uint8_t chipNumber, std::vector<uint8_t> bytes) {
  if (chipNumber >= 1 && chipNumber <= kChipCount) chips_[chipNumber] = std::move(bytes);
}

const std::vector<uint8_t>& SimProtocol::ChipMemory(uint8_t chipNumber) const {
  // Static, so that the reference returned for an invalid chip number outlives the call.
  static const std::vector<uint8_t> kNone;
  if (chipNumber < 1 || chipNumber > kChipCount) return kNone;
  return chips_[chipNumber];
}
