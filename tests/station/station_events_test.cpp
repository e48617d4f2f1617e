// The station's event ring: numbered in order, the last 4096 kept, listeners told of each
// new event once, in order, and never after Unsubscribe returned.
#include "station/station_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(EventRing, KeepsTheLastFourThousandNinetySixInOrder) {
  EventRing ring;
  for (int i = 1; i <= 5000; ++i) ring.Add("log", "SN", "{\"n\":" + std::to_string(i) + "}");
  const std::vector<StationEvent> kept = ring.After(0);
  ASSERT_EQ(kept.size(), 4096u);
  EXPECT_EQ(kept.front().seq, 905u);
  EXPECT_EQ(kept.front().json, "{\"n\":905}");
  EXPECT_EQ(kept.back().seq, 5000u);
  for (size_t i = 1; i < kept.size(); ++i) EXPECT_EQ(kept[i].seq, kept[i - 1].seq + 1);
  ASSERT_EQ(ring.After(4998).size(), 2u);
  EXPECT_EQ(ring.After(4998)[0].seq, 4999u);
  EXPECT_TRUE(ring.After(5000).empty());
  // A client further behind than the ring gets what is kept.
  EXPECT_EQ(ring.After(10).size(), 4096u);
}

TEST(EventRing, ListenersHearEachNewEventOnceAndNotAfterUnsubscribe) {
  EventRing ring;
  ring.Add("state", "SN-A", "{}");
  std::vector<uint64_t> first, second;
  const uint64_t a = ring.Subscribe([&](const StationEvent& e) { first.push_back(e.seq); });
  uint64_t b = 0;
  b = ring.Subscribe([&](const StationEvent& e) {
    second.push_back(e.seq);
    if (e.seq == 3) ring.Unsubscribe(b);  // from within its own call
  });
  ring.Add("progress", "SN-A", "{}");
  ring.Add("record", "SN-A", "{}");
  ring.Deliver();
  ring.Deliver();  // nothing new
  ring.Add("state", "SN-A", "{}");
  ring.Deliver();
  ring.Unsubscribe(a);
  ring.Add("state", "SN-A", "{}");
  ring.Deliver();
  EXPECT_EQ(first, (std::vector<uint64_t>{1, 2, 3, 4}));
  EXPECT_EQ(second, (std::vector<uint64_t>{1, 2, 3}));
}

}  // namespace
