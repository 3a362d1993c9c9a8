#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace mibu {

struct CivilTime {
  std::int64_t year;
  int month, day, hour, minute, second;
};

// Splits seconds since the Unix epoch, shifted by a non-negative offset, into calendar fields;
// absent outside the years 1 to 9999.
std::optional<CivilTime> civil_time(std::int64_t unix_seconds, std::int64_t offset_seconds);

// The instant in China Standard Time (UTC+8, no daylight saving) as
// "YYYY-MM-DD HH:MM:SS +08:00"; outside the years 1 to 9999 the seconds as a decimal number.
std::string format_beijing_time(std::int64_t unix_seconds);

// The UTC instant as the 14 digits YYYYMMDDHHMMSS (years 1 to 9999; absent otherwise).
std::optional<std::string> format_utc_compact(std::int64_t unix_seconds);

}  // namespace mibu
