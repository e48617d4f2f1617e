// Emulated programmers on hidraw nodes, for running the unmodified hidapi backend, the
// libudev arrival monitor and the project's executables against the virtual programmer.
//
// A HidrawTestbed is the process's one sysfs and /dev sandbox (the program must run
// under the umockdev preload; see RunUnderPreload). An EmulatedProgrammer describes one
// USB programmer in it (serial, manufacturer, product, a report descriptor of one 64-byte
// input and one 64-byte output report without report ids) and answers its node with a
// VirtualProgrammer linked into this process: every output report the program writes to
// /dev/hidrawN reaches the model's WriteReport, every input report the model produces is
// written back without its report-id byte, as the kernel's hidraw driver hands them up.
//
// The node is a pty whose other end the test holds. Plugging adds the device tree and
// sends the "add" uevents; unplugging hangs the pty up (an open descriptor sees the
// device fail, as on a real unplug) and sends the "remove" uevents. Every plug gets a
// fresh node name and USB port, as the kernel gives a re-plugged device a new minor while
// the old one is still held.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/virtual_programmer.h"

typedef struct _UMockdevTestbed UMockdevTestbed;

// Puts the umockdev preload in front of this program and runs it again when it is not
// there yet (argv as given). Returns only when it is in place; exits with a message when
// umockdev is not installed.
void RunUnderPreload(char** argv);

class HidrawTestbed {
 public:
  // The process's one testbed, created on first use.
  static HidrawTestbed& Instance();
  // Removes the testbed (umockdev deletes its folder) once no programmer is left.
  static void Release();

  UMockdevTestbed* bed() { return bed_; }
  std::string root() const { return root_; }

  // Lets other users of this machine reach the testbed's sysfs and the ioctl sockets of
  // the nodes plugged so far, as every user reaches /sys; the nodes keep their own
  // owners and modes.
  void OpenToOtherUsers();

  // A fresh number for each plug: node minor, USB port and HID instance all follow it.
  int NextPlugNumber() { return ++plugs_; }

 private:
  HidrawTestbed();
  ~HidrawTestbed();
  static HidrawTestbed* instance_;
  UMockdevTestbed* bed_ = nullptr;
  std::string root_;
  std::atomic<int> plugs_{-1};
};

struct ProgrammerDescription {
  std::string serial = "QP0000000001";
  std::string manufacturer = "Quillet Electronics";
  std::string product = "Qarvel Pro";
  uint16_t vendorId = 0x0483;
  uint16_t productId = 0x5750;
  int topLevelCollections = 1;
};

// The report descriptor of an emulated programmer: vendor page 0xFF00, one 64-byte input
// report and one 64-byte output report, no report ids; with more than one top-level
// collection, further small vendor collections follow.
std::vector<uint8_t> ProgrammerReportDescriptor(int topLevelCollections = 1);

// True for an output report that is not the last of its frame: 63 frame bytes, no
// closing flag.
bool IsFullReportWithMoreToFollow(const uint8_t* report, int length);

class EmulatedProgrammer {
 public:
  explicit EmulatedProgrammer(ProgrammerDescription description, SimOptions options = {});
  ~EmulatedProgrammer();
  EmulatedProgrammer(const EmulatedProgrammer&) = delete;
  EmulatedProgrammer& operator=(const EmulatedProgrammer&) = delete;

  // Plugs in on a new node (the model is re-plugged too, keeping its memory). Returns
  // the node, e.g. "/dev/hidraw3".
  std::string Plug();
  // Hangs up the node, sends the removal uevents, unplugs the model. Idempotent.
  void Unplug();
  bool plugged() const { return plugged_; }
  // When the latest Unplug hung the node up (the moment an open descriptor fails).
  std::chrono::steady_clock::time_point hungUpAt() const { return hungUpAt_; }

  // The node of the current (or latest) plug.
  std::string node() const;
  const ProgrammerDescription& description() const { return description_; }
  VirtualProgrammer& model() { return *model_; }

  // Owner, group and mode of the current node, as udev rules set them.
  void SetNodeAccess(uid_t owner, gid_t group, mode_t mode);

  // How many times a program opened the node of the current plug (counted by the
  // emulated HIDIOCGRDESCSIZE, which hidapi issues on every open). Waits up to limit for
  // at least count opens; returns the count seen.
  int WaitForOpens(int count, std::chrono::milliseconds limit);

  // Fails the write() of the next `count` output reports that carry 63 bytes of a frame
  // with more to follow (the reports the port writes again after a failure) with errno
  // `error`; nothing of them reaches the model.
  void FailFullReports(int count, int error);
  // Writes failed by FailFullReports so far.
  int failedWrites() const { return failedWrites_.load(); }

  // Sees every input report as it is written to the node (input true) and every output
  // report as it is read from it, on the relay's threads. Set while unplugged.
  using ReportTap = std::function<void(bool input, const uint8_t* report)>;
  void SetReportTap(ReportTap tap) { tap_ = std::move(tap); }
  // Answers each output report at once with its own last 64 bytes instead of passing it
  // to the model: the emulation's round trip alone. Set while unplugged.
  void SetEcho(bool echo) { echo_ = echo; }

  // Called by the ioctl emulation (any thread).
  int HandleIoctl(unsigned long request, void* argument, size_t argumentSize, int* error);
  bool HandleWrite(const uint8_t* report, int length, int* error);

 private:
  void Relay();
  void Deliver();
  std::string DeviceTree(int n) const;
  void StopRelay();

  ProgrammerDescription description_;
  std::unique_ptr<VirtualProgrammer> model_;
  bool plugged_ = false;
  uint64_t generation_ = 0;
  std::chrono::steady_clock::time_point hungUpAt_{};

  mutable std::mutex mutex_;
  std::condition_variable opensCv_;
  int opens_ = 0;
  std::string node_;
  std::vector<std::string> syspaths_;  // parents first
  int master_ = -1;
  std::string ptymapEntry_;
  int stopFd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread relay_;
  std::thread deliver_;
  struct _UMockdevIoctlBase* handler_ = nullptr;
  unsigned long handlerSignal_ = 0;

  ReportTap tap_;
  bool echo_ = false;
  std::atomic<int> writesToFail_{0};
  std::atomic<int> writeError_{0};
  std::atomic<int> failedWrites_{0};
};
