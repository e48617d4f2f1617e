// The programmer protocol: request header, image information record, data blocks,
// responses, and DataCrc16 (CRC-16/XMODEM), which protects blocks and is the checksum
// shown to the operator. Multi-byte numbers on the wire are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace op {
inline constexpr uint8_t kProgramOrOfflineNone = 0x00;
inline constexpr uint8_t kOnlineNormal = 0x01;
inline constexpr uint8_t kOfflinePlain = 0x02;
inline constexpr uint8_t kOfflineRolling = 0x03;
inline constexpr uint8_t kOfflineCount = 0x04;
inline constexpr uint8_t kOfflineCountRolling = 0x05;
inline constexpr uint8_t kReadChecksum = 0x06;
inline constexpr uint8_t kReadRollingCode = 0x07;
inline constexpr uint8_t kErase = 0x08;
inline constexpr uint8_t kBlankCheck = 0x09;
inline constexpr uint8_t kOnlineIap = 0x0A;
inline constexpr uint8_t kOfflineIap = 0x0B;
inline constexpr uint8_t kFirmwareUpgrade = 0xFE;
}  // namespace op

inline constexpr int HEADER_LENGTH = 8;
inline constexpr int CHIP_INFO_LENGTH = 36;
inline constexpr int FIRMWARE_INFO_LENGTH = 23;
inline constexpr uint16_t CHIP_RECORD_TAG = 0x001F;
inline constexpr uint16_t FIRMWARE_RECORD_TAG = 0x00F1;
inline constexpr uint8_t CHIP_BLOCK_KIND = 0x20;
inline constexpr uint8_t FIRMWARE_BLOCK_KIND = 0xF2;
inline constexpr int CHIP_BLOCK_NORMAL = 256;
inline constexpr int CHIP_BLOCK_IAP = 64;
inline constexpr int FIRMWARE_BLOCK = 1024;
inline constexpr uint8_t LAST_BLOCK_SEQ = 0xFF;

// Offsets in the information record.
namespace info {
inline constexpr int kTag = 0;
inline constexpr int kName = 2;
inline constexpr int kNameSize = 16;
inline constexpr int kNameLength = 18;
inline constexpr int kImageLength = 19;
inline constexpr int kImageCrc = 21;
inline constexpr int kCountLimit = 23;
inline constexpr int kRollingStart = 27;
inline constexpr int kRollingStep = 31;
inline constexpr int kAutoOffline = 35;
}  // namespace info

// CRC-16 poly 0x1021, init 0, MSB first, no final XOR; 0 for length <= 0.
uint16_t DataCrc16(const uint8_t* bytes, int32_t length);
// The bit-by-bit definition, kept as the reference the table-driven one is tested against.
uint16_t DataCrc16Bitwise(const uint8_t* bytes, int32_t length);

// Rewrites the whole header buffer (100 bytes): 1E 26 op 26 chip 26 01 01, zeros behind.
void BuildRequestHeader(uint8_t* header, uint8_t opCode, uint8_t chipNumber);

// Fills tag, name bytes (first k bytes of fileName reversed, k = min(len - 4, 16), >= 0),
// name length, low 16 bits of length and DataCrc16 of image[0..length) into record.
void FillImageInfoInto(uint8_t* record, uint16_t tag, const std::string& fileName,
                       const uint8_t* image, int32_t length);

// Writes a 32-bit value little-endian.
void PutLe32(uint8_t* at, uint32_t value);
void PutLe16(uint8_t* at, uint16_t value);

// Builds one data block into block: kind, seq, blockSize bytes from data (zero filled
// past dataLength when dataLength < blockSize), CRC. Returns the message length.
int BuildDataBlock(uint8_t* block, uint8_t kind, uint8_t seq, const uint8_t* data, int dataLength,
                   int blockSize);

// A read-only view of a decoded response (count bytes, FCS included).
class ResponseView {
 public:
  ResponseView(const uint8_t* frame, uint32_t count) : frame_(frame), count_(count) {}
  uint8_t status() const { return count_ > 1 ? frame_[1] : 0; }
  bool ok() const { return status() == 0; }
  // Payload: bytes 2 .. count-3.
  uint32_t payloadSize() const { return count_ > 4 ? count_ - 4 : 0; }
  const uint8_t* payload() const { return frame_ + 2; }
  uint8_t payloadByte(uint32_t i) const { return i < payloadSize() ? frame_[2 + i] : 0; }

 private:
  const uint8_t* frame_;
  uint32_t count_;
};

// "12 34 " for a payload 34 12: most significant byte first, two upper-case digits and
// a space each.
std::string FormatPayloadHex(const ResponseView& response);
