// The local calendar time of a moment, for time stamps in the log and in records.
#pragma once

#include <ctime>
#include <string>

// The broken-down local time of t (thread-safe, unlike std::localtime).
std::tm LocalTime(std::time_t t);

// The broken-down UTC time of t (thread-safe, unlike std::gmtime).
std::tm UtcTime(std::time_t t);

// t as local time in the log's form "%Y-%m-%d %H:%M:%S".
std::string LocalTimeStamp(std::time_t t);
// t in UTC, ISO 8601 with its offset: "2024-01-02T03:04:05+00:00".
std::string UtcIsoTime(std::time_t t);
