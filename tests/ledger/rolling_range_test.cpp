// The range checks every front-end relies on, from the cases production met: a step of 0,
// a range without a count, a range that wraps past FFFFFFFF.
#include <gtest/gtest.h>

#include "ledger/rolling_range.h"

TEST(RollingRange, ProblemsOfARange) {
  struct Case {
    uint32_t start;
    std::optional<uint32_t> count;
    uint32_t step;
    RangeProblem expected;
  } cases[] = {
      {0x12345678, 1000, 1, RangeProblem::kNone},
      {0x12345678, 1000, 0, RangeProblem::kZeroStep},        // every chip the same code
      {0x12345678, std::nullopt, 1, RangeProblem::kNoCount},  // a range without an end
      {0x12345678, 0, 1, RangeProblem::kZeroCount},
      {0xFFFFFFF0, 500, 0x10, RangeProblem::kWraps},         // wraps after the first chip
      {0xFFFFFFF0, 1, 0x10, RangeProblem::kNone},            // one chip: FFFFFFF0 only
      {0xFFFFFFFF, 1, 1, RangeProblem::kNone},               // the last code itself
      {0xFFFFFFFE, 2, 1, RangeProblem::kNone},               // ... FFFFFFFF
      {0xFFFFFFFE, 3, 1, RangeProblem::kWraps},              // ... 00000000
      {0, 0xFFFFFFFF, 1, RangeProblem::kNone},
      {2, 0xFFFFFFFF, 1, RangeProblem::kWraps},
      {0, 0x80000000, 2, RangeProblem::kNone},               // last code FFFFFFFE
      {0, 0x80000001, 2, RangeProblem::kWraps},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.start << " count "
                                    << (c.count ? std::to_string(*c.count) : "none") << " step "
                                    << c.step);
    EXPECT_EQ(CheckRollingRange({c.start, c.count, c.step}), c.expected);
  }
}

TEST(RollingRange, CodesHeldByARange) {
  // [start, start + count*step): 100 codes of step 1 from 1000 end before 1064 (hex).
  CodeInterval a = IntervalOf({0x1000, 0x64, 1});
  EXPECT_EQ(a.lo, 0x1000u);
  EXPECT_EQ(a.hi, 0x1064u);
  EXPECT_FALSE(a.Overlaps(IntervalOf({0x1064, 1, 1})));  // adjacent, not sharing
  EXPECT_TRUE(a.Overlaps(IntervalOf({0x1063, 1, 1})));
  EXPECT_FALSE(a.Overlaps(IntervalOf({0x0FFF, 1, 1})));
  // The end of the top range is 2^32, past every code.
  EXPECT_EQ(IntervalOf({0xFFFFFFF0, 1, 0x10}).hi, uint64_t{1} << 32);
  // Ranges taken anyway with their problem: one code for step 0, the top of the code space
  // for a range without an end.
  EXPECT_EQ(IntervalOf({5, 1000, 0}).hi, 6u);
  EXPECT_EQ(IntervalOf({5, std::nullopt, 1}).hi, uint64_t{1} << 32);
  EXPECT_EQ(IntervalOf({0xFFFFFFF0, 500, 0x10}).hi, uint64_t{1} << 32);
}

TEST(RollingRange, LowestFreeStartFindsTheFirstGapThatHoldsTheRange) {
  const CodeInterval taken[] = {{0, 100}, {150, 200}, {200, 260}, {300, 1000}};
  auto free = [&](uint32_t count, uint32_t step, uint64_t floor) {
    return LowestFreeStart({0, count, step}, floor, taken, 4);
  };
  EXPECT_EQ(free(50, 1, 0), 100u);   // exactly fills [100, 150)
  EXPECT_EQ(free(51, 1, 0), 1000u);  // [100,150) holds 50, [260,300) 40
  EXPECT_EQ(free(40, 1, 120), 260u); // floor inside the first gap leaves 30 there
  EXPECT_EQ(free(50, 2, 0), 1000u);  // width 100
  EXPECT_EQ(free(10, 5, 0), 100u);   // width 50
  EXPECT_EQ(free(1, 1, 5000), 5000u);
  // The top of the code space: the last code must stay at or below FFFFFFFF.
  const CodeInterval high[] = {{0, 0xFFFFFF00}};
  EXPECT_EQ(LowestFreeStart({0, 0x100, 1}, 0, high, 1), 0xFFFFFF00u);
  EXPECT_EQ(LowestFreeStart({0, 0x101, 1}, 0, high, 1), std::nullopt);
  EXPECT_EQ(LowestFreeStart({0, 2, 0xFF}, 0, high, 1), 0xFFFFFF00u);  // codes ..00 and ..FF
}
