// Between the chips of `run --repeat`: what starts the next one. The operator presses
// Enter (q, or the end of the input, stops), or attaches the next programmer: one that
// the run's --device values reach and that was not there at the last look.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli/platform.h"
#include "link/hid_access.h"

struct NextChip {
  bool go = false;      // false: stop (q, end of input, interrupt)
  std::string arrived;  // the path of the programmer whose arrival started it, if one did
};

class NextChipCues {
 public:
  // devices: the run's --device values; empty or "auto" watches every programmer. The
  // in-process virtual programmer ("sim") never arrives: only Enter starts it.
  explicit NextChipCues(const std::vector<std::string>& devices);
  ~NextChipCues();

  // Whether an arrival can start the next chip, for the operator's prompt.
  bool WatchesArrivals() const { return !accesses_.empty(); }

  // Notes the programmers attached now (the one just programmed among them): called as a
  // chip ends, before the operator is asked, so that one taken away at once is seen to go.
  void LookNow();

  // Waits for the next cue. Presence is looked at every lookMs, against the last look;
  // left hears of each programmer that went away, so the operator knows it was seen to go.
  NextChip Wait(StdinLines& input, const std::function<void(const std::string&)>& left,
                int lookMs = 250);

 private:
  // Every programmer listed now, and whether it can be opened.
  std::map<std::string, bool> Listed();
  std::vector<std::unique_ptr<HidAccess>> accesses_;
  std::map<std::string, bool> present_;  // at the last look
};
