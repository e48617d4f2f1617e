// The virtual programmer through its in-process HID backend, driven by the PC stand-in.
#include "sim/virtual_programmer.h"

#include <gtest/gtest.h>

#include "sim/pc_stand_in.h"
#include "sim/sim_hid_access.h"

namespace {

using pc::Bytes;

// The test and the HID backend share one model, so a test can talk through device_ and then ask
// model_ what arrived and what was stored.
class VirtualProgrammerTest : public ::testing::Test {
 protected:
  // A test may call this again to get other options. Model, backend and device are all replaced,
  // so chip memory, counters and log start afresh, and the log is on only if the new options say
  // so.
  void Start(SimOptions options = {}) {
    model_ = std::make_shared<VirtualProgrammer>(options);
    access_ = MakeSimHidAccess(model_);
    device_ = access_->OpenFirst(PROGRAMMER_VENDOR_ID, PROGRAMMER_PRODUCT_ID);
    ASSERT_NE(device_, nullptr);
  }
  // The log on: these tests assert on what the model received and sent.
  void SetUp() override {
    SimOptions logged;
    logged.keepLog = true;
    Start(logged);
  }

  // Asks for the checksum with op code 0x06. An accepted request gives four bytes: op code,
  // status, then the checksum low byte first, so 34 12 reads as 0x1234.
  uint16_t ReadChecksum(uint8_t chip) {
    const Bytes r = pc::Exchange(*device_, pc::Header(0x06, chip));
    EXPECT_EQ(r.size(), 4u);
    // EXPECT_EQ does not stop the function, and a refusal has only two bytes, so this return keeps
    // the indexing below within the response.
    if (r.size() != 4) return 0xFFFF;
    EXPECT_EQ(r[0], 0x06);
    EXPECT_EQ(r[1], 0x00);
    return static_cast<uint16_t>(r[2] | r[3] << 8);
  }

  std::shared_ptr<VirtualProgrammer> model_;
  std::unique_ptr<HidAccess> access_;
  std::shared_ptr<HidDevice> device_;
};

TEST_F(VirtualProgrammerTest, AnswersTheDocumentedHeaderReportInOneInputReport) {
  // Read checksum, TQ3K500X: the documented 12-byte frame in one output report.
  pc::Report out{0x00, 0x3F, 0x7E, 0x1E, 0x26, 0x06, 0x26,
                 0x01, 0x26, 0x01, 0x01, 0xB3, 0x51, 0x7E};
  ASSERT_EQ(device_->Write(out.data(), 1000), HID_REPORT_SIZE);

  pc::Report in{};
  ASSERT_EQ(pc::ReadWithin(*device_, in.data()), HID_REPORT_SIZE);
  // Empty chip: checksum 0000. Frame 7E 06 00 00 00 FCS FCS 7E, 8 bytes; N = 9 points
  // at the closing flag.
  const uint16_t fcs = Fcs16(Bytes{0x06, 0x00, 0x00, 0x00}.data(), 4);
  // The expected report below is laid out without escapes. An FCS byte of 7E or 7D would be sent
  // as two bytes and move the closing flag, so these checks guard the layout itself.
  ASSERT_NE(fcs & 0xFF, 0x7E);
  ASSERT_NE(fcs & 0xFF, 0x7D);
  ASSERT_NE(fcs >> 8, 0x7E);
  ASSERT_NE(fcs >> 8, 0x7D);
  // The opening flag is byte 2, the message bytes 3 to 6, the FCS bytes 7 and 8 and the closing
  // flag byte 9, hence the count 9. Elements not listed are zero, so the comparison also demands
  // zero padding.
  pc::Report expected{0x00,
                      9,
                      0x7E,
                      0x06,
                      0x00,
                      0x00,
                      0x00,
                      static_cast<uint8_t>(fcs),
                      static_cast<uint8_t>(fcs >> 8),
                      0x7E};
  EXPECT_EQ(in, expected);
  // The log holds bare messages, without flags, escapes or FCS.
  EXPECT_EQ(model_->ReceivedMessages(),
            (std::vector<Bytes>{{0x1E, 0x26, 0x06, 0x26, 0x01, 0x26, 0x01, 0x01}}));
  EXPECT_EQ(model_->SentResponses(), (std::vector<Bytes>{{0x06, 0x00, 0x00, 0x00}}));
}

TEST_F(VirtualProgrammerTest, CountCanPointAtTheLastFcsByte) {
  SimOptions options;
  options.countPointsAtFcs = true;
  Start(options);
  ASSERT_TRUE(pc::Send(*device_, pc::Header(0x09, 2)));
  pc::Report in{};
  ASSERT_EQ(pc::ReadWithin(*device_, in.data()), HID_REPORT_SIZE);
  // Without escapes, the three message bytes are at 3 to 5 and the FCS at 6 and 7, so N is 7 and
  // the flag is at 8. Taking N from the report keeps the checks valid if an escape lengthens the
  // frame.
  const int n = in[1];
  EXPECT_EQ(in[2], 0x7E);
  EXPECT_NE(in[n], 0x7E);
  EXPECT_EQ(in[n + 1], 0x7E);  // the closing flag right behind byte N
  const auto decoded = pc::DecodeReport(in);
  ASSERT_TRUE(decoded && decoded->fcsOk);
  EXPECT_EQ(decoded->message, (Bytes{0x09, 0x00, 0x00}));
}

// One transfer and the block numbers it must produce. With iap set, the chip is expected to hold a
// boot area in front of the image.
struct ProgramCase {
  const char* name;
  uint8_t opCode;
  uint8_t chip;
  size_t length;
  std::vector<uint8_t> sequences;
  bool iap;
};

class OnlineProgramming : public VirtualProgrammerTest,
                          public ::testing::WithParamInterface<ProgramCase> {};

// Runs a whole transfer: header, record, then blocks. It compares the model's log, its rebuilt
// image and the chip memory with what was sent.
TEST_P(OnlineProgramming, LogsEveryMessageAndKeepsTheImage) {
  const ProgramCase& c = GetParam();
  pc::Transfer t;
  t.opCode = c.opCode;
  t.chip = c.chip;
  t.image = pc::Pattern(c.length);
  const std::vector<Bytes> messages = t.Messages();
  const std::vector<Bytes> responses = pc::Run(*device_, messages);

  for (const Bytes& r : responses) EXPECT_EQ(r, (Bytes{c.opCode, 0x00}));
  EXPECT_EQ(model_->LastHeader(), (Bytes{0x1E, 0x26, c.opCode, 0x26, c.chip, 0x26, 0x01, 0x01}));
  EXPECT_EQ(model_->LastRecord(), messages[1]);
  EXPECT_EQ(model_->BlockSequences(), c.sequences);
  // The last block is padded with zeros, so equality here shows that the padding was cut off at
  // the announced length.
  EXPECT_EQ(model_->LastImage(), t.image);
  EXPECT_EQ(model_->ReceivedMessages(), messages);
  EXPECT_EQ(model_->CompletedTransfers(), 1u);
  ASSERT_EQ(model_->AcknowledgedImages().size(), 1u);
  EXPECT_EQ(model_->AcknowledgedImages()[0].image, t.image);

  // For Iap600 the chip must hold 1536 + 600 = 2136 bytes, and the checksum read back covers the
  // boot area too.
  Bytes memory = t.image;
  if (c.iap) memory.insert(memory.begin(), 1536, 0x00);  // behind the boot area
  EXPECT_EQ(model_->ChipMemory(c.chip), memory);
  EXPECT_EQ(ReadChecksum(c.chip), DataCrc16(memory.data(), static_cast<int32_t>(memory.size())));
}

// Expected block numbers: 1 up to fullBlocks, then 0xFF for the last block. Seqs(2) gives 1, 2,
// 0xFF and Seqs(0) just 0xFF.
std::vector<uint8_t> Seqs(int fullBlocks) {
  std::vector<uint8_t> s;
  for (int i = 1; i <= fullBlocks; ++i) s.push_back(static_cast<uint8_t>(i));
  s.push_back(0xFF);
  return s;
}

// A normal block carries 256 bytes and an IAP block 64. 700 is 2 * 256 + 188, so two full blocks
// and a last one; 600 is 9 * 64 + 24, so nine and a last one. Exact multiples such as 512 and 64
// still end with a separate 0xFF block.
INSTANTIATE_TEST_SUITE_P(
    Images, OnlineProgramming,
    ::testing::Values(ProgramCase{"Normal700", 0x01, 3, 700, Seqs(2), false},
                      // 512 bytes: 1, 2 and a last block of 256 zero bytes.
                      ProgramCase{"Normal512", 0x01, 1, 512, {1, 2, 0xFF}, false},
                      ProgramCase{"Iap600", 0x0A, 3, 600, Seqs(9), true},
                      ProgramCase{"Iap64", 0x0A, 6, 64, Seqs(1), true},
                      ProgramCase{"NoModeTicked", 0x00, 2, 300, Seqs(1), false},
                      ProgramCase{"Small", 0x01, 5, 1, Seqs(0), false}),
    [](const auto& info) { return info.param.name; });

TEST_F(VirtualProgrammerTest, FirmwareUpgradeAnnouncesTheLow16BitsOfTheLength) {
  pc::Transfer t;
  t.opCode = 0xFE;
  // Firmware blocks carry 1024 bytes, so 70000 is 68 * 1024 + 368. The 16 announced bits hold just
  // 4464, but they still fix the share of the last block: 69632 leaves 4096 in 16 bits, and 4464 -
  // 4096 is 368.
  t.image = pc::Pattern(70000, 3);
  const std::vector<Bytes> messages = t.Messages();
  ASSERT_EQ(messages[0], (Bytes{0x1E, 0x26, 0xFE, 0x26, 0x00, 0x26, 0x01, 0x01}));
  ASSERT_EQ(messages[1][19], 0x70);  // 70000 = 0x11170, announced as 0x1170
  ASSERT_EQ(messages[1][20], 0x11);
  ASSERT_EQ(messages.back().size(), 1028u);

  for (const Bytes& r : pc::Run(*device_, messages)) EXPECT_EQ(r, (Bytes{0xFE, 0x00}));
  EXPECT_EQ(model_->Firmware(), t.image);
  EXPECT_EQ(model_->BlockSequences(), Seqs(68));
  EXPECT_EQ(model_->CompletedTransfers(), 1u);
}

// 256 full blocks: the 255th carries 0xFF like a last block, the 256th 0x00.
TEST_F(VirtualProgrammerTest, FirmwareOf256KiBPassesThe255thBlockMarkedFF) {
  pc::Transfer t;
  t.opCode = 0xFE;
  t.image = pc::Pattern(262144, 5);
  const std::vector<Bytes> messages = t.Messages();
  // Header and record take indexes 0 and 1, so index 2 + 254 is the 255th block. Its number equals
  // the last-block mark, and the next number wraps from 256 to 0. The model must go on collecting
  // after the first and accept the second.
  ASSERT_EQ(messages[2 + 254][1], 0xFF);
  ASSERT_EQ(messages[2 + 255][1], 0x00);
  for (const Bytes& r : pc::Run(*device_, messages)) ASSERT_EQ(r, (Bytes{0xFE, 0x00}));
  EXPECT_EQ(model_->Firmware(), t.image);
  EXPECT_EQ(model_->CompletedTransfers(), 1u);
}

// A 0xFF block that is not the 255th, and whose image fails the check, is refused.
TEST_F(VirtualProgrammerTest, AnEarlyLastBlockWithTheWrongCrcIsRefused) {
  pc::Transfer t;
  t.opCode = 0xFE;
  // 5000 is 4 * 1024 + 904, so this transfer's last block belongs in fifth place.
  t.image = pc::Pattern(5000, 6);
  std::vector<Bytes> messages = t.Messages();
  // Header and record only, then the last block: five full blocks are missing.
  Bytes last = messages.back();
  messages.pop_back();
  for (const Bytes& r : pc::Run(*device_, {messages[0], messages[1]}))
    ASSERT_EQ(r, (Bytes{0xFE, 0x00}));
  // The block is sent unaltered, so the refusal comes from its place in the transfer and not from
  // damage to the block.
  EXPECT_EQ(pc::Exchange(*device_, last), (Bytes{0xFE, 0x01}));
  EXPECT_EQ(model_->CompletedTransfers(), 0u);
}

// An offline update is stored with its settings instead of being programmed into a chip. The
// rolling values have differing bytes, so a swapped byte order would show.
TEST_F(VirtualProgrammerTest, OfflineUpdateKeepsTheSettingsAndAnswersTheRollingCode) {
  pc::Transfer t;
  t.opCode = 0x05;
  t.chip = 4;
  t.image = pc::Pattern(1000);
  t.countLimit = 9999999;
  t.rollingStart = 0x12345678;
  t.rollingStep = 0x00000102;
  t.autoOffline = 1;
  for (const Bytes& r : pc::Run(*device_, t.Messages())) EXPECT_EQ(r, (Bytes{0x05, 0x00}));

  const SimOfflineData offline = model_->OfflineData();
  EXPECT_TRUE(offline.present);
  EXPECT_EQ(offline.opCode, 0x05);
  EXPECT_EQ(offline.chipNumber, 4);
  EXPECT_EQ(offline.image, t.image);
  EXPECT_EQ(offline.countLimit, 9999999u);
  EXPECT_EQ(offline.rollingStart, 0x12345678u);
  EXPECT_EQ(offline.rollingStep, 0x102u);
  EXPECT_EQ(offline.autoOffline, 1);
  EXPECT_TRUE(model_->ChipMemory(4).empty());  // an offline update programs no chip

  // Op code 0x07 returns the rolling code low byte first, here still the start value 0x12345678.
  EXPECT_EQ(pc::Exchange(*device_, pc::Header(0x07, 4)),
            (Bytes{0x07, 0x00, 0x78, 0x56, 0x34, 0x12}));
}

// One refused request sequence. The messages come from a function, so they are built when the case
// runs and each run gets its own copy to spoil.
struct MalformedCase {
  const char* name;
  std::function<std::vector<Bytes>()> messages;  // the last one must be refused
};

// The valid transfer that most cases spoil. Its messages are m[0] header, m[1] record, m[2] and
// m[3] full blocks, and m[4] the last block with 188 image bytes.
pc::Transfer Normal700() {
  pc::Transfer t;
  t.opCode = 0x01;
  t.chip = 3;
  t.image = pc::Pattern(700);
  return t;
}

// A block is two leading bytes, the data and a two-byte CRC over the data only. Recomputing the
// CRC after an edit leaves the edit as the only defect; otherwise the CRC check could hide the
// rule under test. The block must have at least four bytes, and the caller's copy is unchanged.
Bytes WithBlockCrc(Bytes block) {
  const int b = static_cast<int>(block.size()) - 4;
  PutLe16(block.data() + 2 + b, DataCrc16(block.data() + 2, b));
  return block;
}

// Each case ends in the message that breaks a rule, and those before it must be accepted. Chip
// requests take chips 1 to 6, while the firmware op code 0xFE goes with chip 0.
const MalformedCase kMalformed[] = {
    {"HeaderConstant",
     [] {
       return std::vector<Bytes>{{0x1E, 0x27, 0x06, 0x26, 0x01, 0x26, 0x01, 0x01}};
     }},
    {"HeaderTail",
     [] {
       return std::vector<Bytes>{{0x1E, 0x26, 0x06, 0x26, 0x01, 0x26, 0x02, 0x01}};
     }},
    {"ChipSeven", [] { return std::vector<Bytes>{pc::Header(0x06, 7)}; }},
    {"ChipZero", [] { return std::vector<Bytes>{pc::Header(0x01, 0)}; }},
    {"UpgradeWithChip", [] { return std::vector<Bytes>{pc::Header(0xFE, 1)}; }},
    {"UnknownOp", [] { return std::vector<Bytes>{pc::Header(0x0C, 1)}; }},
    {"RecordTag",
     [] {
       auto m = Normal700().Messages();
       m[1][0] = 0xF1;
       return std::vector<Bytes>{m[0], m[1]};
     }},
    {"RecordLength",
     [] {
       auto m = Normal700().Messages();
       m[1].resize(23);
       return std::vector<Bytes>{m[0], m[1]};
     }},
    {"BlockLength",
     [] {
       auto m = Normal700().Messages();
       // 68 bytes is the size of an IAP block, 2 + 64 + 2. With its CRC made right again, only the
       // length is wrong for a normal transfer.
       m[2].resize(68);
       return std::vector<Bytes>{m[0], m[1], WithBlockCrc(m[2])};
     }},
    {"BlockKind",
     [] {
       auto m = Normal700().Messages();
       // The CRC does not cover the first two bytes, so a changed kind needs no new CRC.
       m[2][0] = 0xF2;
       return std::vector<Bytes>{m[0], m[1], m[2]};
     }},
    {"SequenceOutOfOrder",
     [] {
       auto m = Normal700().Messages();
       // m[3] carries number 2 where number 1 is due.
       return std::vector<Bytes>{m[0], m[1], m[3]};
     }},
    {"SequenceRepeated",
     [] {
       auto m = Normal700().Messages();
       return std::vector<Bytes>{m[0], m[1], m[2], m[2]};
     }},
    {"BlockCrc",
     [] {
       auto m = Normal700().Messages();
       // Byte 100 lies in the data, and the CRC is deliberately left as it was.
       m[3][100] ^= 0x01;
       return std::vector<Bytes>{m[0], m[1], m[2], m[3]};
     }},
    {"BlockBeforeRecord",
     [] {
       auto m = Normal700().Messages();
       return std::vector<Bytes>{m[0], m[2]};
     }},
    {"BlockWithoutHeader",
     [] {
       auto m = Normal700().Messages();
       return std::vector<Bytes>{m[2]};
     }},
    {"ImageCrc",
     [] {
       auto m = Normal700().Messages();
       // Each block still passes its own CRC, so the mismatch with the record shows only once the
       // whole image is in, at the last block.
       m[1][21] ^= 0x01;
       return m;
     }},
    {"AnnouncedLongerThanSent",
     [] {
       auto m = Normal700().Messages();
       // Two full blocks leave 800 - 512 = 288 bytes, more than the 256 a last block can carry.
       m[1][19] = static_cast<uint8_t>(800 & 0xFF);  // 800 cannot end in the last block
       m[1][20] = static_cast<uint8_t>(800 >> 8);
       return m;
     }},
    {"BytesPastTheImage",
     [] {
       auto m = Normal700().Messages();
       // Byte 200 of the data lies in the padding. The new block CRC makes the nonzero padding the
       // only thing wrong with the block.
       m[4][2 + 200] = 0x55;  // 700 - 512 = 188 image bytes, then zeros only
       return std::vector<Bytes>{m[0], m[1], m[2], m[3], WithBlockCrc(m[4])};
     }},
    {"LastBlockMissingAFullBlock",
     [] {
       auto m = Normal700().Messages();
       // The 0xFF block arrives when only block 1 is in, so the 256 bytes of block 2 are missing.
       return std::vector<Bytes>{m[0], m[1], m[2], m[4]};
     }},
    {"IapBlockInNormalTransfer",
     [] {
       pc::Transfer iap = Normal700();
       iap.opCode = 0x0A;
       auto normal = Normal700().Messages();
       return std::vector<Bytes>{normal[0], normal[1], iap.Blocks()[0]};
     }},
};

class Malformed : public VirtualProgrammerTest,
                  public ::testing::WithParamInterface<MalformedCase> {};

// Checks three things for each case: only the final message is refused, the refusal leaves no
// trace in chip 3 or the transfer records, and the programmer still serves a new header.
TEST_P(Malformed, IsRefusedWithStatusOneAndTheNextRequestIsServed) {
  const std::vector<Bytes> messages = GetParam().messages();
  const std::vector<Bytes> responses = pc::Run(*device_, messages);
  // Writing i + 1 < size avoids the unsigned wrap that size - 1 would give on an empty list.
  for (size_t i = 0; i + 1 < responses.size(); ++i) {
    ASSERT_EQ(responses[i].size(), 2u);
    EXPECT_EQ(responses[i][1], 0x00) << "message " << i;
  }
  ASSERT_GE(responses.back().size(), 2u);
  EXPECT_EQ(responses.back()[1], 0x01);
  EXPECT_EQ(model_->CompletedTransfers(), 0u);
  EXPECT_TRUE(model_->AcknowledgedImages().empty());
  EXPECT_TRUE(model_->ChipMemory(3).empty());
  // The transfer is abandoned: a block now is out of order, a header is served.
  const Bytes after = pc::Exchange(*device_, Normal700().Blocks()[0]);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1], 0x01);
  EXPECT_EQ(ReadChecksum(3), 0x0000);
}

INSTANTIATE_TEST_SUITE_P(Requests, Malformed, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) { return info.param.name; });

TEST_F(VirtualProgrammerTest, AHeaderStartsANewRequestInTheMiddleOfATransfer) {
  // Breaks off after the first full block. The checksum header must drop that transfer: chip 3
  // still reads as blank, and the full run afterwards counts as the only completed one.
  auto m = Normal700().Messages();
  EXPECT_EQ(pc::Run(*device_, {m[0], m[1], m[2]}),
            (std::vector<Bytes>{{0x01, 0x00}, {0x01, 0x00}, {0x01, 0x00}}));
  EXPECT_EQ(ReadChecksum(3), 0x0000);
  EXPECT_EQ(pc::Run(*device_, m).back(), (Bytes{0x01, 0x00}));
  EXPECT_EQ(model_->CompletedTransfers(), 1u);
}

TEST_F(VirtualProgrammerTest, BadFramesAreDroppedCountedAndNotAnswered) {
  // The low FCS byte is B2 where B3 belongs. Write still reports success, because it only tells
  // that the report was carried, not that the frame was good.
  pc::Report badFcs{0x00, 0x3F, 0x7E, 0x1E, 0x26, 0x06, 0x26,
                    0x01, 0x26, 0x01, 0x01, 0xB2, 0x51, 0x7E};
  pc::Report runt{0x00, 0x3F, 0x7E, 0x01, 0x7E};
  ASSERT_EQ(device_->Write(badFcs.data(), 1000), HID_REPORT_SIZE);
  ASSERT_EQ(device_->Write(runt.data(), 1000), HID_REPORT_SIZE);
  EXPECT_EQ(model_->FcsFailures(), 2u);
  EXPECT_TRUE(model_->ReceivedMessages().empty());
  // Looks at both places a response could wait, already queued or still scheduled, so no waiting
  // is needed to show that none is coming.
  EXPECT_EQ(model_->QueuedReports() + model_->ScheduledResponses(), 0u);

  // The next good request is the next one answered.
  EXPECT_EQ(pc::Exchange(*device_, pc::Header(0x09, 1)), (Bytes{0x09, 0x00, 0x00}));
  EXPECT_EQ(model_->ReceivedMessages().size(), 1u);
}

TEST_F(VirtualProgrammerTest, FramesSplitOverReportsAndPaddingBetweenFramesAreHandled) {
  // Two requests in one report with zeros between them, then a frame cut over two reports.
  std::vector<uint8_t> a(32), b(32);
  a.resize(EncodeFrameInto(pc::Header(0x09, 1).data(), 8, a.data()));
  b.resize(EncodeFrameInto(pc::Header(0x06, 2).data(), 8, b.data()));
  pc::Report both{0x00, 0x3F};
  std::copy(a.begin(), a.end(), both.begin() + 2);
  std::copy(b.begin(), b.end(), both.begin() + 2 + static_cast<std::ptrdiff_t>(a.size()) + 5);
  ASSERT_EQ(device_->Write(both.data(), 1000), HID_REPORT_SIZE);
  EXPECT_EQ(pc::ReadResponse(*device_), (Bytes{0x09, 0x00, 0x00}));
  EXPECT_EQ(pc::ReadResponse(*device_), (Bytes{0x06, 0x00, 0x00, 0x00}));

  pc::Report first{0x00, 0x3F}, second{0x00, 0x3F};
  // The first five frame bytes fill positions 60 to 64 and the rest starts at byte 2 of the next
  // report. The model must skip that report's two leading bytes and keep its decoder state from
  // one write to the next.
  std::copy(a.begin(), a.begin() + 5, first.begin() + 60);
  std::copy(a.begin() + 5, a.end(), second.begin() + 2);
  ASSERT_EQ(device_->Write(first.data(), 1000), HID_REPORT_SIZE);
  ASSERT_EQ(device_->Write(second.data(), 1000), HID_REPORT_SIZE);
  EXPECT_EQ(pc::ReadResponse(*device_), (Bytes{0x09, 0x00, 0x00}));
  EXPECT_EQ(model_->FcsFailures(), 0u);
}

struct EraseCase {
  uint8_t chip;
  uint8_t fullUnits;
};

// Replaces the base SetUp, so the log is not switched on here. One millisecond per step keeps the
// erase short, and four units per step give several progress responses.
class Erase : public VirtualProgrammerTest, public ::testing::WithParamInterface<EraseCase> {
 protected:
  void SetUp() override {
    SimOptions options;
    options.eraseIntervalMicros = 1000;
    options.eraseUnitsPerStep = 4;
    Start(options);
  }
};

TEST_P(Erase, ReportsProgressUpToTheFullUnitCountAndLeavesTheChipBlank) {
  const EraseCase c = GetParam();
  // Gives the chip contents first, so the blank check answers 1 before the erase and the 0
  // afterwards proves a change.
  model_->SetChipMemory(c.chip, pc::Pattern(100));
  EXPECT_EQ(pc::Exchange(*device_, pc::Header(0x09, c.chip)), (Bytes{0x09, 0x00, 0x01}));

  ASSERT_TRUE(pc::Send(*device_, pc::Header(0x08, c.chip)));
  uint8_t units = 0;
  // One erase request brings a series of responses. Each must show more units than the one before;
  // in steps of four, chip 1 goes 4, 8, 12, 16. The loop stops at the full count, and the guard
  // bounds it should progress stall.
  for (int guard = 0; guard < 256 && units < c.fullUnits; ++guard) {
    const Bytes r = pc::ReadResponse(*device_);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0], 0x08);
    EXPECT_EQ(r[1], 0x00);
    EXPECT_GT(r[2], units);
    units = r[2];
  }
  EXPECT_EQ(units, c.fullUnits);
  EXPECT_TRUE(model_->ChipMemory(c.chip).empty());
  EXPECT_EQ(pc::Exchange(*device_, pc::Header(0x09, c.chip)), (Bytes{0x09, 0x00, 0x00}));
  EXPECT_EQ(ReadChecksum(c.chip), 0x0000);
}

// The full count depends on the chip: 16 units for chips 1 and 2, 32 for chip 5 and 64 for chips
// 3, 4 and 6.
INSTANTIATE_TEST_SUITE_P(Chips, Erase,
                         ::testing::Values(EraseCase{1, 16}, EraseCase{2, 16}, EraseCase{5, 32},
                                           EraseCase{3, 64}, EraseCase{4, 64}, EraseCase{6, 64}));

TEST_F(VirtualProgrammerTest, WithoutTheLogOnlyCountsAndTheLatestTransferAreKept) {
  SimOptions options;
  options.keepLog = false;
  Start(options);
  const pc::Transfer t = Normal700();
  for (int run = 0; run < 2; ++run) {
    for (const Bytes& r : pc::Run(*device_, t.Messages())) EXPECT_EQ(r, (Bytes{0x01, 0x00}));
  }
  // A 700-byte transfer is five messages, so two runs count ten received and ten sent even though
  // no message is kept.
  EXPECT_EQ(model_->ReceivedCount(), 2 * t.Messages().size());
  EXPECT_EQ(model_->SentCount(), 2 * t.Messages().size());
  EXPECT_TRUE(model_->ReceivedMessages().empty());
  EXPECT_TRUE(model_->SentResponses().empty());
  EXPECT_EQ(model_->CompletedTransfers(), 2u);
  EXPECT_TRUE(model_->AcknowledgedImages().empty());
  EXPECT_EQ(model_->LastImage(), t.image);
  EXPECT_EQ(model_->ChipMemory(3), t.image);
  EXPECT_EQ(model_->LogHeld().entries, 0u);
  EXPECT_EQ(model_->LogHeld().bytes, 0u);

  // Switched on for one transfer: every request, its two-byte response and the image.
  model_->SetKeepLog(true);
  const std::vector<Bytes> messages = t.Messages();
  for (const Bytes& r : pc::Run(*device_, messages)) EXPECT_EQ(r, (Bytes{0x01, 0x00}));
  EXPECT_EQ(model_->ReceivedMessages(), messages);
  ASSERT_EQ(model_->AcknowledgedImages().size(), 1u);
  size_t requestBytes = 0;
  for (const Bytes& m : messages) requestBytes += m.size();
  // Five requests, five responses and one image make eleven entries. The byte total counts bare
  // message bytes, two per response, plus the 700 image bytes.
  EXPECT_EQ(model_->LogHeld().entries, 2 * messages.size() + 1);
  EXPECT_EQ(model_->LogHeld().bytes, requestBytes + 2 * messages.size() + t.image.size());

  // Switched off again: the log is emptied and stays empty.
  model_->SetKeepLog(false);
  pc::Run(*device_, messages);
  EXPECT_EQ(model_->LogHeld().entries, 0u);
  EXPECT_EQ(model_->LogHeld().bytes, 0u);
  // The transfer count does not depend on the log: two runs without it, one with it and one after
  // it was switched off.
  EXPECT_EQ(model_->CompletedTransfers(), 4u);
}

TEST_F(VirtualProgrammerTest, InterruptEndsABlockedReadForGood) {
  // 99 is a marker that shows whether Read stored a result. The interrupt may come before or after
  // the reader blocks, and Read must return 0 either way.
  std::atomic<int> result{99};
  std::thread reader([&] {
    uint8_t report[HID_REPORT_SIZE];
    result = device_->Read(report);
  });
  device_->Interrupt();
  reader.join();
  EXPECT_EQ(result.load(), 0);
  // A response queued afterwards is not handed to an interrupted handle.
  ASSERT_TRUE(pc::Send(*device_, pc::Header(0x09, 1)));
  // Waits until the model has sent its response, so the read below returns 0 because of the
  // interrupt and not because nothing was there yet.
  ASSERT_TRUE(model_->WaitForSent(1, pc::kReadLimit));
  uint8_t report[HID_REPORT_SIZE];
  EXPECT_EQ(device_->Read(report), 0);
}

TEST_F(VirtualProgrammerTest, EnumeratesOnlyTheProgrammerIds) {
  const auto list = access_->Enumerate(PROGRAMMER_VENDOR_ID, PROGRAMMER_PRODUCT_ID);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].path, "sim");
  EXPECT_EQ(list[0].serial, "SIM0001");
  EXPECT_TRUE(list[0].canOpen);
  // Wrong vendor here and wrong product below: both ids must match, for listing as well as for
  // opening.
  EXPECT_TRUE(access_->Enumerate(0x1234, PROGRAMMER_PRODUCT_ID).empty());
  EXPECT_EQ(access_->OpenFirst(PROGRAMMER_VENDOR_ID, 0x1111), nullptr);
  EXPECT_EQ(device_->Describe(), "sim");
}

}  // namespace
