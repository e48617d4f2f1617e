/*
 * Uses the reentrant POSIX conversions, which fill a local tm instead of shared storage.
 */
#include <ctime>

#include "core/local_time.h"

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

std::tm UtcTime(std::time_t t) {
  std::tm utc{};
  gmtime_r(&t, &utc);
  return utc;
}
