// Requests run to their end without a dialog's handlers: the bytes a front-end holds are
// sent as the dialog sends a loaded image, and the result carries what the operation's
// events said (outcome, values read, the status of a refusal).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/session.h"
#include "commands/test_support.h"
#include "core/info_window.h"
#include "core/state.h"
#include "image/image_buffers.h"
#include "operations/operation_run.h"
#include "sim/virtual_programmer.h"
#include "support/fake_surface.h"
#include "support/process_state.h"

namespace {

// RunOperation is given only a request and the surface, never the session, so it finds the running
// session through process-wide state. That is why every test begins by resetting that state and
// starting a fresh session on its own simulated programmer.
class OperationRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProcessState();
    // A fixed clock gives every info line the same stamp, so Line() can build the exact expected
    // text.
    SetInfoClock(TestStampTime);
    Timing timing;
    timing.headerPauseMicros = 2000;
    timing.infoPauseMicros = 1000;
    DeviceChoice choice = MakeDeviceChoice("sim");
    ASSERT_TRUE(choice.error.empty()) << choice.error;
    // Take the simulator handle here, because the choice is moved into the session below.
    sim_ = choice.sim;
    sim_->SetKeepLog(true);
    session_ = std::make_unique<ProgrammerSession>(dlg, std::move(choice), timing);
    ASSERT_TRUE(session_->Start());
    // Drops anything start-up wrote, so the exact comparisons see only the operation's own lines.
    ResetInfoText();
  }
  void TearDown() override {
    // The session ends first, while the surface it uses and the fixed clock are still in place.
    session_.reset();
    SetInfoClock(nullptr);
  }

  static std::string Line(const std::string& text) { return kTestStamp + text + "\r\n"; }

  FakeSurface dlg;
  std::shared_ptr<VirtualProgrammer> sim_;
  std::unique_ptr<ProgrammerSession> session_;
};

TEST_F(OperationRunTest, OfflineRequestSendsItsOwnBytesAndSettings) {
  // Another image was loaded before: the request's bytes replace it, nothing of it is sent.
  std::fill(g_imageBuffer, g_imageBuffer + IMAGE_CAPACITY, uint8_t{0xAA});
  // Longer than the request's 1000 bytes, so a stale length or stale 0xAA bytes would show up in
  // the checksum, the record and the stored image.
  g_imageLength = 5000;
  const std::vector<uint8_t> image = PatternBytes(1000, 3);
  OperationRequest q;
  q.kind = OperationKind::kOfflineUpdate;
  q.chip = 4;  // TQ3K3302, chip number 5
  q.image = image;
  q.fileName = "offline.bin";
  q.offline.count = 1234567;
  q.offline.rolling = RollingCode{0x12345678, 0x10};
  q.offline.autoOffline = true;

  // Without a third argument the call returns once the operation has ended, so the result can be
  // checked at once.
  const OperationResult result = RunOperation(q, dlg);
  ASSERT_TRUE(result.started());
  EXPECT_EQ(result.outcome, OperationOutcome::kSucceeded);
  EXPECT_EQ(result.imageChecksum, ReferenceCrc(image.data(), image.size()));
  // Chip index 4 goes out as number 5, in the third and fifth bytes.
  EXPECT_EQ(sim_->LastHeader(),
            (std::vector<uint8_t>{0x1E, 0x26, 0x05, 0x26, 0x05, 0x26, 0x01, 0x01}));
  std::vector<uint8_t> record(36, 0);
  record[0] = 0x1F;
  // The file name goes without its extension and backwards, from byte 2; its length, 7, is in byte
  // 18.
  const std::string reversed = "enilffo";
  std::copy(reversed.begin(), reversed.end(), record.begin() + 2);
  record[18] = 7;
  // Low byte first: 1000 is 0x03E8, so E8 then 03. The checksum follows in the same order.
  record[19] = 1000 & 0xFF;
  record[20] = 1000 >> 8;
  const uint16_t crc = ReferenceCrc(image.data(), image.size());
  record[21] = static_cast<uint8_t>(crc);
  record[22] = static_cast<uint8_t>(crc >> 8);
  // Three 32-bit values, low byte first, then a flag: count 1234567 = 0x0012D687 gives 87 D6 12
  // 00, then the rolling start, the step 0x10 and auto-offline as 1. These 13 bytes fill 23 to 35,
  // the end of the record.
  const uint8_t options[] = {0x87, 0xD6, 0x12, 0x00, 0x78, 0x56, 0x34,
                             0x12, 0x10, 0x00, 0x00, 0x00, 0x01};
  std::copy(std::begin(options), std::end(options), record.begin() + 23);
  EXPECT_EQ(sim_->LastRecord(), record);
  EXPECT_EQ(sim_->OfflineData().image, image);
  EXPECT_EQ(InfoTextSnapshot(), Line("正在更新离线数据...") + Line("更新离线数据成功！！！"));

  // Reads back the rolling start that the update above left in the programmer.
  OperationRequest read;
  read.kind = OperationKind::kRollingCode;
  read.chip = 4;
  const OperationResult rolling = RunOperation(read, dlg);
  EXPECT_EQ(rolling.outcome, OperationOutcome::kSucceeded);
  EXPECT_EQ(rolling.rollingCode, 0x12345678u);
  EXPECT_FALSE(rolling.checksum);
}

TEST_F(OperationRunTest, ChecksumAndBlankReadings) {
  const std::string nine = "123456789";
  // The simulator numbers chips from 1 and requests count from 0, so memory 1 belongs to chip 0
  // below.
  sim_->SetChipMemory(1, std::vector<uint8_t>(nine.begin(), nine.end()));
  OperationRequest q;
  q.kind = OperationKind::kChecksum;
  q.chip = 0;
  const OperationResult checksum = RunOperation(q, dlg);
  EXPECT_EQ(checksum.outcome, OperationOutcome::kSucceeded);
  EXPECT_EQ(checksum.checksum, 0x31C3);  // CRC-16/XMODEM of "123456789"
  EXPECT_FALSE(checksum.imageChecksum);

  q.kind = OperationKind::kBlankCheck;
  const OperationResult blank = RunOperation(q, dlg);
  EXPECT_EQ(blank.outcome, OperationOutcome::kSucceeded);
  EXPECT_EQ(blank.blank, false);
  EXPECT_FALSE(blank.checksum);  // the earlier operation's value is not this one's
}

TEST_F(OperationRunTest, RefusalCarriesTheProgrammersStatus) {
  SimFault refuse;
  refuse.kind = SimFault::Kind::kStatus;
  // Messages count from 1: the header, the record, then the blocks.
  refuse.message = 3;  // the first block
  refuse.status = 7;
  sim_->SetFaults({refuse});
  const std::vector<uint8_t> image = PatternBytes(600, 7);
  OperationRequest q;
  q.kind = OperationKind::kProgram;
  q.chip = 2;
  q.image = image;
  q.fileName = "prog.bin";
  const OperationResult result = RunOperation(q, dlg);
  EXPECT_EQ(result.outcome, OperationOutcome::kRefused);
  EXPECT_EQ(result.programmerStatus, 7);
  // Chip index 2 is memory 3; it stays empty because the transfer stopped at its first block.
  EXPECT_TRUE(sim_->ChipMemory(3).empty());
}

TEST_F(OperationRunTest, RefusedRequestSendsAndShowsNothing) {
  OperationRequest q;
  q.kind = OperationKind::kProgram;
  q.chip = 2;
  // The image was left empty, so the request is turned down before any operation starts and the
  // outcome stays kNone.
  const OperationResult result = RunOperation(q, dlg);
  ASSERT_TRUE(result.refusal);
  EXPECT_EQ(result.refusal->message, Msg::kNoImage);
  EXPECT_EQ(result.outcome, OperationOutcome::kNone);
  EXPECT_TRUE(sim_->ReceivedMessages().empty());
  EXPECT_EQ(InfoTextSnapshot(), "");
  EXPECT_TRUE(dlg.boxes().empty());  // the caller says it, in its own way
}

TEST_F(OperationRunTest, StoppedWaitLeavesTheOperationRunning) {
  sim_->SetResponseDelayMicros(300000);
  OperationRequest q;
  q.kind = OperationKind::kChecksum;
  q.chip = 0;
  int looks = 0;
  // The callback returns true on the first look (1 < 2) and false on the second, which gives up
  // the wait but not the operation. The response delay must outlast both looks, or the operation
  // would end first.
  const OperationResult result = RunOperation(q, dlg, [&looks] { return ++looks < 2; });
  EXPECT_EQ(result.outcome, OperationOutcome::kNone);
  EXPECT_EQ(looks, 2);
  // The abandoned operation still reaches its real outcome, collected here before TearDown
  // destroys the session.
  EXPECT_EQ(WaitForOperationEnd(10'000'000), OperationOutcome::kSucceeded);
  sim_->SetResponseDelayMicros(0);
}

}  // namespace
