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

// The vendor and product ids of the present HID devices, read directly.
std::vector<std::pair<USHORT, USHORT>> PresentHidIds() {
  std::vector<std::pair<USHORT, USHORT>> ids;
  GUID hid;
  HidD_GetHidGuid(&hid);
  const HDEVINFO set =
      SetupDiGetClassDevsA(&hid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return ids;
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &hid, i, &data); ++i) {
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
    std::vector<uint8_t> block(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(block.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr)) continue;
    const HANDLE h = CreateFileA(detail->DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (HidD_GetAttributes(h, &attributes))
      ids.emplace_back(attributes.VendorID, attributes.ProductID);
    CloseHandle(h);
  }
  SetupDiDestroyDeviceInfoList(set);
  return ids;
}

// A device is one user's at a time: a second discovery passes it over as in use, listing
// shows it as ours, and it is free again once closed. The system's own HID devices stand
// in for a programmer (the backend takes any ids it is given).
TEST(WindowsHid, AnOpenedDeviceIsOneUsersAtATime) {
  for (const auto& [vendor, product] : PresentHidIds()) {
    auto first = MakeWindowsHidAccess()->OpenFirst(vendor, product);
    if (first == nullptr) continue;  // not one that opens for reading and writing
    const std::string path = first->Describe();
    auto second = MakeWindowsHidAccess(path);
    EXPECT_EQ(second->OpenFirst(vendor, product), nullptr);
    EXPECT_EQ(second->LastOpenFailure(), kInUseReason);
    const auto listed = second->Enumerate(vendor, product);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_TRUE(listed[0].canOpen);  // ours, open

    first.reset();
    auto again = second->OpenFirst(vendor, product);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(second->LastOpenFailure(), "");
    return;
  }
  GTEST_SKIP() << "no HID device here opens for reading and writing";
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
