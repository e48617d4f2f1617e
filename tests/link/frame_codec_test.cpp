// FCS-16, frame encoding and the PC's byte-by-byte receiver.
#include "link/frame_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "link/crc_reference.h"

namespace {

using Bytes = std::vector<uint8_t>;

// EncodeFrame writes into the shared g_txFrame and returns the length used. The copy keeps one
// result intact when a later call fills the buffer again.
Bytes Encode(const Bytes& message) {
  const size_t n = EncodeFrame(message.data(), message.size());
  return Bytes(g_txFrame, g_txFrame + n);
}

void Feed(const Bytes& bytes) {
  for (uint8_t b : bytes) DecodeByte(b);
}

// Holds what the receiver has stored so far: bytes already unescaped, without flags, and with the
// two FCS bytes still at the end.
Bytes Received() {
  return Bytes(g_rxFrame, g_rxFrame + g_rxCount);
}

uint16_t Fcs(const Bytes& b) {
  return Fcs16(b.data(), b.size());
}

// The receiver's state is global, so each test starts from a cleared one. A test that feeds
// several unrelated sequences has to call ClearReceiver between them itself.
class Receiver : public ::testing::Test {
 protected:
  void SetUp() override { ClearReceiver(); }
};

}  // namespace

TEST(Fcs16, CheckValue) {
  const std::string text = "123456789";
  EXPECT_EQ(Fcs16(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0x906E);
}

TEST(Fcs16, TableEntriesSeenThroughOneByteMessages) {
  // For one byte b the register ends as 0x00FF ^ table[0xFF ^ b], complemented. Table entry 1
  // (0x1189) is reached by 0xFE, entry 255 (0x0F78) by 0x00.
  EXPECT_EQ(Fcs({0xFE}), static_cast<uint16_t>(~(0x00FF ^ 0x1189)));
  // Worked through: 0x00FF ^ 0x0F78 is 0x0F87, complemented 0xF078.
  EXPECT_EQ(Fcs({0x00}), static_cast<uint16_t>(~(0x00FF ^ 0x0F78)));
  // With no bytes the initial register 0xFFFF is only complemented, which gives 0.
  EXPECT_EQ(Fcs({}), 0x0000);
  // 0xFF ^ b takes a different value for each b, so these 256 messages reach every table entry
  // once.
  for (int b = 0; b < 256; ++b) {
    const uint8_t byte = static_cast<uint8_t>(b);
    EXPECT_EQ(Fcs16(&byte, 1), ReferenceFcs16(&byte, 1)) << b;
  }
}

TEST(Fcs16, MatchesTheBitwiseDefinitionOnRandomData) {
  std::mt19937 rng(1662);
  Bytes data(5000);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  for (size_t length : {1u, 2u, 3u, 7u, 8u, 9u, 63u, 64u, 65u, 255u, 1028u, 4999u, 5000u})
    EXPECT_EQ(Fcs16(data.data(), length), ReferenceFcs16(data.data(), length)) << length;
}

TEST(EncodeFrame, WorkedExamples) {
  // The FCS 0x51B3 goes out low byte first, as B3 51.
  EXPECT_EQ(Encode({0x1E, 0x26, 0x06, 0x26, 0x01, 0x26, 0x01, 0x01}),
            (Bytes{0x7E, 0x1E, 0x26, 0x06, 0x26, 0x01, 0x26, 0x01, 0x01, 0xB3, 0x51, 0x7E}));
  EXPECT_EQ(Encode({0x7E, 0x7D, 0x00}),
            (Bytes{0x7E, 0x7D, 0x5E, 0x7D, 0x5D, 0x00, 0xB3, 0x16, 0x7E}));
}

TEST(EncodeFrame, OnlyFlagAndEscapeAreStuffed) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  const Bytes frame = Encode(all);
  // 256 bytes, two of them doubled, FCS (no 7E/7D in it here) and two flags.
  const uint16_t fcs = ReferenceFcs16(all.data(), all.size());
  // The expected frame below appends the FCS unescaped, so these must hold or the expectation
  // itself would be wrong.
  ASSERT_NE(fcs & 0xFF, 0x7E);
  ASSERT_NE(fcs & 0xFF, 0x7D);
  ASSERT_NE(fcs >> 8, 0x7E);
  ASSERT_NE(fcs >> 8, 0x7D);
  Bytes expected = {0x7E};
  for (int i = 0; i < 256; ++i) {
    if (i == 0x7D || i == 0x7E) {
      expected.push_back(0x7D);
      expected.push_back(static_cast<uint8_t>(i ^ 0x20));
    } else {
      expected.push_back(static_cast<uint8_t>(i));
    }
  }
  expected.push_back(static_cast<uint8_t>(fcs));
  expected.push_back(static_cast<uint8_t>(fcs >> 8));
  expected.push_back(0x7E);
  EXPECT_EQ(frame, expected);
}

TEST(EncodeFrame, FcsBytesAreEscapedLikeMessageBytes) {
  // Find two-byte messages, free of 7D/7E, whose FCS low byte (then high byte) needs escaping.
  for (const bool lowByte : {true, false}) {
    SCOPED_TRACE(lowByte ? "FCS low byte 0x7E" : "FCS high byte 0x7D");
    bool found = false;
    for (int a = 0; a < 256 && !found; ++a) {
      for (int b = 0; b < 256 && !found; ++b) {
        const Bytes message = {static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
        // Message bytes that need stuffing are skipped, so that an escape in the frame can only
        // come from the FCS.
        if (a == 0x7D || a == 0x7E || b == 0x7D || b == 0x7E) continue;
        const uint16_t fcs = ReferenceFcs16(message.data(), message.size());
        const uint8_t lo = static_cast<uint8_t>(fcs), hi = static_cast<uint8_t>(fcs >> 8);
        // The other FCS byte must be plain, which leaves exactly one escape and a frame of 7
        // bytes.
        const bool wanted = lowByte ? (lo == 0x7E && hi != 0x7D && hi != 0x7E)
                                    : (hi == 0x7D && lo != 0x7D && lo != 0x7E);
        if (!wanted) continue;
        found = true;
        const Bytes expected = lowByte ? Bytes{0x7E, message[0], message[1], 0x7D, 0x5E, hi, 0x7E}
                                       : Bytes{0x7E, message[0], message[1], lo, 0x7D, 0x5D, 0x7E};
        EXPECT_EQ(Encode(message), expected);
      }
    }
    // Without this the test would pass having compared nothing.
    EXPECT_TRUE(found);
  }
}

TEST_F(Receiver, DecodesTheWorkedExamplesAndAcceptsThem) {
  const Bytes messages[] = {{0x1E, 0x26, 0x06, 0x26, 0x01, 0x26, 0x01, 0x01}, {0x7E, 0x7D, 0x00}};
  for (const Bytes& message : messages) {
    // The previous frame leaves more than two bytes stored, so the next opening flag would not
    // restart the buffer and the frames would run together.
    ClearReceiver();
    Feed(Encode(message));
    const uint16_t fcs = ReferenceFcs16(message.data(), message.size());
    Bytes expected = message;
    expected.push_back(static_cast<uint8_t>(fcs));
    expected.push_back(static_cast<uint8_t>(fcs >> 8));
    EXPECT_EQ(Received(), expected);
    EXPECT_TRUE(CheckFrame());
  }
}

TEST_F(Receiver, FlagRestartsOnlyAShortBuffer) {
  // A flag empties a buffer of one or two bytes; from three bytes on it leaves the content alone.
  Feed({0x41, 0x7E});
  EXPECT_EQ(g_rxCount, 0u);
  Feed({0x41, 0x42, 0x7E});
  EXPECT_EQ(g_rxCount, 0u);
  Feed({0x41, 0x42, 0x43, 0x7E});
  EXPECT_EQ(Received(), (Bytes{0x41, 0x42, 0x43}));  // the closing flag is ignored

  // A stray byte ahead of a frame is dropped by the frame's opening flag.
  ClearReceiver();
  Feed({0x99});
  Feed(Encode({0x1E, 0x26, 0x06, 0x26, 0x01, 0x26, 0x01, 0x01}));
  EXPECT_EQ(Received(), (Bytes{0x1E, 0x26, 0x06, 0x26, 0x01, 0x26, 0x01, 0x01, 0xB3, 0x51}));
  EXPECT_TRUE(CheckFrame());
}

TEST_F(Receiver, FlagRestartAlsoDropsAPendingEscape) {
  // 7D makes an escape pending and the flag cancels it, so 5E is stored as itself and not as 7E.
  Feed({0x7D, 0x7E, 0x5E});
  EXPECT_EQ(Received(), Bytes{0x5E});
}

TEST_F(Receiver, EscapeWaitsForTheNext5Dor5E) {
  // 41 is stored while the escape stays pending; the later 5E then becomes 7E and uses the escape
  // up.
  Feed({0x7D, 0x41, 0x5E});
  EXPECT_EQ(Received(), (Bytes{0x41, 0x7E}));
  EXPECT_EQ(g_rxFlags & RX_ESCAPE_PENDING, 0u);

  ClearReceiver();
  Feed({0x7D, 0x5D, 0x5D, 0x5E});  // only the first is unescaped
  EXPECT_EQ(Received(), (Bytes{0x7D, 0x5D, 0x5E}));
}

TEST_F(Receiver, UnescapedFiveDAndFiveEAreStoredAsTheyAre) {
  Feed({0x5E, 0x5D, 0x01});
  EXPECT_EQ(Received(), (Bytes{0x5E, 0x5D, 0x01}));
}

TEST_F(Receiver, TwoByteFrameAcceptedOnlyWhenBothAreZero) {
  // Two zero bytes are the FCS of an empty message, 0x0000. A single byte cannot hold an FCS at
  // all.
  Feed({0x7E, 0x00, 0x00});
  EXPECT_TRUE(CheckFrame());
  ClearReceiver();
  Feed({0x7E, 0x00, 0x01});
  EXPECT_FALSE(CheckFrame());
  ClearReceiver();
  Feed({0x00});
  EXPECT_FALSE(CheckFrame());
}

TEST_F(Receiver, CorruptedFrameIsRejectedAndKept) {
  Bytes frame = Encode({0x00, 0x00, 0x12, 0x34});
  // Index 3 is the message byte 0x12, behind the flag and two zeros; it becomes 0x13, which needs
  // no escape, so the count stays at 4 + 2.
  frame[3] ^= 0x01;
  Feed(frame);
  EXPECT_FALSE(CheckFrame());
  EXPECT_EQ(g_rxCount, 6u);
}

TEST_F(Receiver, HoldsAtMost2048Bytes) {
  // The values run from 0x01 to 0x50, clear of 5D, 5E, 7D and 7E, so each call stores exactly one
  // byte.
  for (int i = 0; i < 2048; ++i) DecodeByte(static_cast<uint8_t>(i % 0x50 + 1));
  EXPECT_EQ(g_rxCount, 2048u);
  // This is 2047 % 80 + 1 = 0x30, which differs from the 0x42 fed next, so an overwrite would
  // show.
  const uint8_t last = g_rxFrame[2047];
  DecodeByte(0x42);
  EXPECT_EQ(g_rxCount, 2048u);
  EXPECT_EQ(g_rxFrame[2047], last);
}

TEST_F(Receiver, ClearReceiverEmptiesFlagsFrameAndCount) {
  // The trailing 7D leaves an escape pending, which gives ClearReceiver a flag to reset.
  Feed({0x01, 0x02, 0x03, 0x7D});
  ASSERT_NE(g_rxFlags, 0u);
  ClearReceiver();
  EXPECT_EQ(g_rxFlags, 0u);
  EXPECT_EQ(g_rxCount, 0u);
  // The whole array is checked, not just the bytes that had been filled.
  for (uint8_t b : g_rxFrame) ASSERT_EQ(b, 0);
  // No escape is pending any more.
  Feed({0x5E});
  EXPECT_EQ(Received(), Bytes{0x5E});
}

TEST_F(Receiver, RoundTripOfRandomMessages) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    Bytes message(std::uniform_int_distribution<size_t>(1, 1028)(rng));
    // About a quarter of the bytes are forced to 7D or 7E, so that stuffing happens often and in
    // runs.
    for (uint8_t& b : message) b = static_cast<uint8_t>(rng() % 4 == 0 ? 0x7D + rng() % 2 : rng());
    ClearReceiver();
    Feed(Encode(message));
    ASSERT_TRUE(CheckFrame());
    ASSERT_EQ(g_rxCount, message.size() + 2);
    // Only the message part is compared; the two bytes behind it are the FCS, which CheckFrame has
    // covered.
    ASSERT_TRUE(std::equal(message.begin(), message.end(), g_rxFrame));
  }
}
