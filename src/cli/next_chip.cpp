#include "cli/next_chip.h"

#include <chrono>

#include "cli/signals.h"
#include "commands/session.h"

NextChipCues::NextChipCues(const std::vector<std::string>& devices) {
  const std::vector<std::string> watched =
      devices.empty() ? std::vector<std::string>{"auto"} : devices;
  for (const std::string& device : watched) {
    if (device == "sim") continue;
    DeviceChoice choice = MakeDeviceChoice(device);
    if (choice.access) accesses_.push_back(std::move(choice.access));
  }
}

NextChipCues::~NextChipCues() = default;

// A programmer counts as present as soon as it is listed, even one that cannot be opened
// (yet, or by us): otherwise one that is briefly busy would seem to arrive again.
std::set<std::string> NextChipCues::Present() {
  std::set<std::string> paths;
  for (auto& access : accesses_)
    for (const HidDeviceInfo& info : access->Enumerate(PROGRAMMER_VENDOR_ID, PROGRAMMER_PRODUCT_ID))
      paths.insert(info.path);
  return paths;
}

bool NextChipCues::CanOpen(const std::string& path) {
  for (auto& access : accesses_)
    for (const HidDeviceInfo& info : access->Enumerate(PROGRAMMER_VENDOR_ID, PROGRAMMER_PRODUCT_ID))
      if (info.path == path && info.canOpen) return true;
  return false;
}

void NextChipCues::LookNow() {
  present_ = Present();
}

NextChip NextChipCues::Wait(StdinLines& input, const std::function<void(const std::string&)>& left,
                            int lookMs) {
  for (;;) {
    if (g_cliInterrupted.load()) return {};
    if (const auto line = input.Next(lookMs)) {
      if (*line == "q" || *line == "Q") return {};
      return {true, {}};
    }
    if (input.Ended() || g_cliInterrupted.load()) return {};
    if (accesses_.empty()) continue;
    std::set<std::string> now = Present();
    for (const std::string& path : present_)
      if (!now.count(path)) left(path);
    for (const std::string& path : now) {
      if (present_.count(path)) continue;
      // A node that has just appeared may be opened only once the system has set its
      // access rights: give it a moment, then let the run say what is wrong.
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (!CanOpen(path) && std::chrono::steady_clock::now() < until &&
             !g_cliInterrupted.load()) {
        if (const auto line = input.Next(lookMs)) {
          if (*line == "q" || *line == "Q") return {};
          break;
        }
      }
      return {true, path};
    }
    present_ = std::move(now);
  }
}
