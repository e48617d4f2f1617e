// Port + worker + receive thread against the in-process virtual programmer, driven
// through the dialog logic and the fake surface: what goes on the wire, what the
// operator sees, and how every operation ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>

#include "commands/main_dialog_logic.h"
#include "commands/session.h"
#include "core/info_window.h"
#include "core/operation_events.h"
#include "core/resource_ids.h"
#include "core/state.h"
#include "image/image_buffers.h"
#include "link/usb_hid_port.h"
#include "sim/sim_hid_access.h"
#include "sim/virtual_programmer.h"
#include "support/fake_surface.h"
#include "support/process_state.h"
#include "support/test_files.h"

namespace {

using namespace std::chrono_literals;

constexpr int64_t kLong = 30000000;  // generous: operations normally end in milliseconds

Timing FastTiming() {
  Timing t;
  t.headerPauseMicros = 1000;
  t.infoPauseMicros = 1000;
  t.waitLimitPolls = 300;  // 0.3 s instead of 5 s, where a test waits for a time-out
  t.eraseWatchdogMicros = 300000;
  t.monitorPeriodMicros = 20000;
  t.settleMicros = 20000;
  return t;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetProcessState();
    Start(FastTiming());
  }
  void TearDown() override { session.reset(); }

  void Start(const Timing& timing, bool unplugged = false) {
    session.reset();
    DeviceChoice choice = MakeDeviceChoice("sim");
    sim = choice.sim;
    sim->SetKeepLog(true);  // the tests read the requests it received
    if (unplugged) sim->Unplug();
    session = std::make_unique<ProgrammerSession>(dlg, std::move(choice), timing);
    session->Start();
  }

  MainDialogLogic& logic() { return session->logic(); }

  void SelectChip(int index, bool iap = false) {
    dlg.SetChipSelection(index);
    if (iap) {
      dlg.SetChecked(rid::kModeIap, true);
      logic().OnModeIap();
    } else {
      dlg.SetChecked(rid::kModeNormal, true);
      logic().OnModeNormal();
    }
  }

  void Load(const std::vector<uint8_t>& bytes, const std::string& name = "image.bin") {
    dlg.PushChoice(files.Write(name, bytes));
    logic().OnLoadFirmware();
    ASSERT_EQ(g_imageLength, static_cast<int32_t>(bytes.size()));
  }

  OperationOutcome Wait() { return session->WaitForOutcome(kLong); }

  // The data block messages the programmer received, in order.
  std::vector<std::vector<uint8_t>> Blocks(uint8_t kind) {
    std::vector<std::vector<uint8_t>> out;
    for (auto& m : sim->ReceivedMessages())
      if (!m.empty() && m[0] == kind && m.size() > 36) out.push_back(m);
    return out;
  }

  std::string Log() { return InfoTextSnapshot(); }
  static bool Contains(const std::string& s, const std::string& part) {
    return s.find(part) != std::string::npos;
  }

  FakeSurface dlg;
  TempDir files;
  std::shared_ptr<VirtualProgrammer> sim;
  std::unique_ptr<ProgrammerSession> session;
};

TEST_F(EngineTest, OnlineProgramming600BytesNormal) {
  SelectChip(2);
  const auto image = RandomBytes(600, 1);
  Load(image);
  dlg.ClearProgressHistory();
  logic().OnOnlineProgram();
  ASSERT_EQ(Wait(), OperationOutcome::kSucceeded);

  // StartProgress, then 33 % and 66 % before the two full blocks, nothing for the last,
  // 100 % at completion.
  EXPECT_EQ(dlg.progressHistory(), (std::vector<int>{0, 33, 66, 100}));
  EXPECT_EQ(dlg.Text(rid::kPercentLabel), "100%");
  EXPECT_EQ(sim->BlockSequences(), (std::vector<uint8_t>{1, 2, 0xFF}));
  for (auto& b : Blocks(0x20)) EXPECT_EQ(b.size(), 260u);
  EXPECT_EQ(sim->LastImage(), image);
  EXPECT_EQ(sim->ChipMemory(3), image);
  EXPECT_TRUE(Contains(Log(), "在线烧录成功！！！\r\n"));
  EXPECT_EQ(g_busyOnlineProgram.load(), 0u);
  EXPECT_EQ(GetWorkState(), WS_IDLE);
}

TEST_F(EngineTest, OnlineProgramming512BytesSendsAZeroLastBlock) {
  SelectChip(2);
  Load(RandomBytes(512, 2));
  dlg.ClearProgressHistory();
  logic().OnOnlineProgram();
  ASSERT_EQ(Wait(), OperationOutcome::kSucceeded);
  EXPECT_EQ(dlg.progressHistory(), (std::vector<int>{0, 50, 100, 100}));
  EXPECT_EQ(sim->BlockSequences(), (std::vector<uint8_t>{1, 2, 0xFF}));
  const auto last = Blocks(0x20).back();
  EXPECT_TRUE(std::all_of(last.begin() + 2, last.begin() + 258, [](uint8_t b) { return b == 0; }));
}

TEST_F(EngineTest, OnlineProgramming600BytesIap) {
  SelectChip(2, /*iap=*/true);
  const auto image = RandomBytes(600, 3);
  Load(image);
  logic().OnOnlineProgram();
  ASSERT_EQ(Wait(), OperationOutcome::kSucceeded);
  EXPECT_EQ(sim->BlockSequences(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 0xFF}));
  for (auto& b : Blocks(0x20)) EXPECT_EQ(b.size(), 68u);
  EXPECT_EQ(sim->ReceivedMessages().front()[2], 0x0A);
  std::vector<uint8_t> expected(1536, 0);
  expected.insert(expected.end(), image.begin(), image.end());
  EXPECT_EQ(sim->ChipMemory(3), expected);
}

TEST_F(EngineTest, FirmwareUpgradeOf5000Bytes) {
  const auto firmware = RandomBytes(5000, 4);
  dlg.PushChoice(files.Write("fw_v2.bin", firmware));
  dlg.PushConfirm(true);
  logic().OnFirmwareUpgrade();
  ASSERT_EQ(Wait(), OperationOutcome::kSucceeded);
  EXPECT_EQ(sim->BlockSequences(), (std::vector<uint8_t>{1, 2, 3, 4, 0xFF}));
  for (auto& b : Blocks(0xF2)) EXPECT_EQ(b.size(), 1028u);
  EXPECT_EQ(sim->Firmware(), firmware);
  EXPECT_EQ(sim->LastHeader(), (std::vector<uint8_t>{0x1E, 0x26, 0xFE, 0x26, 0x00, 0x26, 1, 1}));
  EXPECT_TRUE(Contains(Log(), "烧录器固件升级完成！！！\r\n"));
}

TEST_F(EngineTest, ReadChecksumAfterProgrammingShowsTheImageChecksum) {
  SelectChip(0);
  const auto image = RandomBytes(1000, 5);
  Load(image);
  const std::string expected =
      "校验和：" + ChecksumDigits(ReferenceCrcXmodem(image.data(), image.size()));
  EXPECT_EQ(dlg.Text(rid::kChecksumLabel), expected);
  logic().OnOnlineProgram();
  ASSERT_EQ(Wait(), OperationOutcome::kSucceeded);
  dlg.SetText(rid::kChecksumLabel, "");
  logic().OnReadChecksum();
  ASSERT_EQ(Wait(), OperationOutcome::kSucceeded);
  EXPECT_EQ(dlg.Text(rid::kChecksumLabel), expected);
  EXPECT_TRUE(Contains(Log(), expected + "\r\n"));
  EXPECT_EQ(g_busyReadChecksum.load(), 0u);
}

// What the window shows is also published as data, in order, before the outcome: the
// values the programmer gave and the status of a refusal reach a subscriber as numbers.
TEST_F(EngineTest, OperationsPublishTheirValuesAndEndsAsData) {
  std::mutex mutex;
  std::vector<OperationEvent> events;
  const OperationEventSubscription subscription([&](const OperationEvent& e) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(e);
  });
  auto take = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(events, {});
  };
  auto ofKind = [](const std::vector<OperationEvent>& list, OperationEventKind kind) {
    std::vector<OperationEvent> found;
    for (const auto& e : list)
      if (e.kind == kind) found.push_back(e);
    return found;
  };

  SelectChip(2);
  // "123456789": the CRC-16/XMODEM check value is 0x31C3.
  const std::vector<uint8_t> image = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  Load(image);
  auto loaded = take();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].kind, OperationEventKind::kImageChecksum);
  EXPECT_EQ(loaded[0].checksum, 0x31C3);

  // An offline update with a rolling start; the programmer keeps it.
  dlg.SetText(rid::kRollingStartEdit, "12345678");
  dlg.SetText(rid::kRollingStepEdit, "00000001");
  dlg.SetChecked(rid::kRollingEnable, true);
  logic().OnOfflineUpdate();
  ASSERT_EQ(Wait(), OperationOutcome::kSucceeded);
  auto offline = take();
  ASSERT_GE(offline.size(), 3u);
  EXPECT_EQ(offline.front().kind, OperationEventKind::kStarted);
  EXPECT_EQ(offline.back().kind, OperationEventKind::kEnded);
  EXPECT_EQ(offline.back().outcome, OperationOutcome::kSucceeded);
  EXPECT_EQ(offline.back().operation, offline.front().operation);
  const auto progress = ofKind(offline, OperationEventKind::kProgress);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().percent, 100);

  sim->SetChipMemory(3, image);
  struct Case {
    const char* name;
    std::function<void()> click;
    OperationEventKind kind;
  };
  const Case reads[] = {
      {"checksum", [&] { logic().OnReadChecksum(); }, OperationEventKind::kChecksumRead},
      {"rolling code", [&] { logic().OnReadRollingCode(); }, OperationEventKind::kRollingCodeRead},
      {"blank check", [&] { logic().OnBlankCheck(); }, OperationEventKind::kBlankRead},
  };
  for (const Case& c : reads) {
    SCOPED_TRACE(c.name);
    c.click();
    ASSERT_EQ(Wait(), OperationOutcome::kSucceeded);
    const auto got = take();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].kind, OperationEventKind::kStarted);
    EXPECT_EQ(got[1].kind, c.kind);
    EXPECT_EQ(got[2].kind, OperationEventKind::kEnded);
    if (c.kind == OperationEventKind::kChecksumRead) {
      EXPECT_EQ(got[1].checksum, 0x31C3);
    } else if (c.kind == OperationEventKind::kRollingCodeRead) {
      EXPECT_EQ(got[1].rollingCode, 0x12345678u);
    } else {
      EXPECT_FALSE(got[1].blank);
    }
  }
  EXPECT_TRUE(Contains(Log(), "校验和：31 C3 \r\n"));
  EXPECT_TRUE(Contains(Log(), "滚码值：12 34 56 78 \r\n"));

  // A refusal carries the programmer's status; no value is published for it.
  sim->SetFaults({SimFault{SimFault::Kind::kStatus, 1, 7}});
  logic().OnReadChecksum();
  ASSERT_EQ(Wait(), OperationOutcome::kRefused);
  const auto refused = take();
  EXPECT_TRUE(ofKind(refused, OperationEventKind::kChecksumRead).empty());
  ASSERT_EQ(refused.back().kind, OperationEventKind::kEnded);
  EXPECT_EQ(refused.back().outcome, OperationOutcome::kRefused);
  EXPECT_TRUE(refused.back().hasStatus);
  EXPECT_EQ(refused.back().status, 7);

  // A click that starts nothing (the firmware chooser cancelled) publishes nothing.
  sim->ClearFaults();
  logic().OnFirmwareUpgrade();
  EXPECT_TRUE(take().empty());
}

// A front-end that keeps rolling-code ranges is asked before an offline update with
// rolling codes goes out, with the codes it would hand out; a "no" sends nothing.
TEST_F(EngineTest, TheOfflineRangeGateIsAskedBeforeAnythingIsSent) {
  SelectChip(2);
  Load(RandomBytes(600, 9));
  std::vector<std::tuple<uint32_t, uint32_t, std::optional<uint32_t>>> asked;
  bool answer = false;
  logic().SetOfflineRangeGate(
      [&](uint32_t start, uint32_t step, std::optional<uint32_t> count) {
        asked.emplace_back(start, step, count);
        return answer;
      });
  dlg.SetText(rid::kCountEdit, "100");
  dlg.SetChecked(rid::kCountEnable, true);
  dlg.SetText(rid::kRollingStartEdit, "000003E8");
  dlg.SetText(rid::kRollingStepEdit, "00000002");
  dlg.SetChecked(rid::kRollingEnable, true);
  const size_t before = sim->ReceivedMessages().size();
  logic().OnOfflineUpdate();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::make_tuple(1000u, 2u, std::optional<uint32_t>(100)));
  EXPECT_TRUE(IsIdle());
  EXPECT_EQ(sim->ReceivedMessages().size(), before);

  answer = true;
  logic().OnOfflineUpdate();
  ASSERT_EQ(Wait(), OperationOutcome::kSucceeded);
  EXPECT_EQ(asked.size(), 2u);
  EXPECT_GT(sim->ReceivedMessages().size(), before);

  // Without rolling codes nothing is asked.
  dlg.SetChecked(rid::kRollingEnable, false);
  logic().OnOfflineUpdate();
  ASSERT_EQ(Wait(), OperationOutcome::kSucceeded);
  EXPECT_EQ(asked.size(), 2u);
}

TEST_F(EngineTest, EraseShowsProgressPerUnitAndCompletes) {
  SelectChip(0);  // 16 units, 6.25 % each; the programmer reports 4 units at a time
  logic().OnErase();
  ASSERT_EQ(Wait(), OperationOutcome::kSucceeded);
  const auto history = dlg.progressHistory();
  EXPECT_NE(std::find(history.begin(), history.end(), 25), history.end());
  EXPECT_NE(std::find(history.begin(), history.end(), 50), history.end());
  EXPECT_EQ(dlg.progress(), 100);
  EXPECT_EQ(dlg.Text(rid::kPercentLabel), "100");
  EXPECT_TRUE(Contains(Log(), "擦除完成！！！\r\n"));
  EXPECT_EQ(g_busyErase.load(), 0u);
}

TEST_F(EngineTest, EraseFailure) {
  SelectChip(4);
  sim->SetFaults({SimFault{SimFault::Kind::kStatus, 1, 1}});
  logic().OnErase();
  ASSERT_EQ(Wait(), OperationOutcome::kRefused);
  EXPECT_TRUE(Contains(Log(), "\r\n擦除失败！！！\r\n"));
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{"擦除失败！！！\r\n"});
  EXPECT_EQ(g_busyErase.load(), 0u);
}

TEST_F(EngineTest, BlankCheckBothAnswers) {
  SelectChip(1);
  logic().OnBlankCheck();
  ASSERT_EQ(Wait(), OperationOutcome::kSucceeded);
  EXPECT_TRUE(Contains(Log(), "此MCU为空片！！！\r\n"));
  sim->SetChipMemory(2, {0x00, 0x12});
  logic().OnBlankCheck();
  ASSERT_EQ(Wait(), OperationOutcome::kSucceeded);
  EXPECT_TRUE(Contains(Log(), "此MCU为非空片！！！\r\n"));
}

TEST_F(EngineTest, RefusalAtEveryStepEndsOnlineProgrammingAndTheNextOperationWorks) {
  SelectChip(2);
  Load(RandomBytes(600, 6));
  // Header, record, three blocks.
  for (uint32_t k = 1; k <= 5; ++k) {
    SCOPED_TRACE(k);
    dlg.ClearBoxes();
    sim->SetFaults({SimFault{SimFault::Kind::kStatus, k, static_cast<uint8_t>(k == 3 ? 7 : 1)}});
    const size_t before = sim->ReceivedMessages().size();
    logic().OnOnlineProgram();
    ASSERT_EQ(Wait(), OperationOutcome::kRefused);
    EXPECT_EQ(dlg.boxes(), std::vector<std::string>{"在线烧录失败！！！\r\n"});
    EXPECT_EQ(g_busyOnlineProgram.load(), 0u);
    EXPECT_EQ(sim->ReceivedMessages().size() - before, k);  // nothing sent after the refusal
  }
  sim->ClearFaults();
  logic().OnOnlineProgram();
  EXPECT_EQ(Wait(), OperationOutcome::kSucceeded);
  EXPECT_EQ(sim->BlockSequences(), (std::vector<uint8_t>{1, 2, 0xFF}));
}

// The operation that timed out is over: its busy flag goes with it, so that a later
// response cannot be taken for it.
TEST_F(EngineTest, MissingResponseTimesOutAndClearsTheBusyFlag) {
  SelectChip(2);
  Load(RandomBytes(300, 7));
  sim->SetFaults({SimFault{SimFault::Kind::kDrop, 2}});
  logic().OnOnlineProgram();
  ASSERT_EQ(Wait(), OperationOutcome::kTimedOut);
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{"接收返回数据超时！\r\n"});
  EXPECT_EQ(g_ackReceived.load(), 0u);
  EXPECT_EQ(g_busyOnlineProgram.load(), 0u);
  EXPECT_EQ(g_requestOutstanding.load(), REQUEST_NONE);
  EXPECT_EQ(GetWorkState(), WS_IDLE);
}

// A late failure ends the timed-out operation while its box is open, and the operator
// starts another: closing the box must not end the new one.
TEST_F(EngineTest, ClosingATimeOutBoxLeavesALaterOperationRunning) {
  SelectChip(0);
  sim->SetFaults({SimFault{SimFault::Kind::kDrop, 1}});
  dlg.SetMessageBoxHook([&](const std::string& text) {
    if (text != "接收返回数据超时！\r\n") return;
    dlg.SetMessageBoxHook(nullptr);
    g_busyReadChecksum.store(0);
    SetWorkState(WS_IDLE);  // as the receive thread does on a failure response
    sim->ClearFaults();
    logic().OnReadChecksum();
  });
  logic().OnReadChecksum();
  ASSERT_EQ(Wait(), OperationOutcome::kSucceeded);
  EXPECT_EQ(sim->ReceivedMessages().size(), 2u);
  EXPECT_TRUE(Contains(Log(), "校验和：00 00 \r\n"));
}

TEST_F(EngineTest, NoProgrammerSendsNothingAndTimesOut) {
  Start(FastTiming(), /*unplugged=*/true);
  EXPECT_FALSE(session->port().HasDevice());
  SelectChip(0);
  logic().OnReadChecksum();
  ASSERT_EQ(Wait(), OperationOutcome::kTimedOut);
  EXPECT_TRUE(sim->ReceivedMessages().empty());
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{"接收返回数据超时！\r\n"});
}

TEST_F(EngineTest, UnplugDuringATransferThenReplugByArrival) {
  SelectChip(2);
  const auto image = RandomBytes(2000, 8);
  Load(image);
  sim->SetFaults({SimFault{SimFault::Kind::kUnplug, 4}});
  logic().OnOnlineProgram();
  ASSERT_EQ(Wait(), OperationOutcome::kDisconnected);
  EXPECT_TRUE(session->port().Device() == nullptr || session->port().Device()->IsGone());

  sim->ClearFaults();
  sim->Replug();
  session->HandleArrivalEvents();
  ASSERT_TRUE(session->port().HasDevice());
  EXPECT_FALSE(session->port().Device()->IsGone());
  logic().OnOnlineProgram();
  ASSERT_EQ(Wait(), OperationOutcome::kSucceeded);
  EXPECT_EQ(sim->LastImage(), image);
}

TEST_F(EngineTest, StrayBytesBeforeEveryResponseAreDiscarded) {
  SelectChip(5);
  const auto image = RandomBytes(1100, 9);
  Load(image);
  sim->SetFaults({SimFault{SimFault::Kind::kStrayByte, SimFault::kEveryMessage}});
  logic().OnOnlineProgram();
  ASSERT_EQ(Wait(), OperationOutcome::kSucceeded);
  EXPECT_EQ(sim->LastImage(), image);
}

TEST_F(EngineTest, CorruptedResponseIsFollowedByAGoodOne) {
  SelectChip(0);
  sim->SetFaults({SimFault{SimFault::Kind::kCorruptFcs, 1}});
  logic().OnReadChecksum();
  ASSERT_EQ(Wait(), OperationOutcome::kTimedOut);
  logic().OnReadChecksum();
  ASSERT_EQ(Wait(), OperationOutcome::kSucceeded);
  EXPECT_TRUE(Contains(Log(), "校验和：00 00 \r\n"));
}

TEST_F(EngineTest, StalledEraseEndsByTheWatchdog) {
  SelectChip(3);
  SimFault stall{SimFault::Kind::kStallErase, 1};
  stall.units = 8;
  sim->SetFaults({stall});
  logic().OnErase();
  ASSERT_EQ(Wait(), OperationOutcome::kTimedOut);
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{"接收返回数据超时！\r\n"});
  EXPECT_EQ(g_busyErase.load(), 0u);
  // Not busy any more: the next command is accepted.
  logic().OnBlankCheck();
  EXPECT_EQ(Wait(), OperationOutcome::kSucceeded);
}

// An unplug the port knows of ends the wait at once (not after the time-out, which is
// made far longer than the test's generous wait here), with the time-out text and a line
// saying that the programmer was disconnected, and an outcome that says so.
TEST_F(EngineTest, UnplugEndsTheOperationAtOnceAndSaysSo) {
  Timing slow = FastTiming();
  slow.waitLimitPolls = 3600000;            // an hour
  slow.eraseWatchdogMicros = 3600000000LL;  // an hour
  slow.eraseDeadlineMinMicros = 3600000000LL;
  struct Case {
    const char* name;
    uint32_t unplugAt;  // 0: unplugged before the operation starts
    bool erase;
  };
  for (const Case& c :
       {Case{"transfer, at the second block", 4, false}, Case{"erase, at its request", 1, true},
        Case{"already gone at the start", 0, false}}) {
    SCOPED_TRACE(c.name);
    ResetProcessState();
    Start(slow);
    SelectChip(2);
    Load(RandomBytes(1000, 21));
    dlg.ClearBoxes();
    if (c.unplugAt == 0) {
      // Gone after it was opened: the port knows.
      sim->Unplug();
      ASSERT_TRUE(dlg.WaitFor([&] { return session->port().DeviceLost(); }));
    } else {
      sim->SetFaults({SimFault{SimFault::Kind::kUnplug, c.unplugAt}});
    }
    if (c.erase) {
      logic().OnErase();
    } else {
      logic().OnOnlineProgram();
    }
    ASSERT_EQ(Wait(), OperationOutcome::kDisconnected);
    EXPECT_EQ(dlg.boxes(),
              std::vector<std::string>{"接收返回数据超时！\r\n烧录器已断开连接！\r\n"});
    EXPECT_EQ(GetWorkState(), WS_IDLE);
    EXPECT_EQ(g_busyOnlineProgram.load() + g_busyErase.load(), 0u);
    EXPECT_FALSE(Contains(Log(), "成功"));
  }
}

// A reply that comes after its request timed out must not answer the next operation's
// request: the next operation starts only when the line has been quiet for a moment.
TEST_F(EngineTest, LateReplyAfterATimeOutDoesNotAnswerTheNextOperation) {
  Timing t = FastTiming();
  t.waitLimitPolls = 100;
  t.settleMicros = 700000;
  Start(t);
  SelectChip(2);
  sim->SetChipMemory(3, {'1', '2', '3', '4', '5', '6', '7', '8', '9'});
  SimFault late{SimFault::Kind::kLate, 1};
  late.delayMicros = 300000;  // after the 0.1 s time-out, well inside the settle time
  sim->SetFaults({late});
  logic().OnReadRollingCode();
  ASSERT_EQ(Wait(), OperationOutcome::kTimedOut);
  // The operator asks for the checksum at once; the rolling code reply is still to come.
  sim->ClearFaults();
  ResetInfoText();
  logic().OnReadChecksum();
  ASSERT_EQ(Wait(), OperationOutcome::kSucceeded);
  // The checksum of "123456789" (CRC-16/XMODEM check value 0x31C3), not the four bytes
  // of the rolling code reply.
  EXPECT_EQ(dlg.Text(rid::kChecksumLabel), "校验和：31 C3 ");
  EXPECT_FALSE(Contains(Log(), "滚码值"));
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{"接收返回数据超时！\r\n"});
}

// A programmer that acknowledges every message twice and refuses the last block has not
// taken the image: the transfer fails, whatever the duplicates did.
TEST_F(EngineTest, DuplicatedAcknowledgementsDoNotHideARefusedLastBlock) {
  SelectChip(2);
  Load(RandomBytes(600, 22));  // header, record, blocks 1, 2 and the last: request 5
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ResetInfoText();
    dlg.ClearBoxes();
    sim->SetFaults({SimFault{SimFault::Kind::kDuplicate, SimFault::kEveryMessage},
                    SimFault{SimFault::Kind::kStatus, 5, 1}});
    logic().OnOnlineProgram();
    // The first duplicate already puts the answers out of step; the transfer stops there
    // (or, had it gone on, at the refusal): never a success.
    const OperationOutcome outcome = Wait();
    EXPECT_TRUE(outcome == OperationOutcome::kRefused || outcome == OperationOutcome::kOutOfStep)
        << static_cast<int>(outcome);
    EXPECT_FALSE(Contains(Log(), "在线烧录成功！！！"));
    ASSERT_EQ(dlg.boxes().size(), 1u);
    EXPECT_TRUE(dlg.boxes()[0] == "在线烧录失败！！！\r\n" ||
                dlg.boxes()[0] == "烧录器应答次序错乱，操作结果未能确认！！！\r\n");
    EXPECT_EQ(g_busyOnlineProgram.load(), 0u);
  }
  // Duplicates alone still leave the answers out of step with the requests: the transfer
  // is not declared done, and says why.
  ResetInfoText();
  dlg.ClearBoxes();
  sim->SetFaults({SimFault{SimFault::Kind::kDuplicate, SimFault::kEveryMessage}});
  logic().OnOnlineProgram();
  ASSERT_EQ(Wait(), OperationOutcome::kOutOfStep);
  EXPECT_FALSE(Contains(Log(), "在线烧录成功！！！"));
  EXPECT_TRUE(Contains(Log(), "烧录器应答次序错乱，操作结果未能确认！！！\r\n"));
  EXPECT_EQ(dlg.boxes(),
            std::vector<std::string>{"烧录器应答次序错乱，操作结果未能确认！！！\r\n"});
  EXPECT_EQ(g_busyOnlineProgram.load(), 0u);
  // A clean line afterwards: the image goes through.
  sim->ClearFaults();
  const size_t before = sim->ReceivedCount();
  logic().OnOnlineProgram();
  ASSERT_EQ(Wait(), OperationOutcome::kSucceeded);
  EXPECT_EQ(sim->ReceivedCount() - before, 5u);
}

// A reply that comes after its request has timed out, while the next program is starting
// on the same programmer, must not answer that program's first request: the first
// request of a session waits for a quiet line, and a value comes only from a reply of its
// own shape.
TEST_F(EngineTest, ALateReplyDoesNotAnswerTheNextSessionsRequest) {
  SelectChip(2);
  sim->SetChipMemory(3, {'1', '2', '3', '4', '5', '6', '7', '8', '9'});
  SimFault late{SimFault::Kind::kLate, 1};
  late.delayMicros = 450000;  // after the 0.3 s wait has given up
  sim->SetFaults({late});
  logic().OnReadChecksum();
  ASSERT_EQ(Wait(), OperationOutcome::kTimedOut);

  // A new session at once, as the next command of a script would start.
  session.reset();
  ResetInfoText();
  dlg.ClearBoxes();
  Timing timing = FastTiming();
  timing.settleMicros = 250000;
  DeviceChoice choice;
  choice.sim = sim;
  choice.access = MakeSimHidAccess(sim);
  session = std::make_unique<ProgrammerSession>(dlg, std::move(choice), timing);
  session->Start();
  dlg.SetChipSelection(2);
  logic().OnReadRollingCode();
  ASSERT_EQ(Wait(), OperationOutcome::kSucceeded);
  // The programmer's rolling code (none set: 0), not the checksum 31 C3 of "123456789".
  EXPECT_TRUE(Contains(Log(), "滚码值：00 00 00 00 \r\n")) << Log();
  EXPECT_FALSE(Contains(Log(), "31 C3")) << Log();
}

// An erase whose programmer keeps reporting progress but never reaches 100 % ends at its
// deadline, as a time-out.
TEST_F(EngineTest, EraseThatNeverFinishesEndsAtItsDeadline) {
  Timing t = FastTiming();
  t.eraseWatchdogMicros = 10000000;  // never silent long enough for the watchdog
  t.eraseDeadlineMinMicros = 400000;
  t.eraseDeadlinePerUnitMicros = 1;
  Start(t);
  SelectChip(0);
  SimFault slow{SimFault::Kind::kSlowErase, 1};
  slow.intervalMicros = 20000;
  sim->SetFaults({slow});
  logic().OnErase();
  ASSERT_EQ(Wait(), OperationOutcome::kTimedOut);
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{"接收返回数据超时！\r\n"});
  EXPECT_EQ(g_busyErase.load(), 0u);
  EXPECT_FALSE(Contains(Log(), "擦除完成"));
  sim->ClearFaults();
  logic().OnErase();
  EXPECT_EQ(Wait(), OperationOutcome::kSucceeded);
}

// Ticking 1064 "IAP升级" during an online programming leaves the transfer's block size as
// the command fixed it.
TEST_F(EngineTest, ModeClicksDuringATransferDoNotChangeItsBlocks) {
  class ClickingSurface : public FakeSurface {
   public:
    void SetProgressPos(int pos) override {
      FakeSurface::SetProgressPos(pos);
      if (onProgress) onProgress(pos);
    }
    std::function<void(int)> onProgress;
  };
  ClickingSurface clicking;
  session.reset();
  DeviceChoice choice = MakeDeviceChoice("sim");
  sim = choice.sim;
  sim->SetKeepLog(true);
  session = std::make_unique<ProgrammerSession>(clicking, std::move(choice), FastTiming());
  session->Start();
  clicking.SetChipSelection(2);
  clicking.SetChecked(rid::kModeNormal, true);
  session->logic().OnModeNormal();
  const auto image = RandomBytes(1000, 23);  // three full 256-byte blocks and the last
  clicking.PushChoice(files.Write("image.bin", image));
  session->logic().OnLoadFirmware();
  ASSERT_EQ(g_imageLength, 1000);
  int clicks = 0;
  clicking.onProgress = [&](int pos) {
    // Before the second block: the operator ticks IAP, then normal again, then IAP.
    if (pos == 0 || clicks > 0) return;
    ++clicks;
    clicking.SetChecked(rid::kModeIap, true);
    session->logic().OnModeIap();
  };
  session->logic().OnOnlineProgram();
  ASSERT_EQ(session->WaitForOutcome(kLong), OperationOutcome::kSucceeded);
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(clicking.IsChecked(rid::kModeIap));  // the click itself was taken
  EXPECT_EQ(sim->BlockSequences(), (std::vector<uint8_t>{1, 2, 3, 0xFF}));
  for (auto& b : Blocks(0x20)) EXPECT_EQ(b.size(), 260u);
  EXPECT_EQ(sim->ChipMemory(3), image);
  session.reset();
}

// A long session on the virtual programmer as --simulate makes it for the dialog and for
// qarvel: however many images it receives, what its log holds does not grow.
TEST_F(EngineTest, TheSimulatedProgrammersLogStaysBoundedOverManyDownloads) {
  session.reset();
  DeviceChoice choice = MakeDeviceChoice("sim");
  sim = choice.sim;
  session = std::make_unique<ProgrammerSession>(dlg, std::move(choice), FastTiming());
  session->Start();
  SelectChip(2);
  const auto image = RandomBytes(16384, 24);
  Load(image);
  constexpr uint32_t kDownloads = 24;
  VirtualProgrammer::LogSize afterFirst;
  for (uint32_t run = 1; run <= kDownloads; ++run) {
    SCOPED_TRACE(run);
    logic().OnOnlineProgram();
    ASSERT_EQ(Wait(), OperationOutcome::kSucceeded);
    if (run == 1) afterFirst = sim->LogHeld();
  }
  EXPECT_EQ(sim->CompletedTransfers(), kDownloads);
  EXPECT_EQ(sim->ChipMemory(3), image);
  const VirtualProgrammer::LogSize held = sim->LogHeld();
  EXPECT_EQ(held.entries, afterFirst.entries);
  EXPECT_EQ(held.bytes, afterFirst.bytes);
  session.reset();
}

// A thread the system refuses to create: the monitor's absence is reported and start-up
// goes on (the first discovery has run already); without the worker or the receive
// thread the program cannot work, so start-up ends with a message instead of an abort.
TEST_F(EngineTest, ThreadsThatCannotBeCreatedAreReported) {
  struct Case {
    ThreadRole refused;
    bool starts;
    const char* box;
  };
  const Case cases[] = {
      {ThreadRole::kMonitor, true, "不能创建监控线程!"},
      {ThreadRole::kWorker, false, "不能创建工作线程!"},
      {ThreadRole::kReceiver, false, "不能创建接收线程!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    session.reset();
    ResetProcessState();
    dlg.ClearBoxes();
    DeviceChoice choice = MakeDeviceChoice("sim");
    sim = choice.sim;
    const ThreadStarter refuseOne = [&c](ThreadRole role, std::thread& thread,
                                         std::function<void()> body) {
      return role != c.refused && StartSystemThread(role, thread, std::move(body));
    };
    session = std::make_unique<ProgrammerSession>(dlg, std::move(choice), FastTiming(), refuseOne);
    EXPECT_EQ(session->Start(), c.starts);
    EXPECT_EQ(dlg.boxes(), std::vector<std::string>{c.box});
    if (c.starts) {
      SelectChip(0);
      logic().OnReadChecksum();
      EXPECT_EQ(Wait(), OperationOutcome::kSucceeded);
    }
    session->Stop();
  }
}

}  // namespace
