// Scripted faults, unplugging and USB timing of the virtual programmer.
#include <gtest/gtest.h>

#include "sim/pc_stand_in.h"
#include "sim/sim_hid_access.h"
#include "sim/virtual_programmer.h"
#include "support/wait_pending.h"

namespace {

using pc::Bytes;
using Clock = std::chrono::steady_clock;

// Each test scripts faults on a virtual programmer, drives it through a HID handle with the pc
// helpers, then checks both the answers and the model's own state. SetUp builds a logged model and
// opens the handle; a test that needs other options calls Start again before it sets faults or
// chip memory, because that replaces the model and everything opened on it. Faults are set before
// the request they are meant to hit. Timing checks use mostly lower bounds, so a slow machine does
// not fail them.
class SimFaultsTest : public ::testing::Test {
 protected:
  // Replaces model, access and handle together, so all three belong to the same programmer. It
  // returns void because ASSERT_NE needs that, and a failed assertion leaves Start only, not the
  // test that called it.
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

  // The message number counts requests from 1, starting afresh at SetFaults: after five or more
  // earlier requests, a fault on message 2 still hits the second new one. Fields not set here keep
  // the defaults of SimFault, among them a status of 1.
  static SimFault Fault(SimFault::Kind kind, uint32_t message) {
    SimFault f;
    f.kind = kind;
    f.message = message;
    return f;
  }

  std::shared_ptr<VirtualProgrammer> model_;
  std::unique_ptr<HidAccess> access_;
  std::shared_ptr<HidDevice> device_;
};

// The content depends on the length alone, and the target is chip 2, so tests must look at chip 2
// for the result.
pc::Transfer Image(size_t length) {
  pc::Transfer t;
  t.opCode = 0x01;
  t.chip = 2;
  t.image = pc::Pattern(length);
  return t;
}

TEST_F(SimFaultsTest, StatusFaultRefusesTheRequestAndAbandonsTheTransfer) {
  SimFault f = Fault(SimFault::Kind::kStatus, 3);
  f.status = 5;
  model_->SetFaults({f});
  const auto m = Image(700).Messages();
  // Message 3 is the first data block and gets the scripted status 5. The block after it gets
  // status 1 although no fault names it, because the refusal has closed the transfer.
  EXPECT_EQ(pc::Run(*device_, {m[0], m[1], m[2], m[3]}),
            (std::vector<Bytes>{{0x01, 0x00}, {0x01, 0x00}, {0x01, 0x05}, {0x01, 0x01}}));
  EXPECT_EQ(model_->CompletedTransfers(), 0u);

  // Refusing the last block: the image is not taken, though it came whole.
  model_->SetFaults({Fault(SimFault::Kind::kStatus, 5)});
  // The transfer starts again from its header, since the earlier one was abandoned. Its messages
  // are header, record, two full blocks and the last block, which makes the last one number 5.
  const std::vector<Bytes> responses = pc::Run(*device_, m);
  EXPECT_EQ(responses.back(), (Bytes{0x01, 0x01}));
  EXPECT_EQ(model_->CompletedTransfers(), 0u);
  EXPECT_TRUE(model_->ChipMemory(2).empty());
}

TEST_F(SimFaultsTest, StatusFaultOnAnEraseCarriesTheUnitsByte) {
  SimFault f = Fault(SimFault::Kind::kStatus, 1);
  f.status = 2;
  model_->SetFaults({f});
  model_->SetChipMemory(1, {1, 2, 3});
  // The third byte is the units count, 0 here because the erase never began. That is also why
  // nothing is scheduled and the three bytes survive.
  EXPECT_EQ(pc::Exchange(*device_, pc::Header(0x08, 1)), (Bytes{0x08, 0x02, 0x00}));
  EXPECT_EQ(model_->ScheduledResponses(), 0u);
  EXPECT_EQ(model_->ChipMemory(1), (Bytes{1, 2, 3}));
}

TEST_F(SimFaultsTest, DropCarriesTheRequestOutButSendsNothing) {
  model_->SetFaults({Fault(SimFault::Kind::kDrop, 1)});
  model_->SetChipMemory(1, {1});
  ASSERT_TRUE(pc::Send(*device_, pc::Header(0x06, 1)));
  EXPECT_EQ(model_->QueuedReports() + model_->ScheduledResponses(), 0u);
  // The next answer read belongs to the second request, which proves that the dropped one left
  // nothing behind to be taken for it. The final 01 reports a chip that holds data.
  EXPECT_EQ(pc::Exchange(*device_, pc::Header(0x09, 1)), (Bytes{0x09, 0x00, 0x01}));
  EXPECT_EQ(model_->ReceivedMessages().size(), 2u);
  EXPECT_EQ(model_->SentResponses().size(), 1u);
}

TEST_F(SimFaultsTest, CorruptFcsSendsTheResponseWithTheWrongCheck) {
  model_->SetFaults({Fault(SimFault::Kind::kCorruptFcs, 1)});
  ASSERT_TRUE(pc::Send(*device_, pc::Header(0x06, 1)));
  pc::Report in{};
  // The report is read raw because ReadResponse would itself fail the test on a bad FCS.
  ASSERT_EQ(pc::ReadWithin(*device_, in.data()), HID_REPORT_SIZE);
  const auto decoded = pc::DecodeReport(in);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_FALSE(decoded->fcsOk);
  // DecodeReport leaves the two check bytes in place when the FCS does not match: 4 message bytes
  // + 2 = 6.
  ASSERT_EQ(decoded->message.size(), 6u);
  EXPECT_EQ(Bytes(decoded->message.begin(), decoded->message.begin() + 4),
            (Bytes{0x06, 0x00, 0x00, 0x00}));
  // The following response is sound again.
  EXPECT_EQ(pc::Exchange(*device_, pc::Header(0x06, 1)), (Bytes{0x06, 0x00, 0x00, 0x00}));
}

TEST_F(SimFaultsTest, StrayByteSitsBeforeTheFlagAndTheCountStillEndsTheFrame) {
  SimFault f = Fault(SimFault::Kind::kStrayByte, 1);
  f.strayByte = 0x33;
  model_->SetFaults({f});
  ASSERT_TRUE(pc::Send(*device_, pc::Header(0x09, 1)));
  pc::Report in{};
  ASSERT_EQ(pc::ReadWithin(*device_, in.data()), HID_REPORT_SIZE);
  // The count byte is also the index of the last used byte, since the data starts at index 2. It
  // must include the stray byte, or the closing flag would fall outside it.
  const int n = in[1];
  EXPECT_EQ(in[2], 0x33);
  EXPECT_EQ(in[3], 0x7E);
  EXPECT_EQ(in[n], 0x7E);
  for (int i = n + 1; i < HID_REPORT_SIZE; ++i) EXPECT_EQ(in[i], 0) << i;
  const auto decoded = pc::DecodeReport(in);
  ASSERT_TRUE(decoded && decoded->fcsOk);
  EXPECT_EQ(decoded->message, (Bytes{0x09, 0x00, 0x00}));
}

TEST_F(SimFaultsTest, StalledEraseStopsAtTheGivenUnitsAndLeavesTheChip) {
  SimOptions options;
  options.eraseIntervalMicros = 1000;
  options.eraseUnitsPerStep = 4;
  Start(options);
  SimFault f = Fault(SimFault::Kind::kStallErase, 1);
  // With 4 units per step the count would run 4, 8, 12; the stall caps the third response at 10.
  f.units = 10;
  model_->SetFaults({f});
  model_->SetChipMemory(3, {0xAA});
  ASSERT_TRUE(pc::Send(*device_, pc::Header(0x08, 3)));
  EXPECT_EQ(pc::ReadResponse(*device_), (Bytes{0x08, 0x00, 4}));
  EXPECT_EQ(pc::ReadResponse(*device_), (Bytes{0x08, 0x00, 8}));
  EXPECT_EQ(pc::ReadResponse(*device_), (Bytes{0x08, 0x00, 10}));
  // Nothing more is on its way, and the chip was not erased.
  EXPECT_EQ(model_->ScheduledResponses() + model_->QueuedReports(), 0u);
  EXPECT_EQ(model_->ChipMemory(3), (Bytes{0xAA}));
}

TEST_F(SimFaultsTest, ANewRequestEndsARunningErase) {
  SimOptions options;
  // At 200 ms per step the first erase response is still pending when the second request arrives,
  // so the answer read below can only be that of the new request.
  options.eraseIntervalMicros = 200000;
  Start(options);
  model_->SetChipMemory(3, {0xAA});
  ASSERT_TRUE(pc::Send(*device_, pc::Header(0x08, 3)));
  EXPECT_GT(model_->ScheduledResponses(), 0u);
  ASSERT_TRUE(pc::Send(*device_, pc::Header(0x09, 3)));
  EXPECT_EQ(model_->ScheduledResponses(), 0u);
  EXPECT_EQ(pc::ReadResponse(*device_), (Bytes{0x09, 0x00, 0x01}));
}

TEST_F(SimFaultsTest, UnplugKillsTheHandleAndReplugAnnouncesANewDevice) {
  // The monitor exists before the unplug, so the checks below can show that unplugging raises no
  // event and replugging raises exactly one.
  auto monitor = MakeSimArrivalMonitor(model_);
  const pc::Transfer t = Image(300);
  for (const Bytes& r : pc::Run(*device_, t.Messages())) EXPECT_EQ(r, (Bytes{0x01, 0x00}));
  model_->SetFaults({Fault(SimFault::Kind::kUnplug, 2)});

  EXPECT_EQ(pc::Exchange(*device_, pc::Header(0x09, 2)), (Bytes{0x09, 0x00, 0x01}));
  ASSERT_TRUE(pc::Send(*device_, pc::Header(0x06, 2)));  // message 2: unplugged on receipt
  EXPECT_TRUE(device_->IsGone());
  uint8_t report[HID_REPORT_SIZE] = {};
  EXPECT_EQ(device_->Read(report), -1);
  EXPECT_EQ(device_->Write(report, 1000), -1);
  EXPECT_EQ(access_->OpenFirst(PROGRAMMER_VENDOR_ID, PROGRAMMER_PRODUCT_ID), nullptr);
  EXPECT_TRUE(access_->Enumerate(PROGRAMMER_VENDOR_ID, PROGRAMMER_PRODUCT_ID).empty());
  // One answer for each transfer message plus one for the blank check; the request that caused the
  // unplug got none.
  EXPECT_EQ(model_->SentResponses().size(), t.Messages().size() + 1);

  EXPECT_FALSE(WaitPending(*monitor, 0));
  model_->Replug();
  ASSERT_TRUE(WaitPending(*monitor, 20000));
  EXPECT_EQ(monitor->DrainEvents(), 1);
  EXPECT_FALSE(WaitPending(*monitor, 0));

  auto fresh = access_->OpenFirst(PROGRAMMER_VENDOR_ID, PROGRAMMER_PRODUCT_ID);
  ASSERT_NE(fresh, nullptr);
  // The CRC is taken over the 300 image bytes and sent low byte first. A match shows that chip
  // memory outlives the unplug.
  const uint16_t crc = DataCrc16(t.image.data(), static_cast<int32_t>(t.image.size()));
  EXPECT_EQ(pc::Exchange(*fresh, pc::Header(0x06, 2)),
            (Bytes{0x06, 0x00, static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)}));
  // The handle from before the unplug stays dead.
  EXPECT_TRUE(device_->IsGone());
  EXPECT_EQ(device_->Write(report, 1000), -1);
}

TEST_F(SimFaultsTest, UnplugWakesABlockedReader) {
  // 99 is no result Read is expected to give, so a reader that never stored one would show up.
  std::atomic<int> result{99};
  std::thread reader([&] {
    uint8_t report[HID_REPORT_SIZE];
    result = device_->Read(report);
  });
  // The reader may not have reached Read yet. Either order must give -1, as a Read begun after the
  // unplug fails too.
  model_->Unplug();
  reader.join();
  EXPECT_EQ(result.load(), -1);
  EXPECT_TRUE(device_->IsGone());
}

TEST_F(SimFaultsTest, EveryMessageFaultAppliesToEachRequest) {
  model_->SetFaults({Fault(SimFault::Kind::kStatus, SimFault::kEveryMessage)});
  EXPECT_EQ(pc::Exchange(*device_, pc::Header(0x09, 1)), (Bytes{0x09, 0x01}));
  EXPECT_EQ(pc::Exchange(*device_, pc::Header(0x06, 1)), (Bytes{0x06, 0x01}));
  model_->ClearFaults();
  EXPECT_EQ(pc::Exchange(*device_, pc::Header(0x09, 1)), (Bytes{0x09, 0x00, 0x00}));
}

TEST_F(SimFaultsTest, ResponseDelayHoldsEachResponseBack) {
  model_->SetResponseDelayMicros(30000);
  const auto start = Clock::now();
  EXPECT_EQ(pc::Exchange(*device_, pc::Header(0x09, 1)), (Bytes{0x09, 0x00, 0x00}));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
}

TEST_F(SimFaultsTest, UsbTimingTakesOneMillisecondPerReportEachWay) {
  SimOptions options;
  options.usbTiming = true;
  // With no interval between erase steps, the USB pacing alone accounts for the time measured in
  // the second half.
  options.eraseIntervalMicros = 0;
  options.eraseUnitsPerStep = 1;
  Start(options);

  constexpr int kReports = 40;
  // A full count with only zeros behind it: no frame flag, so these reports cost bus time without
  // forming a request.
  const pc::Report padding{0x00, 0x3F};
  auto start = Clock::now();
  for (int i = 0; i < kReports; ++i)
    ASSERT_EQ(device_->Write(padding.data(), 1000), HID_REPORT_SIZE);
  // One frame per report after the first; one frame less allows for the sleep's clock and
  // this one's disagreeing by a fraction of a millisecond (as they do under Wine).
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kReports - 2));

  // An erase of chip 3 at one unit per response: 64 input reports.
  ASSERT_TRUE(pc::Send(*device_, pc::Header(0x08, 3)));
  start = Clock::now();
  for (int units = 1; units <= 64; ++units) {
    ASSERT_EQ(pc::ReadResponse(*device_), (Bytes{0x08, 0x00, static_cast<uint8_t>(units)}));
  }
  // 64 reports have 63 gaps between them, less the same one-frame allowance: 62 ms.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(62));
}

TEST_F(SimFaultsTest, DuplicateSendsEachResponseTwiceBackToBack) {
  model_->SetFaults({Fault(SimFault::Kind::kDuplicate, 1)});
  ASSERT_TRUE(pc::Send(*device_, pc::Header(0x09, 1)));
  // Both are waiting together, the second already there when the first is read.
  EXPECT_EQ(pc::ReadResponse(*device_), (Bytes{0x09, 0x00, 0x00}));
  pc::Report in{};
  // Poll returns 0 when no report is waiting, so a full report here proves the duplicate was
  // already queued, and the next call proves there is no third.
  ASSERT_EQ(device_->Poll(in.data()), HID_REPORT_SIZE);
  EXPECT_EQ(device_->Poll(in.data()), 0);
  EXPECT_EQ(model_->SentCount(), 2u);
  // Request 2 is answered once.
  EXPECT_EQ(pc::Exchange(*device_, pc::Header(0x09, 1)), (Bytes{0x09, 0x00, 0x00}));
  EXPECT_EQ(model_->SentCount(), 3u);
}

TEST_F(SimFaultsTest, LateHoldsTheResponseBackButCarriesTheRequestOut) {
  SimFault f = Fault(SimFault::Kind::kLate, 1);
  f.delayMicros = 30000;
  model_->SetFaults({f});
  const auto start = Clock::now();
  ASSERT_TRUE(pc::Send(*device_, pc::Header(0x06, 1)));
  pc::Report in{};
  // This holds only while the send and this poll finish within the 30 ms delay.
  EXPECT_EQ(device_->Poll(in.data()), 0);  // not yet
  EXPECT_EQ(pc::ReadResponse(*device_), (Bytes{0x06, 0x00, 0x00, 0x00}));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));
}

TEST_F(SimFaultsTest, SlowEraseKeepsReportingButNeverFinishes) {
  SimOptions options;
  options.eraseUnitsPerStep = 4;
  Start(options);
  SimFault f = Fault(SimFault::Kind::kSlowErase, 1);
  f.intervalMicros = 2000;
  model_->SetFaults({f});
  model_->SetChipMemory(1, {0xAA});
  ASSERT_TRUE(pc::Send(*device_, pc::Header(0x08, 1)));  // 16 units
  // The count climbs by 4 and then stays at 15, one short of the 16 that would complete the erase,
  // so the chip keeps its byte.
  for (uint8_t units : {4, 8, 12, 15, 15, 15, 15})
    EXPECT_EQ(pc::ReadResponse(*device_), (Bytes{0x08, 0x00, units}));
  EXPECT_EQ(model_->ChipMemory(1), (Bytes{0xAA}));
  // Only a new request ends it.
  ASSERT_TRUE(pc::Send(*device_, pc::Header(0x09, 1)));
  EXPECT_EQ(model_->ScheduledResponses(), 0u);
}

TEST_F(SimFaultsTest, RefusalWithUnitsCarriesThemLikeAnEraseResponse) {
  SimFault f = Fault(SimFault::Kind::kStatus, 1);
  f.status = 0x33;
  f.hasUnits = true;
  // 16 is the full count for chip 1, so this refusal looks like a finished erase in every byte but
  // the status. Without hasUnits the byte would be 0.
  f.units = 16;
  model_->SetFaults({f});
  EXPECT_EQ(pc::Exchange(*device_, pc::Header(0x08, 1)), (Bytes{0x08, 0x33, 16}));
}

}  // namespace
