// The property test: random fault schedules over every operation (see
// support/fault_schedules.h for the schedules and the promises each one must keep). The
// schedules are split into shards, each a test of its own, so that they run in parallel
// processes (the program's state is per process). QP_FAULT_SCHEDULES sets how many run
// in all (2000 by default); scripts/soak runs many more. The paced schedules run the
// virtual programmer at USB full-speed timing (QP_PACED_SCHEDULES, 400 by default), where
// a duplicate or an extra answer meets the next request as it would on the wire.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "support/fault_schedules.h"
#include "support/temp_dir.h"

namespace {

constexpr uint32_t kShards = 4;

uint32_t ScheduleCount(const char* variable, uint32_t otherwise) {
  const char* text = std::getenv(variable);
  if (text != nullptr && *text != '\0')
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
  return otherwise;
}

class FaultSchedules : public ::testing::TestWithParam<uint32_t> {};
class PacedFaultSchedules : public ::testing::TestWithParam<uint32_t> {};

void RunShard(uint32_t shard, uint32_t count, bool paced) {
  TempDir files;
  std::map<OperationOutcome, int> outcomes;
  int failures = 0;
  for (uint32_t i = shard; i < count && failures <= 20; i += kShards) {
    const schedules::Schedule s = schedules::MakeSchedule(paced ? 2 : 1, i, paced);
    for (const std::string& what : schedules::RunSchedule(s, files)) {
      ADD_FAILURE() << s.Describe() << ": " << what;
      ++failures;
    }
    ++outcomes[static_cast<OperationOutcome>(g_lastOutcome.load())];
  }
  // The schedules do reach every kind of ending.
  if (count / kShards >= 200) {
    for (OperationOutcome o :
         {OperationOutcome::kSucceeded, OperationOutcome::kRefused, OperationOutcome::kTimedOut,
          OperationOutcome::kDisconnected, OperationOutcome::kOutOfStep})
      EXPECT_GT(outcomes[o], 0) << "outcome " << static_cast<uint32_t>(o) << " never occurred";
  }
}

TEST_P(FaultSchedules, NoScheduleBreaksAPromise) {
  RunShard(GetParam(), ScheduleCount("QP_FAULT_SCHEDULES", 2000), false);
}

TEST_P(PacedFaultSchedules, NoScheduleBreaksAPromise) {
  RunShard(GetParam(), ScheduleCount("QP_PACED_SCHEDULES", 400), true);
}

INSTANTIATE_TEST_SUITE_P(Shards, FaultSchedules, ::testing::Range<uint32_t>(0, kShards));
INSTANTIATE_TEST_SUITE_P(Shards, PacedFaultSchedules, ::testing::Range<uint32_t>(0, kShards));

}  // namespace
