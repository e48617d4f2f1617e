// Request header, image information record, data blocks, responses and DataCrc16.
#include "link/protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "link/crc_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One byte per character and no terminating zero, so the vector's size is the text's length;
// characters above 0x7F keep their bit pattern.
Bytes Ascii(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Low byte first: 0x70, 0x11 reads as 0x1170.
uint16_t Le16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | at[1] << 8);
}

}  // namespace

// Both routines are held to literal values, so an error they had in common could not hide behind
// their agreement.
TEST(DataCrc16, CheckValues) {
  const Bytes digits = Ascii("123456789"), abc = Ascii("abc");
  EXPECT_EQ(DataCrc16(digits.data(), 9), 0x31C3);
  EXPECT_EQ(DataCrc16(abc.data(), 3), 0x9DD6);
  EXPECT_EQ(DataCrc16Bitwise(digits.data(), 9), 0x31C3);
  EXPECT_EQ(DataCrc16Bitwise(abc.data(), 3), 0x9DD6);
}

TEST(DataCrc16, ZeroOrNegativeLengthGivesZero) {
  const Bytes data = Ascii("abc");
  // Only the length may decide, as the pointer is valid. Cut to 16 unsigned bits, -70000 would
  // turn into 61072, so the last case also needs the sign kept at full width.
  for (int32_t length : {0, -1, -70000}) {
    EXPECT_EQ(DataCrc16(data.data(), length), 0) << length;
    EXPECT_EQ(DataCrc16Bitwise(data.data(), length), 0) << length;
  }
}

TEST(DataCrc16, TableMatchesTheBitwiseDefinition) {
  // The fixed seed gives the same bytes on every run, so a failing length can be reproduced.
  std::mt19937 rng(0x1021);
  Bytes data(70000);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  for (int32_t length = 1; length <= 300; ++length) {
    ASSERT_EQ(DataCrc16(data.data(), length), DataCrc16Bitwise(data.data(), length)) << length;
    ASSERT_EQ(DataCrc16(data.data(), length), ReferenceXmodem(data.data(), length)) << length;
  }
  for (int32_t length : {1023, 1024, 1025, 4096, 65535, 65536, 69999, 70000}) {
    // The offset also comes off the length, so the range still ends inside the buffer: 1024 % 7 is
    // 2, giving 1022 bytes from offset 2.
    const int32_t offset = length % 7;  // also from unaligned starts
    EXPECT_EQ(DataCrc16(data.data() + offset, length - offset),
              ReferenceXmodem(data.data() + offset, static_cast<size_t>(length - offset)))
        << length;
    EXPECT_EQ(DataCrc16Bitwise(data.data(), length), ReferenceXmodem(data.data(), length))
        << length;
  }
}

TEST(BuildRequestHeader, DocumentedHeaders) {
  const struct {
    uint8_t op, chip;
    Bytes header;
  } cases[] = {
      {op::kOnlineIap, 3, {0x1E, 0x26, 0x0A, 0x26, 0x03, 0x26, 0x01, 0x01}},  // TQ3K7001
      {op::kReadRollingCode, 1, {0x1E, 0x26, 0x07, 0x26, 0x01, 0x26, 0x01, 0x01}},
      {op::kFirmwareUpgrade, 0, {0x1E, 0x26, 0xFE, 0x26, 0x00, 0x26, 0x01, 0x01}},
  };
  for (const auto& c : cases) {
    uint8_t buffer[100];
    // A non-zero fill makes a byte that was never written differ from one that was cleared.
    std::memset(buffer, 0xAA, sizeof buffer);
    BuildRequestHeader(buffer, c.op, c.chip);
    EXPECT_EQ(Bytes(buffer, buffer + 8), c.header);
    // The bytes behind the header are cleared.
    EXPECT_EQ(Bytes(buffer + 8, buffer + 100), Bytes(92, 0x00));
  }
}

// k is the name's length less its last four characters, whatever they are, held between 0 and 16:
// "a.he" gives 0, not 1. A longer name keeps its first 16 characters, which are then reversed, so
// the 20 characters before ".bin" lose "ghij".
TEST(FillImageInfoInto, NameFieldHoldsTheNameReversed) {
  const struct {
    std::string name;
    int k;
    std::string reversed;
  } cases[] = {
      {"ab.hex", 2, "ba"},
      {"abc.hex", 3, "cba"},
      {"a.he", 0, ""},
      {".hex", 0, ""},
      {"abc", 0, ""},
      {"", 0, ""},
      {"fw_v2.bin", 5, "2v_wf"},
      {"0123456789abcdef.hex", 16, "fedcba9876543210"},
      {"0123456789abcdefghij.bin", 16, "fedcba9876543210"},
      {"\xC4\xE3\xBA\xC3.hex", 4, "\xC3\xBA\xE3\xC4"},  // double-byte characters, byte-wise
  };
  const Bytes image = Ascii("123456789");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t record[39];
    // The fill tells the zero padding of the name field from bytes left alone, and must survive
    // from offset 23 on.
    std::memset(record, 0xCC, sizeof record);
    FillImageInfoInto(record, CHIP_RECORD_TAG, c.name, image.data(), 9);
    EXPECT_EQ(record[0], 0x1F);
    EXPECT_EQ(record[1], 0x00);
    Bytes name = Ascii(c.reversed);
    // Requires zeros behind a short name up to the full 16 bytes.
    name.resize(16, 0x00);
    EXPECT_EQ(Bytes(record + 2, record + 18), name);
    EXPECT_EQ(record[18], c.k);
    EXPECT_EQ(Le16(record + 19), 9);
    EXPECT_EQ(Le16(record + 21), 0x31C3);
    // The option fields behind the image CRC belong to the option checks.
    EXPECT_EQ(Bytes(record + 23, record + 39), Bytes(16, 0xCC));
  }
}

// 70000 is 0x11170; the length field keeps 0x1170, stored as 0x70, 0x11.
TEST(FillImageInfoInto, LengthIsCutTo16BitsWhileTheCrcCoversEverything) {
  std::mt19937 rng(70000);
  Bytes image(70000);
  for (uint8_t& b : image) b = static_cast<uint8_t>(rng());
  uint8_t record[39] = {};
  FillImageInfoInto(record, FIRMWARE_RECORD_TAG, "fw_v2.bin", image.data(), 70000);
  EXPECT_EQ(record[0], 0xF1);
  EXPECT_EQ(record[1], 0x00);
  EXPECT_EQ(record[19], 0x70);
  EXPECT_EQ(record[20], 0x11);
  const uint16_t crc = ReferenceXmodem(image.data(), image.size());
  EXPECT_EQ(Le16(record + 21), crc);
  EXPECT_EQ(Le16(record + 21), DataCrc16Bitwise(image.data(), 70000));
  // 0x1170 is 4464, the byte count a reader of the length field would see.
  EXPECT_NE(crc, ReferenceXmodem(image.data(), 0x1170));  // not just the announced part
}

namespace {

struct Block {
  uint8_t seq;
  Bytes data;  // blockSize bytes
};

// Cuts an image into blocks the way a transfer does: full blocks while at least blockSize
// bytes remain, then one last, zero-filled block with sequence 0xFF.
std::vector<Block> Transfer(const Bytes& image, int blockSize, uint8_t kind) {
  std::vector<Block> blocks;
  // Has to hold the largest block, its 4 framing bytes and the guard byte checked below: 1029
  // bytes for a 1024-byte block.
  uint8_t buffer[2000];
  const uint8_t* cursor = image.data();
  int left = static_cast<int>(image.size());
  int seq = 0;
  for (;;) {
    std::memset(buffer, 0xAA, sizeof buffer);
    // Strictly less, so an image that is an exact multiple of the block size still ends with a
    // block of its own, made of zeros only.
    const bool last = left < blockSize;
    // The increment comes first, so full blocks count from 1.
    const uint8_t seqByte = last ? LAST_BLOCK_SEQ : static_cast<uint8_t>(++seq);
    const int length =
        BuildDataBlock(buffer, kind, seqByte, cursor, last ? left : blockSize, blockSize);
    EXPECT_EQ(length, blockSize + 4);
    EXPECT_EQ(buffer[0], kind);
    EXPECT_EQ(buffer[1], seqByte);
    // The CRC covers the data with its zero fill, but not the kind and sequence bytes, and is
    // stored low byte first.
    EXPECT_EQ(Le16(buffer + 2 + blockSize),
              ReferenceXmodem(buffer + 2, static_cast<size_t>(blockSize)));
    EXPECT_EQ(buffer[blockSize + 4], 0xAA) << "written past the block";
    blocks.push_back({seqByte, Bytes(buffer + 2, buffer + 2 + blockSize)});
    if (last) break;
    // Reached only after a full block, so the cursor stops at the image's end at the latest.
    cursor += blockSize;
    left -= blockSize;
  }
  return blocks;
}

// Values run 5, 18, 31 and so on, modulo 256. As 13 is odd, each value occurs once in 256 bytes
// before the sequence repeats.
Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + 5);
  return b;
}

}  // namespace

// 512 bytes are exactly two blocks, leaving 0 for the third.
TEST(BuildDataBlock, ImageOf512BytesInNormalDownload) {
  const Bytes image = Pattern(512);
  const std::vector<Block> blocks = Transfer(image, CHIP_BLOCK_NORMAL, CHIP_BLOCK_KIND);
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0].seq, 1);
  EXPECT_EQ(blocks[1].seq, 2);
  EXPECT_EQ(blocks[2].seq, 0xFF);
  EXPECT_EQ(blocks[0].data, Bytes(image.begin(), image.begin() + 256));
  EXPECT_EQ(blocks[1].data, Bytes(image.begin() + 256, image.end()));
  EXPECT_EQ(blocks[2].data, Bytes(256, 0x00));
}

// 600 is 9 * 64 + 24, so the tenth block carries 24 image bytes and 40 zeros.
TEST(BuildDataBlock, ImageOf600BytesInIapDownload) {
  const Bytes image = Pattern(600);
  const std::vector<Block> blocks = Transfer(image, CHIP_BLOCK_IAP, CHIP_BLOCK_KIND);
  ASSERT_EQ(blocks.size(), 10u);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(blocks[i].seq, i + 1);
    EXPECT_EQ(blocks[i].data, Bytes(image.begin() + 64 * i, image.begin() + 64 * (i + 1)));
  }
  EXPECT_EQ(blocks[9].seq, 0xFF);
  Bytes last(image.begin() + 576, image.end());
  ASSERT_EQ(last.size(), 24u);
  last.resize(64, 0x00);
  EXPECT_EQ(blocks[9].data, last);
}

// After one full block 476 bytes remain, followed by 548 zeros.
TEST(BuildDataBlock, FirmwareBlocksOf1024Bytes) {
  const Bytes image = Pattern(1500);
  const std::vector<Block> blocks = Transfer(image, FIRMWARE_BLOCK, FIRMWARE_BLOCK_KIND);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].seq, 1);
  EXPECT_EQ(blocks[1].seq, 0xFF);
  Bytes last(image.begin() + 1024, image.end());
  last.resize(1024, 0x00);
  EXPECT_EQ(blocks[1].data, last);
}

// The status is the second byte, as the 0x55, 0x01 frame shows. The payload lies between the first
// two bytes and the two FCS bytes, and is printed from its last byte back: 0x34, 0x12 gives "12 34
// ", with two digits and a space per byte.
TEST(ResponseView, StatusAndPayloadShownMostSignificantFirst) {
  const struct {
    Bytes frame;  // decoded bytes, FCS included (its value is not looked at here)
    uint8_t status;
    std::string shown;
  } cases[] = {
      {{0x00, 0x00, 0x34, 0x12, 0xEE, 0xEE}, 0, "12 34 "},
      {{0x00, 0x00, 0x0A, 0xEE, 0xEE}, 0, "0A "},
      {{0x00, 0x00, 0xAB, 0xEE, 0xEE}, 0, "AB "},
      {{0x00, 0x00, 0xEE, 0xEE}, 0, ""},
      {{0x55, 0x01, 0x78, 0x56, 0x34, 0x12, 0xEE, 0xEE}, 1, "12 34 56 78 "},
  };
  for (const auto& c : cases) {
    const ResponseView response(c.frame.data(), static_cast<uint32_t>(c.frame.size()));
    EXPECT_EQ(response.status(), c.status);
    EXPECT_EQ(response.ok(), c.status == 0);
    // Two leading and two FCS bytes are not payload, so a 4-byte frame has an empty one and prints
    // nothing.
    EXPECT_EQ(response.payloadSize(), c.frame.size() - 4);
    EXPECT_EQ(FormatPayloadHex(response), c.shown);
  }
}
