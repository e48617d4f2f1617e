// The Windows HID backend against the HID devices the system really has (under Wine:
// its virtual mouse and keyboard, no programmer), and the arrival monitor's window.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h.
#include <dbt.h>

#include "commands/session.h"
#include "link/hid_win32.h"
#include "link/hid_win32_api.h"
#include "support/wait_pending.h"

namespace {

// Counted with the device-setup API directly, independently of the backend.
int PresentHidInterfaces() {
  GUID hid;
  HidD_GetHidGuid(&hid);
  const HDEVINFO set =
      SetupDiGetClassDevsA(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return -1;
  int n = 0;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  while (SetupDiEnumDeviceInterfaces(set, nullptr, &hid, static_cast<DWORD>(n), &data)) ++n;
  SetupDiDestroyDeviceInfoList(set);
  return n;
}

TEST(WindowsHid, DiscoveryWalksThePresentDevicesAndFindsNoProgrammer) {
  // Not an empty list: discovery really opens and judges other HID devices.
  ASSERT_GT(PresentHidInterfaces(), 0);
  auto access = MakeWindowsHidAccess();
  EXPECT_EQ(access->OpenFirst(0x0483, 0x5750), nullptr);
  EXPECT_TRUE(access->Enumerate(0x0483, 0x5750).empty());
  // A filter naming no present device finds nothing either.
  EXPECT_EQ(MakeWindowsHidAccess("SERIAL-THAT-IS-NOT-THERE")->OpenFirst(0x0483, 0x5750), nullptr);
}

TEST(WindowsHid, DeviceChoiceOffersTheHidApiButNoSocket) {
  DeviceChoice choice = MakeDeviceChoice("auto");
  EXPECT_TRUE(choice.error.empty()) << choice.error;
  EXPECT_NE(choice.access, nullptr);
  ASSERT_NE(choice.arrival, nullptr);
  EXPECT_EQ(choice.arrival->Fd(), -1);
  EXPECT_NE(choice.arrival->WaitHandle(), nullptr);

  DeviceChoice socket = MakeDeviceChoice("socket:/tmp/programmer.sock");
  EXPECT_FALSE(socket.error.empty());
  EXPECT_EQ(socket.access, nullptr);
}

TEST(WindowsArrival, DeviceArrivalMessagesBecomePendingEventsRemovalsDoNot) {
  auto monitor = MakeWindowsArrivalMonitor();
  ASSERT_NE(monitor, nullptr);
  const HWND window = FindWindowExW(HWND_MESSAGE, nullptr, kArrivalWindowClass, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(WaitPending(*monitor, 0));

  DEV_BROADCAST_HDR header{};
  header.dbch_size = sizeof header;
  header.dbch_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  const auto data = reinterpret_cast<LPARAM>(&header);
  // The handler answers TRUE for every event.
  EXPECT_EQ(SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, data), TRUE);
  EXPECT_FALSE(WaitPending(*monitor, 0));
  EXPECT_EQ(monitor->DrainEvents(), 0);

  EXPECT_EQ(SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, data), TRUE);
  EXPECT_EQ(SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, data), TRUE);
  ASSERT_TRUE(WaitPending(*monitor, 10000));
  EXPECT_EQ(monitor->DrainEvents(), 2);
  EXPECT_FALSE(WaitPending(*monitor, 0));
}

}  // namespace
