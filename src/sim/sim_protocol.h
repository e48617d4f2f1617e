// The programmer's side of the request protocol, without threads or timing: checks each
// decoded request, follows the transfer (header, information record, data blocks),
// keeps chip memory, offline data and programmer firmware, and says what to answer.
//
// Model choices (the protocol leaves the programmer's inner working open):
// - Byte 0 of a response is the operation code it answers; acknowledgements are
//   {op, 0}; failures {op, status}; erase responses (progress and failure) carry the
//   units done as byte 2.
// - A request is refused with status 1 when anything is out of order or malformed:
//   header constants other than 1E 26 op 26 chip 26 01 01, an unknown operation code, a
//   chip number outside 1..6 (0, and only 0, for the firmware upgrade), a record of the
//   wrong length, tag or name length, a block of the wrong length or kind, a sequence
//   other than the next one (low 8 bits) or 0xFF, a bad block CRC, a record or block
//   while no transfer expects one, or an image longer than 262144 bytes. The transfer is
//   then abandoned.
// - A well-formed header always starts a new request, abandoning an unfinished transfer
//   or a running erase: after a response time-out the PC goes on with its next command,
//   and a programmer that refused that command would turn one lost response into two
//   failed operations.
// - The 255th full block of an image longer than 254 blocks carries 0xFF, like the last
//   block. A 0xFF block ends the transfer when the image passes the length and CRC check
//   there; otherwise, when the next full block is the 255th, it is taken as that block
//   (a 256 KiB firmware image needs this), and otherwise the transfer is refused. An
//   image is never reported as complete unless its length and CRC agree.
// - The record holds only the low 16 bits of the image length. At the last block the
//   image length L is full blocks x B + r, with r in [0, B) such that L mod 65536 equals
//   the announced length (unique, as B <= 1024). The transfer succeeds only when such
//   an r exists, the last block holds zeros past r, and DataCrc16 over the L bytes equals
//   the record's CRC.
// - Chip memory is the bytes programmed. Online programming (0x01) replaces it with the
//   image; IAP programming (0x0A) keeps the first 1536 bytes (boot area, zero filled when
//   shorter) and puts the image behind them. Operation 0x00 cannot be told apart from
//   an offline update, so it does both: programs the chip and keeps the offline data.
// - Offline updates (0x00, 0x02..0x05, 0x0B) keep one set of offline data: image, count
//   limit, rolling code start and step, auto flag, operation and chip number.
// - Read checksum answers DataCrc16 of the chip's memory (0x0000 for an empty chip), two
//   bytes little-endian; read rolling code the offline rolling code start, four bytes
//   little-endian (0 without offline data); blank check 1 when the chip holds any
//   programmed byte, else 0. An erase runs 16 units for chips 1 and 2, 32 for chip 5, 64
//   for chips 3, 4 and 6; the caller sends its progress and calls EraseChip() at the end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

struct SimOfflineData {
  bool present = false;
  uint8_t opCode = 0;
  uint8_t chipNumber = 0;
  std::vector<uint8_t> image;
  uint32_t countLimit = 0;
  uint32_t rollingStart = 0;
  uint32_t rollingStep = 0;
  uint8_t autoOffline = 0;
};

// An image the programmer acknowledged as received whole.
struct SimAcknowledgedImage {
  uint8_t opCode = 0;
  uint8_t chipNumber = 0;
  std::vector<uint8_t> image;
};

struct SimReply {
  enum class Kind { kAnswer, kErase };
  Kind kind = Kind::kAnswer;
  std::vector<uint8_t> message;  // kAnswer: the response message (FCS not included)
  uint8_t chipNumber = 0;        // kErase: the chip to erase
  int eraseUnits = 0;            // kErase: units of a full erase of that chip
};

class SimProtocol {
 public:
  static constexpr int kChipCount = 6;
  static constexpr size_t kMaxImageBytes = 262144;
  static constexpr size_t kBootAreaBytes = 1536;

  // Handles one decoded request.
  SimReply Handle(const std::vector<uint8_t>& message);

  // The response that refuses this message with the given status; abandons a transfer.
  std::vector<uint8_t> Refuse(const std::vector<uint8_t>& message, uint8_t status);

  // Units of a full erase for a chip number (0 for an invalid one).
  static int EraseUnitsFor(uint8_t chipNumber);
  static std::vector<uint8_t> EraseProgress(uint8_t units);

  // Whether AcknowledgedImages() keeps a copy of each image (CompletedTransfers() counts
  // regardless); off, memory stays bounded. Switching it off forgets the images kept.
  void SetKeepHistory(bool keep) {
    keepHistory_ = keep;
    if (!keep) acknowledged_ = {};
  }

  void EraseChip(uint8_t chipNumber);
  void SetChipMemory(uint8_t chipNumber, std::vector<uint8_t> bytes);
  void AbandonTransfer();

  const std::vector<uint8_t>& LastHeader() const { return lastHeader_; }
  const std::vector<uint8_t>& LastRecord() const { return lastRecord_; }
  const std::vector<uint8_t>& BlockSequences() const { return blockSeqs_; }
  const std::vector<uint8_t>& LastImage() const { return lastImage_; }
  const std::vector<uint8_t>& ChipMemory(uint8_t chipNumber) const;
  const SimOfflineData& OfflineData() const { return offline_; }
  const std::vector<uint8_t>& Firmware() const { return firmware_; }
  uint32_t CompletedTransfers() const { return completed_; }
  const std::vector<SimAcknowledgedImage>& AcknowledgedImages() const { return acknowledged_; }

 private:
  enum class Expect { kHeader, kRecord, kBlock };

  SimReply HandleHeader(const std::vector<uint8_t>& message);
  SimReply HandleRecord(const std::vector<uint8_t>& message);
  SimReply HandleBlock(const std::vector<uint8_t>& message);
  SimReply Fail(uint8_t status = 1);
  SimReply Answer(std::vector<uint8_t> message);
  uint8_t OpFor(const std::vector<uint8_t>& message) const;
  bool FinishImage(const std::vector<uint8_t>& lastData);
  void Keep(const std::vector<uint8_t>& image);

  Expect expect_ = Expect::kHeader;
  uint8_t op_ = 0;
  uint8_t chip_ = 0;
  int blockSize_ = 0;
  uint8_t blockKind_ = 0;
  uint32_t fullBlocks_ = 0;
  std::vector<uint8_t> data_;

  std::vector<uint8_t> lastHeader_;
  std::vector<uint8_t> lastRecord_;
  std::vector<uint8_t> blockSeqs_;
  std::vector<uint8_t> lastImage_;
  std::array<std::vector<uint8_t>, kChipCount + 1> chips_;
  SimOfflineData offline_;
  std::vector<uint8_t> firmware_;
  std::vector<SimAcknowledgedImage> acknowledged_;
  uint32_t completed_ = 0;
  bool keepHistory_ = false;
};
