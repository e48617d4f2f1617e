// How long the line must stay quiet before the worker takes an answer for its request's
// own, and before a first request when an earlier request may still be answered. Answers
// carry no request number, so a quiet line is the only proof; how long "quiet" has to be
// follows what the worker has timed of this programmer's own answers. This is the one
// place that decides it.
#pragma once

#include <cstdint>

#include "core/timing.h"

class QuietRule {
 public:
  explicit QuietRule(const Timing& timing) : timing_(timing) {}

  // Another programmer: nothing is known of its answers.
  void Forget();
  // The slowest answer an earlier program timed on this programmer (0: none).
  void Seed(int64_t slowestAnswerMicros);
  // One answer, from its request going out to its arrival.
  void NoteAnswer(int64_t micros);

  // The slowest answer known (timed here or seeded); 0 when none.
  int64_t SlowestAnswerMicros() const { return slowest_; }

  // Behind the last answer of an operation: tailFactor times the slowest answer known,
  // at least tailMinMicros, at most the answer time-out (no shift can be longer: a later
  // answer would have ended the wait as a time-out). While the answer being judged is the
  // only one ever timed on this programmer (a first value read), its own time proves
  // nothing (it may be the stray): unknownAnswerMicros stands in for the programmer's.
  int64_t QuietWindowMicros() const;

  // Before a first request when the line may not be clean (an earlier program timed out
  // or was killed, a time-out, strays): settleMicros, or the quiet window of a programmer
  // known to be slower, at most the answer time-out.
  int64_t SettleMicros() const;

  // How long the worker waits for an answer before it gives up on it.
  int64_t AnswerTimeoutMicros() const;

 private:
  Timing timing_;
  int64_t slowest_ = 0;
  uint32_t answers_ = 0;
  bool seeded_ = false;
};
