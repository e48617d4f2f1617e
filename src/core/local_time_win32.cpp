#include <ctime>

#include "core/local_time.h"

std::tm LocalTime(std::time_t t) {
  std::tm local{};
  // The C runtime's reentrant form; it takes the time zone from the system's settings.
  localtime_s(&local, &t);
  return local;
}

std::tm UtcTime(std::time_t t) {
  std::tm utc{};
  gmtime_s(&utc, &t);
  return utc;
}
