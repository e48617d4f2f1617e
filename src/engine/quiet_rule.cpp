#include "engine/quiet_rule.h"

#include <algorithm>

void QuietRule::Forget() {
  slowest_ = 0;
  answers_ = 0;
  seeded_ = false;
}

void QuietRule::Seed(int64_t slowestAnswerMicros) {
  if (slowestAnswerMicros <= 0) return;
  slowest_ = std::max(slowest_, std::min(slowestAnswerMicros, AnswerTimeoutMicros()));
  seeded_ = true;
}

void QuietRule::NoteAnswer(int64_t micros) {
  if (micros < 0) return;
  slowest_ = std::max(slowest_, std::min(micros, AnswerTimeoutMicros()));
  ++answers_;
}

int64_t QuietRule::AnswerTimeoutMicros() const {
  return (static_cast<int64_t>(timing_.waitLimitPolls) + 1) * timing_.pollMicros;
}

int64_t QuietRule::QuietWindowMicros() const {
  int64_t basis = slowest_;
  if (!seeded_ && answers_ <= 1) basis = std::max(basis, timing_.unknownAnswerMicros);
  const int64_t upper = std::max(timing_.tailMinMicros, AnswerTimeoutMicros());
  return std::clamp<int64_t>(timing_.tailFactor * basis, timing_.tailMinMicros, upper);
}

int64_t QuietRule::SettleMicros() const {
  const int64_t known = (seeded_ || answers_ > 0) ? timing_.tailFactor * slowest_ : 0;
  return std::min(std::max(timing_.settleMicros, known),
                  std::max(timing_.settleMicros, AnswerTimeoutMicros()));
}
