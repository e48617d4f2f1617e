// Random fault schedules against the virtual programmer, for the property test and the
// soak. A schedule is one operation (any of the eight, on a random chip, image and mode)
// with one to three scripted faults at random requests: refusals with any status,
// dropped, duplicated and late responses, corrupted frames, stray bytes, unplugs, and
// erases that stall or never finish. Each schedule runs on a fresh programmer and a
// fresh session, and must keep the promises below whatever the faults did:
//   - the operation ends, the worker is idle, no busy flag is set, no request is left
//     outstanding;
//   - it succeeds only when the programmer holds the whole image (transfers), answered
//     the request with what was shown (read checksum, read rolling code, blank check), or
//     finished the erase, and never when the programmer refused any of its requests;
//   - no success line is written for an operation that did not succeed.
// One combination is beyond what any PC can tell on this protocol, where answers carry no
// request number: a copy of an earlier answer arrives while a request is outstanding, and
// that request's own answer comes later than the quiet time the worker listens for behind
// the last answer (at least Timing::tailMinMicros). Such schedules (Undetectable()) keep
// every promise but the ones about success.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "commands/session.h"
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

namespace schedules {

enum class Op {
  kOnline,
  kOffline,
  kUpgrade,
  kChecksum,
  kRollingCode,
  kErase,
  kBlankCheck,
};

inline const char* OpName(Op op) {
  switch (op) {
    case Op::kOnline:
      return "program";
    case Op::kOffline:
      return "offline";
    case Op::kUpgrade:
      return "upgrade";
    case Op::kChecksum:
      return "checksum";
    case Op::kRollingCode:
      return "rolling-code";
    case Op::kErase:
      return "erase";
    case Op::kBlankCheck:
      return "blank-check";
  }
  return "?";
}

struct Schedule {
  uint32_t index = 0;
  // At USB full speed: one report per 1 ms frame each way, so that a duplicate or an extra
  // answer arrives when it would on the wire, not all at once.
  bool paced = false;
  Op op = Op::kChecksum;
  int chipPosition = 0;
  bool iap = false;
  std::vector<uint8_t> image;  // transfers
  std::vector<uint8_t> chipMemory;
  std::vector<SimFault> faults;
  std::vector<std::string> faultTexts;  // as --fault of qarvel-virtual-programmer

  // A duplicate (or an extra acknowledgement) followed by an answer delayed past the quiet
  // time listened for behind the last answer.
  bool Undetectable(int64_t tailMicros) const {
    uint32_t firstExtra = UINT32_MAX;
    for (const SimFault& f : faults)
      if (f.kind == SimFault::Kind::kDuplicate || f.kind == SimFault::Kind::kEarlyAck)
        firstExtra = std::min(firstExtra, f.message == SimFault::kEveryMessage ? 1u : f.message);
    for (const SimFault& f : faults)
      if (f.kind == SimFault::Kind::kLate && f.delayMicros >= tailMicros &&
          (f.message == SimFault::kEveryMessage || f.message >= firstExtra))
        return firstExtra != UINT32_MAX;
    return false;
  }

  std::string Describe() const {
    std::string s = "schedule " + std::to_string(index) + (paced ? " (paced)" : "") + ": " +
                    OpName(op) + " chip position " + std::to_string(chipPosition) +
                    (iap ? " IAP" : "");
    if (!image.empty()) s += ", " + std::to_string(image.size()) + " bytes";
    s += ", faults";
    for (const std::string& f : faultTexts) s += " " + f;
    return s;
  }
};

// The timing of a schedule: every wait short, so that thousands run in a minute; a
// spurious time-out on a busy machine only makes an outcome more pessimistic.
inline Timing ScheduleTiming() {
  Timing t;
  t.headerPauseMicros = 0;
  t.infoPauseMicros = 0;
  t.waitLimitPolls = 25;
  t.eraseWatchdogMicros = 60000;
  t.eraseDeadlineMinMicros = 100000;
  t.eraseDeadlinePerUnitMicros = 1;
  // The quiet time behind the last answer: well above the in-time delays drawn (up to
  // 10 ms), so that a busy machine's timer slack does not turn a detectable shift into an
  // undetectable one.
  t.tailMinMicros = 40000;
  t.settleMicros = 40000;
  t.monitorPeriodMicros = 20000;
  return t;
}

inline int BlockSize(const Schedule& s) {
  if (s.op == Op::kUpgrade) return 1024;
  return s.iap ? 64 : 256;
}

inline uint32_t RequestCount(const Schedule& s) {
  if (s.image.empty()) return 1;
  return 2 + static_cast<uint32_t>(s.image.size() / static_cast<size_t>(BlockSize(s))) + 1;
}

inline Schedule MakeSchedule(uint32_t seed, uint32_t index, bool paced = false) {
  std::mt19937 rng(seed * 7919u + index);
  auto pick = [&rng](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
  };
  Schedule s;
  s.index = index;
  s.paced = paced;
  s.op = static_cast<Op>(pick(0, 6));
  const bool transfer = s.op == Op::kOnline || s.op == Op::kOffline || s.op == Op::kUpgrade;
  // IAP download is refused for the first two models: transfers in IAP use the others.
  s.iap = (s.op == Op::kOnline || s.op == Op::kOffline) && pick(0, 1) == 1;
  s.chipPosition = s.iap ? pick(2, 5) : pick(0, 5);
  if (transfer)
    s.image = RandomBytes(static_cast<size_t>(pick(1, s.op == Op::kUpgrade ? 3000 : 1200)), rng());
  s.chipMemory = RandomBytes(static_cast<size_t>(pick(0, 40)), rng());

  const uint32_t requests = RequestCount(s);
  const int faults = pick(1, 3);
  for (int i = 0; i < faults; ++i) {
    SimFault f;
    f.message = static_cast<uint32_t>(pick(1, static_cast<int>(requests)));
    std::string text;
    const int kind = pick(0, s.op == Op::kErase ? 14 : 12);
    switch (kind) {
      case 0:
        f.kind = SimFault::Kind::kStatus;
        f.status = static_cast<uint8_t>(pick(0, 1) == 0 ? 1 : pick(1, 255));
        text = "status:" + std::to_string(f.message) + ":" + std::to_string(f.status);
        if (s.op == Op::kErase && pick(0, 1) == 1) {
          f.hasUnits = true;
          f.units = static_cast<uint32_t>(pick(0, 64));
          text += ":" + std::to_string(f.units);
        }
        break;
      case 1:
        f.kind = SimFault::Kind::kDrop;
        text = "drop:" + std::to_string(f.message);
        break;
      case 2:
        f.kind = SimFault::Kind::kCorruptFcs;
        text = "corrupt-fcs:" + std::to_string(f.message);
        break;
      case 3:
        f.kind = SimFault::Kind::kStrayByte;
        f.strayByte = static_cast<uint8_t>(pick(0, 0x7C));
        text = "stray:" + std::to_string(f.message);
        break;
      case 4:
        f.kind = SimFault::Kind::kUnplug;
        text = "unplug:" + std::to_string(f.message);
        break;
      case 5:
      case 6:
        f.kind = SimFault::Kind::kDuplicate;
        if (pick(0, 3) == 0) f.message = SimFault::kEveryMessage;
        text = "dup:" + (f.message == SimFault::kEveryMessage ? std::string("*")
                                                              : std::to_string(f.message));
        // Back to back, or the copy up to 5 ms behind the original.
        if (pick(0, 1) == 1) {
          f.delayMicros = static_cast<uint32_t>(pick(0, 5000));
          text += ":" + std::to_string(f.delayMicros);
        }
        break;
      case 9:
        f.kind = SimFault::Kind::kEarlyAck;
        text = "early-ack:" + std::to_string(f.message);
        break;
      case 10:
        f.kind = SimFault::Kind::kNoPayload;
        text = "no-payload:" + std::to_string(f.message);
        break;
      case 11:
      case 12:
        if (pick(0, 3) != 0) {
          // The common case of a shifted stream: a copy of one answer, late, with the
          // last request refused.
          f.kind = SimFault::Kind::kDuplicate;
          f.delayMicros = static_cast<uint32_t>(pick(0, 5000));
          text = "dup:" + std::to_string(f.message) + ":" + std::to_string(f.delayMicros);
          s.faults.push_back(f);
          s.faultTexts.push_back(text);
          f = SimFault{};
          f.kind = SimFault::Kind::kStatus;
          f.message = requests;
          text = "status:" + std::to_string(requests);
        } else {
          f.kind = SimFault::Kind::kChatter;
          f.intervalMicros = static_cast<uint32_t>(pick(2, 8)) * 1000;
          text = "chatter:" + std::to_string(f.message) + ":" +
                 std::to_string(f.intervalMicros / 1000);
        }
        break;
      case 7:
      case 8:
        f.kind = SimFault::Kind::kLate;
        // In time, or after the wait (25 ms) has given up.
        f.delayMicros = static_cast<uint32_t>(pick(0, 1) == 0 ? pick(1, 10) : pick(30, 60)) * 1000;
        text = "late:" + std::to_string(f.message) + ":" + std::to_string(f.delayMicros / 1000);
        break;
      case 13:
        f.kind = SimFault::Kind::kStallErase;
        f.units = static_cast<uint32_t>(pick(0, 40));
        text = "stall-erase:" + std::to_string(f.message) + ":" + std::to_string(f.units);
        break;
      default:
        f.kind = SimFault::Kind::kSlowErase;
        f.intervalMicros = 10000;
        text = "slow-erase:" + std::to_string(f.message) + ":10";
        break;
    }
    s.faults.push_back(f);
    s.faultTexts.push_back(text);
  }
  return s;
}

// The chip memory a completed online programming leaves: the image; in IAP mode behind
// the boot area, which keeps what the chip held there (zeros where it held nothing).
inline std::vector<uint8_t> ProgrammedMemory(const Schedule& s) {
  std::vector<uint8_t> memory;
  if (s.iap) {
    memory = s.chipMemory;
    memory.resize(BOOT_AREA_SIZE, 0);
  }
  memory.insert(memory.end(), s.image.begin(), s.image.end());
  return memory;
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Runs one schedule; returns what broke a promise (empty when none did).
inline std::vector<std::string> RunSchedule(const Schedule& s, const TempDir& files) {
  std::vector<std::string> broken;
  ResetProcessState();
  SimOptions options;
  options.eraseIntervalMicros = 1000;
  options.usbTiming = s.paced;
  options.keepLog = true;  // the responses sent are checked against the schedule
  auto sim = std::make_shared<VirtualProgrammer>(options);
  const uint8_t chip = static_cast<uint8_t>(s.chipPosition + 1);
  sim->SetChipMemory(chip, s.chipMemory);
  FakeSurface dlg;
  DeviceChoice choice;
  choice.sim = sim;
  choice.access = MakeSimHidAccess(sim);
  auto session = std::make_unique<ProgrammerSession>(dlg, std::move(choice), ScheduleTiming());
  session->Start();
  MainDialogLogic& logic = session->logic();
  dlg.SetChipSelection(s.chipPosition);
  if (s.op == Op::kOnline || s.op == Op::kOffline) {
    dlg.SetChecked(s.iap ? rid::kModeIap : rid::kModeNormal, true);
    if (s.iap) {
      logic.OnModeIap();
    } else {
      logic.OnModeNormal();
    }
    dlg.PushChoice(files.Write("image.bin", s.image));
    logic.OnLoadFirmware();
    if (g_imageLength != static_cast<int32_t>(s.image.size())) {
      broken.push_back("the image did not load");
      return broken;
    }
  }
  sim->SetFaults(s.faults);
  ResetInfoText();
  dlg.ClearBoxes();

  switch (s.op) {
    case Op::kOnline:
      logic.OnOnlineProgram();
      break;
    case Op::kOffline:
      logic.OnOfflineUpdate();
      break;
    case Op::kUpgrade:
      dlg.PushChoice(files.Write("fw.bin", s.image));
      dlg.PushConfirm(true);
      logic.OnFirmwareUpgrade();
      break;
    case Op::kChecksum:
      logic.OnReadChecksum();
      break;
    case Op::kRollingCode:
      logic.OnReadRollingCode();
      break;
    case Op::kErase:
      logic.OnErase();
      break;
    case Op::kBlankCheck:
      logic.OnBlankCheck();
      break;
  }
  const OperationOutcome outcome = session->WaitForOutcome(30000000);
  if (outcome == OperationOutcome::kNone) {
    broken.push_back("the operation did not end");
    return broken;
  }
  // Whatever the programmer still sends (a late reply, a duplicate) must change nothing:
  // let it arrive before looking. An erase that never finishes keeps talking; a moment
  // of it is enough.
  const bool endless = std::any_of(s.faults.begin(), s.faults.end(), [](const SimFault& f) {
    return f.kind == SimFault::Kind::kSlowErase || f.kind == SimFault::Kind::kChatter;
  });
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(endless ? 20 : 300);
  while ((sim->ScheduledResponses() > 0 || sim->QueuedReports() > 0) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(2));

  if (!IsIdle()) broken.push_back("the worker is not idle");
  for (Flag* flag : {&g_busyOnlineProgram, &g_busyOfflineUpdate, &g_busyFirmwareUpgrade,
                     &g_busyReadChecksum, &g_busyReadRollingCode, &g_busyErase, &g_busyBlankCheck})
    if (flag->load() != 0) broken.push_back("a busy flag is left set");
  if (g_requestOutstanding.load() != REQUEST_NONE)
    broken.push_back("a request is left outstanding");
  if (static_cast<OperationOutcome>(g_lastOutcome.load()) != outcome)
    broken.push_back("the outcome changed after the end");

  // Half the quiet time: what arrives later than that may, on a busy machine, arrive after it.
  if (s.Undetectable(ScheduleTiming().tailMinMicros / 2)) {
    session.reset();
    return broken;
  }
  const std::string log = InfoTextSnapshot();
  const bool succeeded = outcome == OperationOutcome::kSucceeded;
  const auto sent = sim->SentResponses();
  // Whatever the order the answers arrived in, a refusal among them rules out success.
  const bool refusedSomething = std::any_of(
      sent.begin(), sent.end(), [](const auto& m) { return m.size() >= 2 && m[1] != 0; });
  if (succeeded && refusedSomething) broken.push_back("succeeded, but the programmer refused");
  auto answered = [&sent](uint8_t op) {
    return std::any_of(sent.begin(), sent.end(), [op](const std::vector<uint8_t>& m) {
      return m.size() >= 2 && m[0] == op && m[1] == 0;
    });
  };
  switch (s.op) {
    case Op::kOnline:
      if (Contains(log, "在线烧录成功！！！") != succeeded)
        broken.push_back("success line and outcome disagree");
      if (succeeded && sim->ChipMemory(chip) != ProgrammedMemory(s))
        broken.push_back("succeeded, but the chip does not hold the image");
      break;
    case Op::kOffline: {
      if (Contains(log, "更新离线数据成功！！！") != succeeded)
        broken.push_back("success line and outcome disagree");
      const SimOfflineData offline = sim->OfflineData();
      if (succeeded && (!offline.present || offline.image != s.image))
        broken.push_back("succeeded, but the programmer does not hold the image");
      break;
    }
    case Op::kUpgrade:
      if (Contains(log, "烧录器固件升级完成！！！") != succeeded)
        broken.push_back("success line and outcome disagree");
      if (succeeded && sim->Firmware() != s.image)
        broken.push_back("succeeded, but the programmer does not hold the firmware");
      break;
    case Op::kChecksum:
      if (succeeded) {
        const std::vector<uint8_t> memory = sim->ChipMemory(chip);
        const std::string expected =
            "校验和：" + ChecksumDigits(ReferenceCrcXmodem(memory.data(), memory.size()));
        if (!answered(0x06) || dlg.Text(rid::kChecksumLabel) != expected)
          broken.push_back("succeeded, but not with the programmer's checksum");
      }
      break;
    case Op::kRollingCode:
      if (succeeded && (!answered(0x07) || !Contains(log, "滚码值：00 00 00 00 ")))
        broken.push_back("succeeded, but not with the programmer's rolling code");
      break;
    case Op::kBlankCheck: {
      const bool blank = sim->ChipMemory(chip).empty();
      if (succeeded &&
          (!answered(0x09) || !Contains(log, blank ? "此MCU为空片！！！" : "此MCU为非空片！！！")))
        broken.push_back("succeeded, but not with the programmer's answer");
      if (!succeeded && Contains(log, "空片"))
        broken.push_back("a blank-check answer was shown for a failed check");
      break;
    }
    case Op::kErase:
      if (succeeded && !sim->ChipMemory(chip).empty())
        broken.push_back("succeeded, but the chip was not erased");
      break;
  }
  session.reset();
  return broken;
}

}  // namespace schedules
