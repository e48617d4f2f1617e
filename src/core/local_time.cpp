/*
 * Turns a moment into second-precise text through LocalTime or UtcTime; both formats fit their
 * stack buffers.
 */
#include "core/local_time.h"

std::string LocalTimeStamp(std::time_t t) {
  const std::tm local = LocalTime(t);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

std::string UtcIsoTime(std::time_t t) {
  const std::tm utc = UtcTime(t);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
  return buf;
}
