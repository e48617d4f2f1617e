// The main dialog on the real backend: hidapi opens the emulated programmer, the libudev
// watch hears it come back after an unplug, and the dialog goes on without a restart.
#include "gui/gui_fixture.h"
#include "hidraw/hidraw_testbed.h"
#include "link/crc_reference.h"
#include "link/usb_hid_port.h"

namespace {

QString ChecksumLabel(const std::vector<uint8_t>& memory) {
  const uint16_t crc = ReferenceXmodem(memory.data(), memory.size());
  return QString::asprintf("校验和：%02X %02X ", crc >> 8, crc & 0xFF);
}

class HidrawGuiTest : public GuiTest {
 protected:
  std::shared_ptr<HidDevice> Current() { return dlg_->session()->port().Device(); }
  bool OpenOn(const std::string& node) {
    auto device = Current();
    return device != nullptr && !device->IsGone() && device->Describe() == node;
  }
  // Clicks "读取校验和" and waits for the operation to end; true when it succeeded.
  bool ReadChecksum() {
    g_lastOutcome.store(0);
    Click(1048);
    if (!WaitUntil([] { return IsIdle() && g_lastOutcome.load() != 0; })) return false;
    return g_lastOutcome.load() == static_cast<uint32_t>(OperationOutcome::kSucceeded);
  }
};

TEST_F(HidrawGuiTest, ArrivalReopensTheReplugedProgrammerWithoutARestart) {
  ProgrammerDescription description;
  description.serial = "QP-GUI-1";
  EmulatedProgrammer prog(description);
  const std::vector<uint8_t> memory(1000, 0x3C);
  prog.model().SetChipMemory(1, memory);
  const std::string first = prog.Plug();

  // The monitor thread's retry comes far too late to matter here: only the arrival
  // watch can re-open the programmer within the waits below.
  Timing timing;
  timing.monitorPeriodMicros = 600'000'000;
  Open(timing, false, MakeDeviceChoice("auto"));
  ASSERT_TRUE(OpenOn(first));
  Chips()->setCurrentIndex(0);  // TQ3K500X, chip number 1
  ASSERT_TRUE(ReadChecksum());
  EXPECT_EQ(LabelText(1050), ChecksumLabel(memory));

  prog.Unplug();
  ASSERT_TRUE(WaitUntil([&] { return Current() == nullptr || Current()->IsGone(); }));
  const size_t before = prog.model().ReceivedCount();
  const std::string second = prog.Plug();
  ASSERT_NE(second, first);
  ASSERT_TRUE(WaitUntil([&] { return OpenOn(second); })) << "still on " << Current()->Describe();

  ASSERT_TRUE(ReadChecksum());
  EXPECT_EQ(prog.model().ReceivedCount(), before + 1);
  EXPECT_EQ(LabelText(1050), ChecksumLabel(memory));
  EXPECT_TRUE(boxes().empty());
}

}  // namespace
