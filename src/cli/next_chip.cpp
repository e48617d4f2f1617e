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
std::map<std::string, bool> NextChipCues::Listed() {
  std::map<std::string, bool> listed;
  for (auto& access : accesses_)
    for (const HidDeviceInfo& info : access->Enumerate(PROGRAMMER_VENDOR_ID, PROGRAMMER_PRODUCT_ID))
      listed[info.path] = listed[info.path] || info.canOpen;
  return listed;
}

void NextChipCues::LookNow() {
  present_ = Listed();
}

NextChip NextChipCues::Wait(StdinLines& input, const std::function<void(const std::string&)>& left,
                            int lookMs) {
  const auto stops = [](const std::string& line) { return line == "q" || line == "Q"; };
  for (;;) {
    if (g_cliInterrupted.load()) return {};
    if (const auto line = input.Next(lookMs)) {
      if (stops(*line)) return {};
      return {true, {}};
    }
    if (input.Ended() || g_cliInterrupted.load()) return {};
    if (accesses_.empty()) continue;
    std::map<std::string, bool> now = Listed();
    for (const auto& [path, canOpen] : present_)
      if (!now.count(path)) left(path);
    for (const auto& [path, canOpen] : now) {
      if (present_.count(path)) continue;
      // A node that has just appeared may be opened only once the system has set its
      // access rights: give it a moment, then let the run say what is wrong.
      bool openable = canOpen;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
      while (!openable && std::chrono::steady_clock::now() < until && !g_cliInterrupted.load()) {
        if (const auto line = input.Next(lookMs)) {
          if (stops(*line)) return {};
          break;
        }
        openable = Listed()[path];
      }
      return {true, path};
    }
    present_ = std::move(now);
  }
}
