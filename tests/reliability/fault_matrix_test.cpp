// The fault matrix: every operation, against every fault the virtual programmer can
// inject, at every message of that operation. Each cell runs the operation with the
// fault, checks that it ends with its documented line, box and outcome, that nothing
// is left busy or hung, and that the same operation then succeeds at once; and that no
// success line was ever shown for an image the programmer did not receive whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "commands/session.h"
#include "commands/test_support.h"
#include "core/info_window.h"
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

constexpr int64_t kGenerous = 30000000;  // an operation normally ends in milliseconds
constexpr const char* kTimeoutBox = "接收返回数据超时！\r\n";
constexpr const char* kDisconnectedBox = "接收返回数据超时！\r\n烧录器已断开连接！\r\n";
constexpr const char* kOutOfStepLine = "烧录器应答次序错乱，操作结果未能确认！！！";
constexpr const char* kOutOfStepBox = "烧录器应答次序错乱，操作结果未能确认！！！\r\n";
constexpr int kChipPosition = 2;  // TQ3K7001, chip number 3: normal and IAP download
// Late replies (see ShortTiming): one well within the 0.15 s wait, one after the wait and
// the erase watchdog have given up, yet well inside the settle time that follows (a
// quarter of a second of margin either way, for a loaded machine).
constexpr uint32_t kLateInTimeMicros = 40000;
constexpr uint32_t kTooLateMicros = 400000;
constexpr uint8_t kChipNumber = 3;

enum class Op {
  kOnlineNormal,
  kOnlineIap,
  kOfflineUpdate,
  kFirmwareUpgrade,
  kReadChecksum,
  kReadRollingCode,
  kErase,
  kBlankCheck,
};

enum class Fault {
  kStatus1,
  kStatus33,
  kDrop,
  kCorruptFcs,
  kStrayByte,
  kUnplug,
  kStallErase,
  kDuplicate,
  kLateInTime,   // late, but well within the wait
  kLateTooLate,  // after the wait (or the erase watchdog) has given up
  kSlowErase,
};

constexpr Fault kAllFaults[] = {Fault::kStatus1,     Fault::kStatus33,  Fault::kDrop,
                                Fault::kCorruptFcs,  Fault::kStrayByte, Fault::kUnplug,
                                Fault::kStallErase,  Fault::kDuplicate, Fault::kLateInTime,
                                Fault::kLateTooLate, Fault::kSlowErase};

bool EraseOnly(Fault f) {
  return f == Fault::kStallErase || f == Fault::kSlowErase;
}

// What the documentation says of one operation. Transfers are sized so that they have
// few messages: header, record and blocks.
struct OpTraits {
  Op op;
  const char* name;
  size_t imageSize;         // 0: no image
  int blocks;               // data blocks of a transfer (full ones plus the last)
  uint8_t opCode;           // the operation code of the acknowledged image
  const char* startLine;    // written by the command
  const char* failureLine;  // written by the receive thread on a failure status
  const char* failureBox;   // shown with it, or nullptr
  Flag* busy;
};

const std::vector<OpTraits>& Ops() {
  static const std::vector<OpTraits> ops = {
      // 600 bytes in 256-byte blocks: two full blocks and the last.
      {Op::kOnlineNormal, "OnlineNormal", 600, 3, 0x01, "正在进行在线烧录...", "在线烧录失败！！！",
       "在线烧录失败！！！\r\n", &g_busyOnlineProgram},
      // 200 bytes in 64-byte blocks: three full blocks and the last.
      {Op::kOnlineIap, "OnlineIap", 200, 4, 0x0A, "正在进行在线烧录...", "在线烧录失败！！！",
       "在线烧录失败！！！\r\n", &g_busyOnlineProgram},
      {Op::kOfflineUpdate, "OfflineUpdate", 600, 3, 0x02, "正在更新离线数据...",
       "离线下载失败！！！", "离线下载失败！！！\r\n", &g_busyOfflineUpdate},
      // 2100 bytes in 1024-byte blocks: two full blocks and the last.
      {Op::kFirmwareUpgrade, "FirmwareUpgrade", 2100, 3, 0xFE, "正在进行烧录器固件升级...",
       "烧录器固件升级失败！！！", nullptr, &g_busyFirmwareUpgrade},
      {Op::kReadChecksum, "ReadChecksum", 0, 0, 0x06, "正在读取校验和...", "读取校验和失败！！！",
       "读取校验和失败！！！\r\n", &g_busyReadChecksum},
      {Op::kReadRollingCode, "ReadRollingCode", 0, 0, 0x07, "正在读取滚码值...",
       "读取滚码信息失败！！！", "读取滚码信息失败！！！\r\n", &g_busyReadRollingCode},
      // The erase failure is written without a time stamp; see ExpectedLog.
      {Op::kErase, "Erase", 0, 0, 0x08, "正在擦除MCU...", nullptr, "擦除失败！！！\r\n",
       &g_busyErase},
      {Op::kBlankCheck, "BlankCheck", 0, 0, 0x09, "正在对MCU进行查空操作...", "查空失败！！！",
       nullptr, &g_busyBlankCheck},
  };
  return ops;
}

const OpTraits& TraitsOf(Op op) {
  for (const OpTraits& t : Ops())
    if (t.op == op) return t;
  return Ops().front();
}

bool IsTransfer(Op op) {
  return TraitsOf(op).imageSize > 0;
}

const char* FaultName(Fault f) {
  switch (f) {
    case Fault::kStatus1:
      return "Status1";
    case Fault::kStatus33:
      return "Status33";
    case Fault::kDrop:
      return "Drop";
    case Fault::kCorruptFcs:
      return "CorruptFcs";
    case Fault::kStrayByte:
      return "StrayByte";
    case Fault::kUnplug:
      return "Unplug";
    case Fault::kStallErase:
      return "StallErase";
    case Fault::kDuplicate:
      return "Duplicate";
    case Fault::kLateInTime:
      return "LateInTime";
    case Fault::kLateTooLate:
      return "LateTooLate";
    case Fault::kSlowErase:
      return "SlowErase";
  }
  return "?";
}

struct Cell {
  Op op;
  Fault fault;
  uint32_t message;  // 1-based request the fault is tied to
};

std::string MessageName(Op op, uint32_t message) {
  if (op == Op::kErase) return "Progress";  // the fault acts on every progress response
  if (message == 1) return "Header";
  if (message == 2) return "Record";
  return "Block" + std::to_string(message - 2);
}

std::string CellName(const Cell& c) {
  return std::string(TraitsOf(c.op).name) + "_" + FaultName(c.fault) + "_" +
         MessageName(c.op, c.message);
}

// gtest prints a parameter with each test's name; the cell's own name reads better
// than its bytes.
void PrintTo(const Cell& c, std::ostream* os) {
  *os << CellName(c);
}

std::vector<Cell> AllCells() {
  std::vector<Cell> cells;
  for (const OpTraits& t : Ops()) {
    const uint32_t messages = IsTransfer(t.op) ? 2 + static_cast<uint32_t>(t.blocks) : 1;
    for (Fault f : kAllFaults) {
      if (EraseOnly(f) && t.op != Op::kErase) continue;
      for (uint32_t m = 1; m <= messages; ++m) cells.push_back({t.op, f, m});
    }
  }
  return cells;
}

SimFault ToSimFault(const Cell& c) {
  SimFault f;
  f.message = c.message;
  switch (c.fault) {
    case Fault::kStatus1:
      f.kind = SimFault::Kind::kStatus;
      f.status = 1;
      break;
    case Fault::kStatus33:
      f.kind = SimFault::Kind::kStatus;
      f.status = 0x33;
      break;
    case Fault::kDrop:
      f.kind = SimFault::Kind::kDrop;
      break;
    case Fault::kCorruptFcs:
      f.kind = SimFault::Kind::kCorruptFcs;
      break;
    case Fault::kStrayByte:
      f.kind = SimFault::Kind::kStrayByte;
      break;
    case Fault::kUnplug:
      f.kind = SimFault::Kind::kUnplug;
      break;
    case Fault::kStallErase:
      f.kind = SimFault::Kind::kStallErase;
      f.units = 8;  // of the 64 units of chip 3: progress at 4 and 8 units, then none
      break;
    case Fault::kDuplicate:
      f.kind = SimFault::Kind::kDuplicate;
      break;
    case Fault::kLateInTime:
      f.kind = SimFault::Kind::kLate;
      f.delayMicros = kLateInTimeMicros;
      break;
    case Fault::kLateTooLate:
      f.kind = SimFault::Kind::kLate;
      f.delayMicros = kTooLateMicros;
      break;
    case Fault::kSlowErase:
      f.kind = SimFault::Kind::kSlowErase;
      f.intervalMicros = 20000;  // far inside the watchdog, but it never finishes
      break;
  }
  return f;
}

OperationOutcome ExpectedOutcome(Op op, Fault f) {
  switch (f) {
    case Fault::kStatus1:
    case Fault::kStatus33:
      return OperationOutcome::kRefused;
    case Fault::kDuplicate:
      // One request, two answers: the stream no longer proves which answer is whose, so
      // nothing is declared done. An erase takes any number of progress answers.
      return op == Op::kErase ? OperationOutcome::kSucceeded : OperationOutcome::kOutOfStep;
    case Fault::kStrayByte:
    case Fault::kLateInTime:
      return OperationOutcome::kSucceeded;
    case Fault::kUnplug:
      return OperationOutcome::kDisconnected;
    default:
      return OperationOutcome::kTimedOut;
  }
}

std::string Line(const std::string& text) {
  return std::string(kTestStamp) + text + "\r\n";
}

// The chip memory the checksum and blank-check cells read: "123456789", whose
// CRC-16/XMODEM check value is 0x31C3.
const std::vector<uint8_t> kCheckBytes = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

// The line an operation writes when it succeeds.
std::string SuccessText(Op op) {
  switch (op) {
    case Op::kOnlineNormal:
    case Op::kOnlineIap:
      return "在线烧录成功！！！";
    case Op::kOfflineUpdate:
      return "更新离线数据成功！！！";
    case Op::kFirmwareUpgrade:
      return "烧录器固件升级完成！！！";
    case Op::kReadChecksum:
      return "校验和：31 C3 ";
    case Op::kReadRollingCode:
      return "滚码值：00 00 00 00 ";  // no offline data stored yet
    case Op::kErase:
      return "擦除完成！！！";
    case Op::kBlankCheck:
      return "此MCU为非空片！！！";
  }
  return "";
}

// An erase declares its success at its last progress answer without listening behind it;
// the copy of that answer comes after the success and withdraws it (late evidence).
bool SuccessWithdrawn(const Cell& c) {
  return c.op == Op::kErase && c.fault == Fault::kDuplicate;
}

// The whole information window after the faulted operation.
std::string ExpectedLog(const Cell& c) {
  const OpTraits& t = TraitsOf(c.op);
  const std::string start = Line(t.startLine);
  switch (ExpectedOutcome(c.op, c.fault)) {
    case OperationOutcome::kSucceeded:
      if (SuccessWithdrawn(c)) return start + Line(SuccessText(c.op)) + Line(kOutOfStepLine);
      return start + Line(SuccessText(c.op));
    case OperationOutcome::kOutOfStep:
      return start + Line(kOutOfStepLine);
    case OperationOutcome::kDisconnected:
      return start + Line("烧录器已断开连接！");
    case OperationOutcome::kRefused:
      if (c.op == Op::kErase) {
        // Status 1 writes its text without a time stamp; any other status goes through
        // the progress path (0 units: nothing written) and then the failure row, which
        // only shows the box.
        return c.fault == Fault::kStatus1 ? start + "擦除失败！！！\r\n" : start;
      }
      return start + Line(t.failureLine);
    default:
      return start;
  }
}

std::vector<std::string> ExpectedBoxes(const Cell& c) {
  const OpTraits& t = TraitsOf(c.op);
  switch (ExpectedOutcome(c.op, c.fault)) {
    case OperationOutcome::kSucceeded:
      if (SuccessWithdrawn(c)) return {kOutOfStepBox};
      return {};
    case OperationOutcome::kOutOfStep:
      return {kOutOfStepBox};
    case OperationOutcome::kRefused:
      if (t.failureBox == nullptr) return {};
      return {t.failureBox};
    case OperationOutcome::kDisconnected:
      return {kDisconnectedBox};
    default:
      return {kTimeoutBox};
  }
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

Timing ShortTiming() {
  Timing t;
  t.headerPauseMicros = 1000;
  t.infoPauseMicros = 1000;
  t.waitLimitPolls = 150;          // 0.15 s instead of 5 s
  t.eraseWatchdogMicros = 200000;  // far above the 2 ms between erase progress reports
  // A full erase of chip 3 here is 32 reports 2 ms apart; a loaded machine (Wine on two
  // busy cores) can stretch that several times over, and only the never-ending erase is
  // meant to reach the deadline.
  t.eraseDeadlineMinMicros = 2000000;
  t.eraseDeadlinePerUnitMicros = 1;
  t.settleMicros = 400000;  // the late reply comes within it
  t.monitorPeriodMicros = 20000;
  return t;
}

class FaultMatrix : public ::testing::TestWithParam<Cell> {
 protected:
  void SetUp() override {
    ResetProcessState();
    SetInfoClock(TestStampTime);

    SimOptions options;
    options.eraseIntervalMicros = 2000;
    options.keepLog = true;  // the images the programmer acknowledged are checked
    DeviceChoice choice;
    choice.sim = std::make_shared<VirtualProgrammer>(options);
    choice.access = MakeSimHidAccess(choice.sim);
    choice.arrival = MakeSimArrivalMonitor(choice.sim);
    sim = choice.sim;
    sim->SetChipMemory(kChipNumber, kCheckBytes);
    session = std::make_unique<ProgrammerSession>(dlg, std::move(choice), ShortTiming());
    session->Start();

    dlg.SetChipSelection(kChipPosition);
    const Op op = GetParam().op;
    if (op == Op::kOnlineIap) {
      dlg.SetChecked(rid::kModeIap, true);
      session->logic().OnModeIap();
    }
    image = RandomBytes(TraitsOf(op).imageSize, 0xC0DE + static_cast<uint32_t>(op));
    if (IsTransfer(op) && op != Op::kFirmwareUpgrade) {
      dlg.PushChoice(files.Write("image.bin", image));
      session->logic().OnLoadFirmware();
      ASSERT_EQ(g_imageLength, static_cast<int32_t>(image.size()));
      ASSERT_TRUE(dlg.boxes().empty());
    }
  }

  void TearDown() override {
    session.reset();
    SetInfoClock(nullptr);
  }

  // Clicks the operation's button (choosing and confirming the firmware file for an
  // upgrade) and waits until it has ended.
  OperationOutcome Run(Op op) {
    MainDialogLogic& logic = session->logic();
    switch (op) {
      case Op::kOnlineNormal:
      case Op::kOnlineIap:
        logic.OnOnlineProgram();
        break;
      case Op::kOfflineUpdate:
        logic.OnOfflineUpdate();
        break;
      case Op::kFirmwareUpgrade:
        dlg.PushChoice(files.Write("fw.bin", image));
        dlg.PushConfirm(true);
        logic.OnFirmwareUpgrade();
        break;
      case Op::kReadChecksum:
        logic.OnReadChecksum();
        break;
      case Op::kReadRollingCode:
        logic.OnReadRollingCode();
        break;
      case Op::kErase:
        logic.OnErase();
        break;
      case Op::kBlankCheck:
        logic.OnBlankCheck();
        break;
    }
    return session->WaitForOutcome(kGenerous);
  }

  // How many images the programmer acknowledged as received whole that are exactly
  // this cell's image, sent by this cell's operation.
  size_t AcknowledgedCopies() {
    const OpTraits& t = TraitsOf(GetParam().op);
    const uint8_t chip = GetParam().op == Op::kFirmwareUpgrade ? 0 : kChipNumber;
    const auto acknowledged = sim->AcknowledgedImages();
    return static_cast<size_t>(
        std::count_if(acknowledged.begin(), acknowledged.end(), [&](const SimAcknowledgedImage& a) {
          return a.opCode == t.opCode && a.chipNumber == chip && a.image == image;
        }));
  }

  FakeSurface dlg;
  TempDir files;
  std::shared_ptr<VirtualProgrammer> sim;
  std::unique_ptr<ProgrammerSession> session;
  std::vector<uint8_t> image;
};

TEST_P(FaultMatrix, EndsAsDocumentedThenSucceedsAgain) {
  const Cell cell = GetParam();
  const OpTraits& traits = TraitsOf(cell.op);
  const OperationOutcome expected = ExpectedOutcome(cell.op, cell.fault);

  // The faulted operation.
  sim->SetFaults({ToSimFault(cell)});
  const size_t receivedBefore = sim->ReceivedCount();
  ResetInfoText();
  ASSERT_EQ(Run(cell.op), expected);
  if (SuccessWithdrawn(cell)) {
    // Told by the worker once the copy has come: waited for, before anything is compared.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (dlg.boxes().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::string faultedLog = InfoTextSnapshot();
  EXPECT_EQ(faultedLog, ExpectedLog(cell));
  EXPECT_EQ(dlg.boxes(), ExpectedBoxes(cell));
  EXPECT_EQ(GetWorkState(), WS_IDLE);
  // A lost or refused response ends the operation: nothing is sent after the faulted
  // message. A stray byte costs nothing: every message goes out, once.
  const size_t messages = IsTransfer(cell.op) ? 2u + static_cast<size_t>(traits.blocks) : 1u;
  EXPECT_EQ(sim->ReceivedCount() - receivedBefore,
            expected == OperationOutcome::kSucceeded ? messages : cell.message);

  // However it ended, the operation is over: no busy flag is left for a later response
  // to be taken for, and no acknowledgement or request is left over.
  for (const OpTraits& any : Ops()) EXPECT_EQ(any.busy->load(), 0u) << any.name;
  if (expected != OperationOutcome::kSucceeded) {
    EXPECT_EQ(g_ackReceived.load(), 0u);
  }
  EXPECT_EQ(g_requestOutstanding.load(), REQUEST_NONE);

  const std::string success = SuccessText(cell.op);
  if (IsTransfer(cell.op)) {
    // A success line only for an image the programmer received whole; none after a
    // fault that lost or refused a response.
    if (expected == OperationOutcome::kSucceeded) {
      EXPECT_EQ(CountOf(faultedLog, success), 1u);
      EXPECT_GE(AcknowledgedCopies(), 1u);
    } else {
      EXPECT_EQ(CountOf(faultedLog, success), 0u);
    }
  }

  // The same operation again, without the fault: accepted at once and successful (a
  // reply still to come from the faulted one does not answer it).
  sim->ClearFaults();
  if (cell.fault == Fault::kUnplug) {
    sim->Replug();
    session->HandleArrivalEvents();
    ASSERT_TRUE(session->port().HasDevice());
    ASSERT_FALSE(session->port().Device()->IsGone());
  }
  ResetInfoText();
  dlg.ClearBoxes();
  const size_t receivedBeforeNext = sim->ReceivedCount();
  const OperationOutcome next = Run(cell.op);
  // Every message of the operation reached the programmer, once.
  EXPECT_EQ(sim->ReceivedCount() - receivedBeforeNext, messages);
  ASSERT_EQ(next, OperationOutcome::kSucceeded);
  const std::string nextLog = InfoTextSnapshot();
  EXPECT_EQ(nextLog, Line(traits.startLine) + Line(success));
  // No box at all: in particular not the busy refusal.
  EXPECT_EQ(dlg.boxes(), std::vector<std::string>{});
  EXPECT_EQ(GetWorkState(), WS_IDLE);
  // The success cleared the flag a time-out had left; no other flag was ever raised.
  for (const OpTraits& any : Ops()) EXPECT_EQ(any.busy->load(), 0u) << any.name;

  if (IsTransfer(cell.op)) {
    // Every success line ever shown stands for a whole image the programmer kept.
    EXPECT_LE(CountOf(faultedLog + nextLog, success), AcknowledgedCopies());
    const auto acknowledged = sim->AcknowledgedImages();
    ASSERT_FALSE(acknowledged.empty());
    EXPECT_EQ(acknowledged.back().opCode, traits.opCode);
    EXPECT_EQ(acknowledged.back().image, image);
  }
  if (cell.op == Op::kErase) {
    EXPECT_TRUE(sim->ChipMemory(kChipNumber).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Cells, FaultMatrix, ::testing::ValuesIn(AllCells()),
                         [](const ::testing::TestParamInfo<Cell>& info) {
                           return CellName(info.param);
                         });

}  // namespace
