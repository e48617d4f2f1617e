// The receive path from input report bytes to what the operator sees, driven report by
// report without a device. Responses are built here by hand: flag, message, FCS, flag.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/info_window.h"
#include "core/resource_ids.h"
#include "core/state.h"
#include "link/frame_codec.h"
#include "link/receive_thread.h"
#include "link/response_rows.h"
#include "link/usb_hid_port.h"
#include "support/fake_surface.h"

namespace {

class NoDevices : public HidAccess {
 public:
  std::shared_ptr<HidDevice> OpenFirst(uint16_t, uint16_t) override { return nullptr; }
  std::vector<HidDeviceInfo> Enumerate(uint16_t, uint16_t) override { return {}; }
};

// FCS-16 of RFC 1662, bit by bit, independent of the table in the code under test.
uint16_t ReferenceFcs(const std::vector<uint8_t>& m) {
  uint16_t reg = 0xFFFF;
  for (uint8_t b : m) {
    reg ^= b;
    for (int i = 0; i < 8; ++i) reg = (reg & 1) ? (reg >> 1) ^ 0x8408 : reg >> 1;
  }
  return static_cast<uint16_t>(~reg);
}

// One input report holding the response message: count byte, flag, stuffed bytes, flag.
std::vector<uint8_t> Report(std::vector<uint8_t> message, bool strayByte = false,
                            bool corruptFcs = false) {
  uint16_t fcs = ReferenceFcs(message);
  if (corruptFcs) fcs ^= 0x0101;
  message.push_back(static_cast<uint8_t>(fcs));
  message.push_back(static_cast<uint8_t>(fcs >> 8));
  std::vector<uint8_t> frame;
  if (strayByte) frame.push_back(0x55);
  frame.push_back(0x7E);
  for (uint8_t b : message) {
    if (b == 0x7E || b == 0x7D) {
      frame.push_back(0x7D);
      frame.push_back(b ^ 0x20);
    } else {
      frame.push_back(b);
    }
  }
  frame.push_back(0x7E);
  std::vector<uint8_t> report(HID_REPORT_SIZE, 0);
  report[1] = static_cast<uint8_t>(frame.size() + 1);  // byte N is the closing flag
  std::memcpy(report.data() + 2, frame.data(), frame.size());
  return report;
}

// The fake surface, with a hook that runs whenever the information window is brought up
// to date (as the window thread would run a queued click meanwhile).
class HookedSurface : public FakeSurface {
 public:
  void RefreshInfoWindow() override {
    FakeSurface::RefreshInfoWindow();
    if (refreshHook) refreshHook();
  }
  std::function<void()> refreshHook;
};

class ReceiveDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetOperationState();
    ResetInfoText();
    ClearReceiver();
    SetInfoClock([] { return std::time_t(1700000000); });
  }
  void TearDown() override { SetInfoClock(nullptr); }

  // A response to a request the worker has written (the request is outstanding).
  void Feed(const std::vector<uint8_t>& report) {
    g_requestOutstanding.store(REQUEST_OUTSTANDING);
    FeedUnasked(report);
  }
  // A report that arrives while no request is outstanding.
  void FeedUnasked(const std::vector<uint8_t>& report) {
    rx.HandleReport(report.data(), HID_REPORT_SIZE);
  }
  std::string Log() { return InfoTextSnapshot(); }
  // What the worker shows once the line stayed quiet behind the reply taken.
  void ShowTakenReply(uint32_t state) {
    ShowValueReply(dlg, CurrentOperation(), state, ResponseView(g_replyFrame, g_replyCount.load()));
  }
  static bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  }

  HookedSurface dlg;
  Timing timing;
  CUSBHidPort port{std::make_unique<NoDevices>(), timing};
  ReceiveThread rx{port, dlg, timing};
};

TEST_F(ReceiveDispatchTest, ChecksumReplyShowsValueMostSignificantFirst) {
  g_busyReadChecksum = 1;
  SetWorkState(WS_CHECKSUM_WAIT);
  Feed(Report({0x06, 0x00, 0x34, 0x12}));
  // Taken and acknowledged; nothing is shown until the worker has it confirmed.
  EXPECT_EQ(g_ackReceived.load(), 1u);
  EXPECT_EQ(g_rxCount, 0u);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(g_strayResponses.load(), 0u);
  ShowTakenReply(WS_CHECKSUM_WAIT);
  EXPECT_TRUE(EndsWith(Log(), "校验和：12 34 \r\n"));
  EXPECT_EQ(dlg.Text(rid::kChecksumLabel), "校验和：12 34 ");
}

// A value is taken only from a reply of the shape its request expects: two bytes of
// checksum, four of rolling code, at least one of blank-check answer. Any other reply
// (an acknowledgement of a transfer, another request's value) is a stray, and no value
// is kept from it.
TEST_F(ReceiveDispatchTest, AReplyOfAnotherShapeGivesNoValue) {
  struct Case {
    Flag* busy;
    std::vector<uint8_t> message;
  };
  const Case cases[] = {
      {&g_busyReadChecksum, {0x06, 0x00}},
      {&g_busyReadChecksum, {0x06, 0x00, 0x12}},
      {&g_busyReadChecksum, {0x07, 0x00, 0x78, 0x56, 0x34, 0x12}},
      {&g_busyReadRollingCode, {0x07, 0x00}},
      {&g_busyReadRollingCode, {0x06, 0x00, 0x34, 0x12}},
      {&g_busyBlankCheck, {0x09, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.message));
    ResetOperationState();
    c.busy->store(1);
    Feed(Report(c.message));
    EXPECT_EQ(g_replyCount.load(), 0u);
    EXPECT_EQ(g_strayResponses.load(), 1u);
    // The wait ends; the worker then reports the answers out of step.
    EXPECT_EQ(g_ackReceived.load(), 1u);
  }
  EXPECT_EQ(Log(), "");
}

TEST_F(ReceiveDispatchTest, PayloadBytesKeepTwoDigits) {
  g_busyReadRollingCode = 1;
  Feed(Report({0x07, 0x00, 0xAB, 0x0A, 0x00, 0x00}));
  ShowTakenReply(WS_ROLLING_WAIT);
  EXPECT_TRUE(EndsWith(Log(), "滚码值：00 00 0A AB \r\n"));
  // The rolling code does not touch the checksum label.
  EXPECT_EQ(dlg.Text(rid::kChecksumLabel), "");
}

TEST_F(ReceiveDispatchTest, BlankCheckAnswers) {
  g_busyBlankCheck = 1;
  Feed(Report({0x09, 0x00, 0x01}));
  ShowTakenReply(WS_BLANK_WAIT);
  EXPECT_TRUE(EndsWith(Log(), "此MCU为非空片！！！\r\n"));
  g_busyBlankCheck = 1;
  Feed(Report({0x09, 0x00, 0x00}));
  ShowTakenReply(WS_BLANK_WAIT);
  EXPECT_TRUE(EndsWith(Log(), "此MCU为空片！！！\r\n"));
}

TEST_F(ReceiveDispatchTest, EraseProgressAndCompletion) {
  g_eraseStepPercent = 6.25f;
  g_busyErase = 1;
  SetWorkState(WS_ERASE_RUNNING);
  Feed(Report({0x08, 0x00, 4}));
  EXPECT_EQ(dlg.progress(), 25);
  EXPECT_EQ(dlg.Text(rid::kPercentLabel), "25%");
  Feed(Report({0x08, 0x00, 8}));
  EXPECT_EQ(dlg.Text(rid::kPercentLabel), "50%");
  EXPECT_EQ(GetWorkState(), WS_ERASE_RUNNING);
  Feed(Report({0x08, 0x00, 16}));
  EXPECT_EQ(GetWorkState(), WS_IDLE);
  EXPECT_EQ(dlg.progress(), 100);
  // Unlike every other operation's end, without the percent sign.
  EXPECT_EQ(dlg.Text(rid::kPercentLabel), "100");
  EXPECT_TRUE(EndsWith(Log(), "擦除完成！！！\r\n"));
  EXPECT_EQ(g_busyErase.load(), 0u);
  // Nothing is acknowledged after the erase has ended: the next operation could take it
  // for the answer to its first request.
  EXPECT_EQ(g_ackReceived.load(), 0u);
  EXPECT_EQ(g_requestOutstanding.load(), REQUEST_NONE);
  EXPECT_EQ(static_cast<OperationOutcome>(g_lastOutcome.load()), OperationOutcome::kSucceeded);
}

// A refusal with a status other than 0 and 1 that reports the full units goes through
// the completion display and then fails: the outcome is decided once, as refused, and
// nobody waiting for the end may see a success on the way.
TEST_F(ReceiveDispatchTest, RefusedEraseAtFullProgressIsNeverASuccess) {
  g_eraseStepPercent = 6.25f;
  g_busyErase = 1;
  SetOutcome(OperationOutcome::kNone);
  SetWorkState(WS_ERASE_RUNNING);
  std::vector<uint32_t> seenWhileIdle;
  dlg.refreshHook = [&] {
    if (IsIdle()) seenWhileIdle.push_back(g_lastOutcome.load());
  };
  dlg.SetMessageBoxHook([&](const std::string&) {
    if (IsIdle()) seenWhileIdle.push_back(g_lastOutcome.load());
  });
  Feed(Report({0x08, 0x33, 16}));
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{"擦除失败！！！\r\n"});
  for (uint32_t seen : seenWhileIdle)
    EXPECT_NE(static_cast<OperationOutcome>(seen), OperationOutcome::kSucceeded);
  EXPECT_EQ(static_cast<OperationOutcome>(g_lastOutcome.load()), OperationOutcome::kRefused);
  EXPECT_EQ(GetWorkState(), WS_IDLE);
  EXPECT_EQ(g_busyErase.load(), 0u);
}

// A command accepted the moment the failed erase went idle (the window thread runs it
// while the failure text is being shown) keeps running: the erase ends only itself.
TEST_F(ReceiveDispatchTest, EraseFailureEndsOnlyTheErase) {
  for (const uint8_t status : {uint8_t{1}, uint8_t{0x33}}) {
    SCOPED_TRACE(static_cast<int>(status));
    ResetOperationState();
    g_eraseStepPercent = 6.25f;
    g_busyErase = 1;
    SetWorkState(WS_ERASE_RUNNING);
    bool started = false;
    const auto click = [&] {
      if (started || !IsIdle()) return;
      started = true;
      SetOutcome(OperationOutcome::kNone);
      g_busyReadChecksum = 1;
      SetWorkState(WS_CHECKSUM_SEND);
    };
    dlg.refreshHook = click;
    dlg.SetMessageBoxHook([&](const std::string&) { click(); });
    Feed(Report({0x08, status, 4}));
    dlg.refreshHook = nullptr;
    dlg.SetMessageBoxHook(nullptr);
    ASSERT_TRUE(started);
    EXPECT_EQ(GetWorkState(), WS_CHECKSUM_SEND);
    EXPECT_EQ(g_busyReadChecksum.load(), 1u);
    // The erase's outcome is not recorded for the command that started meanwhile.
    EXPECT_EQ(static_cast<OperationOutcome>(g_lastOutcome.load()), OperationOutcome::kNone);
  }
}

TEST_F(ReceiveDispatchTest, EraseFailureIsLoggedWithoutTimeStamp) {
  g_eraseStepPercent = 6.25f;
  g_busyErase = 1;
  SetWorkState(WS_ERASE_RUNNING);
  Feed(Report({0x08, 0x01, 0x00}));
  EXPECT_EQ(Log(), "擦除失败！！！\r\n");
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{"擦除失败！！！\r\n"});
  EXPECT_EQ(GetWorkState(), WS_IDLE);
  EXPECT_EQ(g_busyErase.load(), 0u);
  EXPECT_EQ(static_cast<OperationOutcome>(g_lastOutcome.load()), OperationOutcome::kRefused);
}

struct FailureCase {
  Flag* busy;
  const char* line;  // nullptr: no line
  const char* box;   // nullptr: no box
};

TEST_F(ReceiveDispatchTest, FailureStatusEndsEachOperationWithItsTexts) {
  const FailureCase cases[] = {
      {&g_busyOnlineProgram, "在线烧录失败！！！", "在线烧录失败！！！\r\n"},
      {&g_busyOfflineUpdate, "离线下载失败！！！", "离线下载失败！！！\r\n"},
      {&g_busyReadChecksum, "读取校验和失败！！！", "读取校验和失败！！！\r\n"},
      {&g_busyReadRollingCode, "读取滚码信息失败！！！", "读取滚码信息失败！！！\r\n"},
      {&g_busyFirmwareUpgrade, "烧录器固件升级失败！！！", nullptr},
      {&g_busyBlankCheck, "查空失败！！！", nullptr},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.line);
    ResetInfoText();
    dlg.ClearBoxes();
    c.busy->store(1);
    SetWorkState(WS_PROGRAM_WAIT_BLOCK);
    Feed(Report({0x01, 0x02}));  // any non-zero status is a failure
    EXPECT_TRUE(EndsWith(Log(), std::string(c.line) + "\r\n"));
    EXPECT_EQ(dlg.boxes(), c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{});
    EXPECT_EQ(GetWorkState(), WS_IDLE);
    EXPECT_EQ(c.busy->load(), 0u);
    EXPECT_EQ(g_ackReceived.load(), 0u);
  }
}

TEST_F(ReceiveDispatchTest, FailureWithNoOperationIsDropped) {
  SetWorkState(WS_PROGRAM_WAIT_BLOCK);
  Feed(Report({0x01, 0x01}));
  EXPECT_EQ(Log(), "");
  EXPECT_TRUE(dlg.boxes().empty());
  EXPECT_EQ(GetWorkState(), WS_PROGRAM_WAIT_BLOCK);
  // The request is still waiting for its answer (and its time-out).
  EXPECT_EQ(g_requestOutstanding.load(), REQUEST_OUTSTANDING);
}

// Responses carry no identifier: one that comes while no request is outstanding (a
// duplicate, a reply after its request timed out) answers nothing, whatever busy flag
// is set.
TEST_F(ReceiveDispatchTest, ResponseWithNoRequestOutstandingIsDropped) {
  struct Case {
    const char* name;
    Flag* busy;
    std::vector<uint8_t> message;
  };
  const Case cases[] = {
      {"transfer ack", &g_busyOnlineProgram, {0x01, 0x00}},
      {"transfer refusal", &g_busyOnlineProgram, {0x01, 0x01}},
      {"checksum", &g_busyReadChecksum, {0x06, 0x00, 0x34, 0x12}},
      {"blank check", &g_busyBlankCheck, {0x09, 0x00, 0x00}},
      {"erase end", &g_busyErase, {0x08, 0x00, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetOperationState();
    ResetInfoText();
    g_eraseStepPercent = 6.25f;
    c.busy->store(1);
    SetWorkState(WS_CHECKSUM_WAIT);
    FeedUnasked(Report(c.message));
    EXPECT_EQ(g_ackReceived.load(), 0u);
    EXPECT_EQ(Log(), "");
    EXPECT_TRUE(dlg.boxes().empty());
    EXPECT_EQ(GetWorkState(), WS_CHECKSUM_WAIT);
    EXPECT_EQ(c.busy->load(), 1u);
    EXPECT_EQ(g_rxCount, 0u);
    // Counted, with a refusal's status kept, for the worker to end the operation out of
    // step.
    EXPECT_EQ(g_strayResponses.load(), 1u);
    EXPECT_EQ(g_strayRefusal.load(), c.message[1]);
  }
}

TEST_F(ReceiveDispatchTest, OnlyTheFirstOfTwoResponsesAnswersTheRequest) {
  g_busyOnlineProgram = 1;
  SetWorkState(WS_PROGRAM_WAIT_BLOCK);
  Feed(Report({0x01, 0x00}));
  EXPECT_EQ(g_ackReceived.load(), 1u);
  EXPECT_EQ(g_requestOutstanding.load(), REQUEST_NONE);
  SetAck(0);                          // the worker consumed it
  FeedUnasked(Report({0x01, 0x01}));  // the same request refused again: answers nothing
  EXPECT_EQ(g_ackReceived.load(), 0u);
  EXPECT_EQ(GetWorkState(), WS_PROGRAM_WAIT_BLOCK);
  EXPECT_TRUE(dlg.boxes().empty());
}

TEST_F(ReceiveDispatchTest, TransferAcknowledgementOnlySetsTheFlag) {
  g_busyOnlineProgram = 1;
  Feed(Report({0x01, 0x00}));
  EXPECT_EQ(g_ackReceived.load(), 1u);
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(g_busyOnlineProgram.load(), 1u);
}

TEST_F(ReceiveDispatchTest, StrayByteBeforeTheFrameIsDiscarded) {
  Feed(Report({0x01, 0x00}, /*strayByte=*/true));
  EXPECT_EQ(g_ackReceived.load(), 1u);
}

TEST_F(ReceiveDispatchTest, CorruptedResponseDoesNotPoisonTheNext) {
  g_busyReadChecksum = 1;
  Feed(Report({0x06, 0x00, 0x34, 0x12}, false, /*corruptFcs=*/true));
  EXPECT_EQ(g_ackReceived.load(), 0u);
  EXPECT_EQ(g_rxCount, 0u);
  EXPECT_EQ(g_requestOutstanding.load(), REQUEST_OUTSTANDING);  // still waiting for its answer
  Feed(Report({0x06, 0x00, 0x78, 0x56}));
  EXPECT_EQ(g_ackReceived.load(), 1u);
  ShowTakenReply(WS_CHECKSUM_WAIT);
  EXPECT_TRUE(EndsWith(Log(), "校验和：56 78 \r\n"));
}

TEST_F(ReceiveDispatchTest, CountByteZeroFeedsNothingAndCountAbove64IsBounded) {
  std::vector<uint8_t> empty(HID_REPORT_SIZE, 0);
  Feed(empty);
  EXPECT_EQ(g_rxCount, 0u);
  // A count of 0xFF must not read past the report: it feeds 64 bytes, so a frame whose
  // closing flag is the report's last byte still decodes.
  std::vector<uint8_t> message = {0x01, 0x00};
  std::vector<uint8_t> r;
  while ((r = Report(message))[1] < 64) message.push_back(0x11);
  ASSERT_EQ(r[1], 64);
  r[1] = 0xFF;
  Feed(r);
  EXPECT_EQ(g_ackReceived.load(), 1u);
}

TEST_F(ReceiveDispatchTest, EveryHundredAndFirstEmptyReadClearsThreeFlags) {
  g_busyReadChecksum = 1;
  g_busyReadRollingCode = 1;
  g_busyErase = 1;
  g_busyOnlineProgram = 1;
  for (int i = 0; i < 100; ++i) rx.HandleReport(nullptr, 0);
  EXPECT_EQ(g_busyReadChecksum.load(), 1u);
  rx.HandleReport(nullptr, 0);
  EXPECT_EQ(g_busyReadChecksum.load(), 0u);
  EXPECT_EQ(g_busyReadRollingCode.load(), 0u);
  EXPECT_EQ(g_busyErase.load(), 0u);
  EXPECT_EQ(g_busyOnlineProgram.load(), 1u);
}

}  // namespace
