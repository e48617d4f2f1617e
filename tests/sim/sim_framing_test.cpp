// The virtual programmer's own frame receiver and encoder, and the fault text syntax.
#include "sim/sim_framing.h"

#include <gtest/gtest.h>

#include "sim/sim_faults.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Holds what a run of bytes produced: the decoded messages in order of completion and the number
// of rejected frames. Bytes that finish nothing leave no trace here.
struct FeedResult {
  std::vector<Bytes> messages;
  int badFrames = 0;
};

// The decoder comes in by reference and keeps its state between calls, so a second call carries on
// where the first one stopped. Each message is copied out as soon as it is reported, before the
// next byte goes in.
FeedResult FeedAll(SimFrameDecoder& decoder, const Bytes& bytes) {
  FeedResult result;
  for (uint8_t b : bytes) {
    switch (decoder.Feed(b)) {
      case SimFrameDecoder::Result::kMessage:
        result.messages.push_back(decoder.message());
        break;
      case SimFrameDecoder::Result::kBadFrame:
        ++result.badFrames;
        break;
      case SimFrameDecoder::Result::kNone:
        break;
    }
  }
  return result;
}

TEST(SimFrameDecoder, DecodesTheDocumentedFrames) {
  SimFrameDecoder decoder;
  // Two frames with 00 00 between them. In the second, 7D 5E stands for 7E and 7D 5D for 7D, so
  // the payload is 7E 7D 00. The FCS 0x16B3 follows low byte first as B3 16. The zeros outside the
  // frames must not count as bad frames.
  const FeedResult r =
      FeedAll(decoder, {0x7E, 0x1E, 0x26, 0x06, 0x26, 0x01, 0x26, 0x01, 0x01, 0xB3, 0x51, 0x7E,
                        0x00, 0x00, 0x7E, 0x7D, 0x5E, 0x7D, 0x5D, 0x00, 0xB3, 0x16, 0x7E, 0x00});
  EXPECT_EQ(r.badFrames, 0);
  EXPECT_EQ(r.messages, (std::vector<Bytes>{{0x1E, 0x26, 0x06, 0x26, 0x01, 0x26, 0x01, 0x01},
                                            {0x7E, 0x7D, 0x00}}));
}

TEST(SimFrameDecoder, DropsBadFramesAndRecovers) {
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Each input holds exactly one bad frame: an FCS byte of 0x50 where 0x51 belongs, two bytes that
  // leave no room for a message and its FCS, and an escape cut off by the closing flag. The
  // doubled 7E in the last case also shows that an empty gap between flags is not counted.
  const Case cases[] = {
      {"wrong FCS", {0x7E, 0x1E, 0x26, 0x06, 0x26, 0x01, 0x26, 0x01, 0x01, 0xB3, 0x50, 0x7E}},
      {"too short for an FCS", {0x7E, 0x01, 0x02, 0x7E}},
      {"ends in an escape", {0x7E, 0x7E, 0x00, 0x01, 0x7D, 0x7E}},
  };
  for (const Case& c : cases) {
    SimFrameDecoder decoder;
    FeedResult r = FeedAll(decoder, c.bytes);
    EXPECT_EQ(r.badFrames, 1) << c.name;
    EXPECT_TRUE(r.messages.empty()) << c.name;
    // The same decoder must read a good frame after the bad one. Only the messages are compared,
    // so the test leaves open whether the lone 0x00 before the flag counts as a bad frame.
    r = FeedAll(decoder, {0x00, 0x7E, 0x7E, 0x7D, 0x5E, 0x7D, 0x5D, 0x00, 0xB3, 0x16, 0x7E});
    EXPECT_EQ(r.messages, (std::vector<Bytes>{{0x7E, 0x7D, 0x00}})) << c.name;
  }
}

TEST(SimFrameDecoder, DropsAFrameTooLongToBeARequest) {
  SimFrameDecoder decoder;
  // 0x11 needs no escape, so the frame is exactly ten bytes over the limit. The overrun must count
  // once, not once per surplus byte and not again at the closing flag.
  Bytes bytes(SimFrameDecoder::kMaxFrameBytes + 10, 0x11);
  bytes.insert(bytes.begin(), 0x7E);
  bytes.push_back(0x7E);
  EXPECT_EQ(FeedAll(decoder, bytes).badFrames, 1);
}

TEST(EncodeSimFrame, MatchesTheDocumentedFrameAndCanCorruptTheFcs) {
  EXPECT_EQ(EncodeSimFrame({0x7E, 0x7D, 0x00}, false),
            (Bytes{0x7E, 0x7D, 0x5E, 0x7D, 0x5D, 0x00, 0xB3, 0x16, 0x7E}));
  EXPECT_EQ(EncodeSimFrame({0x1E, 0x26, 0x06, 0x26, 0x01, 0x26, 0x01, 0x01}, false),
            (Bytes{0x7E, 0x1E, 0x26, 0x06, 0x26, 0x01, 0x26, 0x01, 0x01, 0xB3, 0x51, 0x7E}));
  // Complemented FCS 0x16B3 -> 0xE94C.
  EXPECT_EQ(EncodeSimFrame({0x7E, 0x7D, 0x00}, true),
            (Bytes{0x7E, 0x7D, 0x5E, 0x7D, 0x5D, 0x00, 0x4C, 0xE9, 0x7E}));
}

TEST(ParseFaultOption, AcceptsEachForm) {
  struct Case {
    const char* text;
    SimFault::Kind kind;
    uint32_t message;
    uint8_t status;
    uint8_t stray;
    uint32_t units;
  };
  // Values the text leaves out take defaults: status 1, stray byte 0xA5, units 0. The status is
  // read as decimal (51 is 0x33) but the stray byte as hex (3c is 0x3C).
  const Case cases[] = {
      {"status:3", SimFault::Kind::kStatus, 3, 1, 0xA5, 0},
      {"status:4:7", SimFault::Kind::kStatus, 4, 7, 0xA5, 0},
      {"drop:2", SimFault::Kind::kDrop, 2, 1, 0xA5, 0},
      {"drop:*", SimFault::Kind::kDrop, SimFault::kEveryMessage, 1, 0xA5, 0},
      {"corrupt-fcs:1", SimFault::Kind::kCorruptFcs, 1, 1, 0xA5, 0},
      {"stray:5", SimFault::Kind::kStrayByte, 5, 1, 0xA5, 0},
      {"stray:5:3c", SimFault::Kind::kStrayByte, 5, 1, 0x3C, 0},
      {"stall-erase:1:8", SimFault::Kind::kStallErase, 1, 1, 0xA5, 8},
      {"unplug:9", SimFault::Kind::kUnplug, 9, 1, 0xA5, 0},
      {"status:1:51:16", SimFault::Kind::kStatus, 1, 0x33, 0xA5, 16},
      {"dup:2", SimFault::Kind::kDuplicate, 2, 1, 0xA5, 0},
      {"dup:*", SimFault::Kind::kDuplicate, SimFault::kEveryMessage, 1, 0xA5, 0},
      {"late:3:250", SimFault::Kind::kLate, 3, 1, 0xA5, 0},
      {"slow-erase:1:40", SimFault::Kind::kSlowErase, 1, 1, 0xA5, 0},
      {"dup:4:500", SimFault::Kind::kDuplicate, 4, 1, 0xA5, 0},
      {"early-ack:6", SimFault::Kind::kEarlyAck, 6, 1, 0xA5, 0},
      {"no-payload:1", SimFault::Kind::kNoPayload, 1, 1, 0xA5, 0},
      {"chatter:1:3", SimFault::Kind::kChatter, 1, 1, 0xA5, 0},
  };
  for (const Case& c : cases) {
    SimFault f;
    std::string error;
    ASSERT_TRUE(ParseFaultOption(c.text, &f, &error)) << c.text << ": " << error;
    EXPECT_EQ(f.kind, c.kind) << c.text;
    EXPECT_EQ(f.message, c.message) << c.text;
    EXPECT_EQ(f.status, c.status) << c.text;
    EXPECT_EQ(f.strayByte, c.stray) << c.text;
    EXPECT_EQ(f.units, c.units) << c.text;
  }
  // The time fields have their own checks because the units differ: late, slow-erase and chatter
  // take milliseconds (250 becomes 250000), while dup takes microseconds (500 stays 500). The
  // expected values differ between steps, so a value left in f from the step before would fail.
  SimFault f;
  std::string error;
  ASSERT_TRUE(ParseFaultOption("late:3:250", &f, &error));
  EXPECT_EQ(f.delayMicros, 250000u);
  ASSERT_TRUE(ParseFaultOption("slow-erase:1:40", &f, &error));
  EXPECT_EQ(f.intervalMicros, 40000u);
  ASSERT_TRUE(ParseFaultOption("status:1:51:16", &f, &error));
  EXPECT_TRUE(f.hasUnits);
  ASSERT_TRUE(ParseFaultOption("dup:4:500", &f, &error));
  EXPECT_EQ(f.delayMicros, 500u);
  ASSERT_TRUE(ParseFaultOption("chatter:1:3", &f, &error));
  EXPECT_EQ(f.intervalMicros, 3000u);
}

TEST(ParseFaultOption, RefusesMalformedText) {
  // The near misses mark the limits: message numbers start at 1, a status is 1 to 255, a stray
  // byte may not be the flag 7e, and an erase or chatter interval may not be 0. unplug takes no
  // "*", and forms without a further value refuse one.
  for (const char* text : {"",
                           "status",
                           "status:0",
                           "status:x",
                           "status:1:0",
                           "status:1:256",
                           "drop:1:2",
                           "stray:1:7e",
                           "stray:1:100",
                           "stall-erase:1",
                           "unplug:*",
                           "explode:1",
                           "drop:-1",
                           "status:1:2:256",
                           "dup:1:x",
                           "dup:1:1000001",
                           "late:1",
                           "late:1:x",
                           "slow-erase:1",
                           "slow-erase:1:0",
                           "early-ack:1:2",
                           "chatter:1",
                           "chatter:1:0",
                           "no-payload:*:1"}) {
    SimFault f;
    std::string error;
    EXPECT_FALSE(ParseFaultOption(text, &f, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
  }
}

}  // namespace
