// The information window's log as several threads write it at once (the worker, the
// receive thread and the window thread all append lines).
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/info_window.h"
#include "support/fake_surface.h"

namespace {

// The log's time stamp: "YYYY-MM-DD HH:MM:SS" in front of each line; in this fixed-width
// form text order is time order.
constexpr size_t kStampLength = 19;

// Every line carries a stamp no earlier than the line above it: the log reads in time
// order whichever thread wrote each line. The clock advances one second on every reading,
// so a stamp read before another thread's line but appended after it shows.
TEST(InfoWindow, StampsOfConcurrentLinesNeverGoBackwards) {
  ResetInfoText();
  std::atomic<std::time_t> now{1'700'000'000};
  SetInfoClock([&now] { return now.fetch_add(1); });
  FakeSurface dlg;
  constexpr int kThreads = 4, kLines = 2000;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&dlg, t] {
      for (int i = 0; i < kLines; ++i)
        AppendComposedInfoLine(dlg, "  thread " + std::to_string(t) + " line " + std::to_string(i),
                               "");
    });
  for (auto& w : writers) w.join();
  SetInfoClock(nullptr);

  std::istringstream log(InfoTextSnapshot());
  std::string line, previous;
  int lines = 0, backwards = 0;
  while (std::getline(log, line)) {
    ASSERT_GE(line.size(), kStampLength) << line;
    const std::string stamp = line.substr(0, kStampLength);
    if (stamp < previous) {
      if (++backwards == 1)
        ADD_FAILURE() << "line " << lines << ": " << stamp << " after " << previous;
    }
    previous = stamp;
    ++lines;
  }
  EXPECT_EQ(lines, kThreads * kLines);
  EXPECT_EQ(backwards, 0);
  ResetInfoText();
}

}  // namespace
