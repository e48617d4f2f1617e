/*
 * Lays out the bytes sent to the programmer and prints the payloads that come back. The builders
 * write into buffers the caller owns and must make large enough. Records and blocks both take
 * their checksum from DataCrc16, stored low byte first by PutLe16.
 */
#include "link/protocol.h"

#include <array>
#include <cstring>

namespace {

// Entry i is the register after i enters its top byte and eight shifts follow: for i = 1 the set
// bit reaches 0x8000 after seven shifts, and the eighth gives 0x1021.
constexpr std::array<uint16_t, 256> MakeCrcTable() {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t reg = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit)
      reg = (reg & 0x8000) ? static_cast<uint16_t>((reg << 1) ^ 0x1021)
                           : static_cast<uint16_t>(reg << 1);
    table[i] = reg;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

}  // namespace

uint16_t DataCrc16(const uint8_t* bytes, int32_t length) {
  uint16_t reg = 0;
  for (int32_t i = 0; i < length; ++i)
    reg = static_cast<uint16_t>((reg << 8) ^ kCrcTable[((reg >> 8) ^ bytes[i]) & 0xFF]);
  return reg;
}

uint16_t DataCrc16Bitwise(const uint8_t* bytes, int32_t length) {
  uint16_t reg = 0;
  for (int32_t i = 0; i < length; ++i) {
    reg ^= static_cast<uint16_t>(bytes[i] << 8);
    for (int bit = 0; bit < 8; ++bit)
      reg = (reg & 0x8000) ? static_cast<uint16_t>((reg << 1) ^ 0x1021)
                           : static_cast<uint16_t>(reg << 1);
  }
  return reg;
}

void PutLe16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

void PutLe32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void BuildRequestHeader(uint8_t* header, uint8_t opCode, uint8_t chipNumber) {
  std::memset(header, 0, 100);
  const uint8_t bytes[HEADER_LENGTH] = {0x1E, 0x26, opCode, 0x26, chipNumber, 0x26, 0x01, 0x01};
  std::memcpy(header, bytes, sizeof bytes);
}

void FillImageInfoInto(uint8_t* record, uint16_t tag, const std::string& fileName,
                       const uint8_t* image, int32_t length) {
  PutLe16(record + info::kTag, tag);
  std::memset(record + info::kName, 0, info::kNameSize);
  // Converted to int before subtracting, so a name under four characters goes negative and is
  // clamped to 0 instead of wrapping. A 12-character name gives 8; a 30-character one gives 26,
  // cut to 16.
  int k = static_cast<int>(fileName.size()) - 4;
  if (k > info::kNameSize) k = info::kNameSize;
  if (k < 0) k = 0;
  // Reversed byte by byte, as the programmer expects; a double-byte character ends up
  // with its two bytes swapped.
  for (int i = 0; i < k; ++i) record[info::kName + i] = static_cast<uint8_t>(fileName[k - 1 - i]);
  record[info::kNameLength] = static_cast<uint8_t>(k);
  PutLe16(record + info::kImageLength, static_cast<uint16_t>(length & 0xFFFF));
  PutLe16(record + info::kImageCrc, DataCrc16(image, length));
}

int BuildDataBlock(uint8_t* block, uint8_t kind, uint8_t seq, const uint8_t* data, int dataLength,
                   int blockSize) {
  block[0] = kind;
  block[1] = seq;
  const int n = dataLength < blockSize ? (dataLength > 0 ? dataLength : 0) : blockSize;
  if (n > 0) std::memcpy(block + 2, data, static_cast<size_t>(n));
  if (n < blockSize) std::memset(block + 2 + n, 0, static_cast<size_t>(blockSize - n));
  // The CRC covers the zero padding but not kind and seq. With 100 data bytes and blockSize 256,
  // 156 zeros follow, the CRC lands at offsets 258 and 259, and 260 is returned.
  PutLe16(block + 2 + blockSize, DataCrc16(block + 2, blockSize));
  return blockSize + 4;
}

std::string FormatPayloadHex(const ResponseView& response) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // The test reads i before the decrement, so the unsigned index ends after 0 and an empty payload
  // gives an empty string.
  for (uint32_t i = response.payloadSize(); i-- > 0;) {
    const uint8_t b = response.payloadByte(i);
    text += kDigits[b >> 4];
    text += kDigits[b & 0xF];
    text += ' ';
  }
  return text;
}
