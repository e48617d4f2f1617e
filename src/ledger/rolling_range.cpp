#include "ledger/rolling_range.h"

#include <algorithm>

RangeProblem CheckRollingRange(const RollingRange& r) {
  if (!r.count) return RangeProblem::kNoCount;
  if (*r.count == 0) return RangeProblem::kZeroCount;
  if (r.step == 0) return RangeProblem::kZeroStep;
  const uint64_t last = uint64_t{r.start} + uint64_t{*r.count - 1} * r.step;
  if (last >= kCodeSpaceEnd) return RangeProblem::kWraps;
  return RangeProblem::kNone;
}

CodeInterval IntervalOf(const RollingRange& r) {
  const uint64_t lo = r.start;
  if (r.step == 0) return {lo, lo + 1};
  if (!r.count || *r.count == 0) return {lo, kCodeSpaceEnd};
  return {lo, std::min(lo + uint64_t{*r.count} * r.step, kCodeSpaceEnd)};
}

std::optional<uint32_t> LowestFreeStart(const RollingRange& shape, uint64_t floor,
                                        const CodeInterval* taken, size_t takenCount) {
  const uint64_t width = uint64_t{*shape.count} * shape.step;
  const uint64_t lastOffset = width - shape.step;
  uint64_t candidate = floor;
  for (size_t i = 0; i < takenCount; ++i) {
    if (candidate + lastOffset >= kCodeSpaceEnd) return std::nullopt;
    const CodeInterval& t = taken[i];
    if (t.hi <= candidate) continue;
    if (t.lo >= candidate + width) break;  // the gap before t holds the range
    candidate = t.hi;
  }
  if (candidate + lastOffset >= kCodeSpaceEnd) return std::nullopt;
  return static_cast<uint32_t>(candidate);
}
