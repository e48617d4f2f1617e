// The dashboard's figures, from the ledger's records of the last hours: chips per hour,
// the yields by job, lot, station and programmer (ledger/production_report.h), the codes
// left in each job's range space, the last failures and the chips of each ten minutes.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "ledger/ledger.h"
#include "ledger/rolling_range.h"

// A job that hands out rolling codes: a range of count codes of its step per chip, from
// its start on (policy auto: the next free range at or above it; fixed: that range only).
struct JobRange {
  std::string job;
  RollingRange range;  // count set
  bool autoStart = false;
};

// The job file's rolling-code range; nullopt for a job without rolling codes or count.
std::optional<JobRange> JobRangeOf(const std::string& jobName, const std::string& jobFileText);

struct SummaryInput {
  std::vector<StoredRecord> records;  // from windowStart on, oldest first
  std::vector<TakenRange> ranges;     // every range of the ledger
  std::vector<JobRange> jobs;
  std::time_t now = 0;
  int hours = 8;
};

// The first second of the window: hours before now.
std::time_t SummaryWindowStart(std::time_t now, int hours);
// A time as the records keep it: "YYYY-MM-DDTHH:MM:SS+00:00".
std::string UtcTimeText(std::time_t time);

std::string SummaryJson(const SummaryInput& input);
