#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mibu {

struct CivilTime {
  std::int64_t year;
  int month, day, hour, minute, second;
};

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's days_from_civil); the month
// 1 to 12, the day as given (no check).
std::int64_t days_from_civil(std::int64_t year, int month, int day);

// Splits seconds since the Unix epoch, shifted by a non-negative offset, into calendar fields;
// absent outside the years 1 to 9999.
std::optional<CivilTime> civil_time(std::int64_t unix_seconds, std::int64_t offset_seconds);

// The instant in China Standard Time (UTC+8, no daylight saving) as
// "YYYY-MM-DD HH:MM:SS +08:00"; outside the years 1 to 9999 the seconds as a decimal number.
std::string format_beijing_time(std::int64_t unix_seconds);

// The UTC instant as the 14 digits YYYYMMDDHHMMSS (years 1 to 9999; absent otherwise).
std::optional<std::string> format_utc_compact(std::int64_t unix_seconds);

// The UTC instant as an HTTP date (IMF-fixdate, "Sun, 06 Nov 1994 08:49:37 GMT"), as in
// Retry-After; absent outside the years 1 to 9999.
std::optional<std::string> format_http_date(std::int64_t unix_seconds);

// An HTTP date back to Unix seconds: the IMF-fixdate form, and the two obsolete forms a server
// may still send (RFC 850, "Sunday, 06-Nov-94 08:49:37 GMT", and asctime, "Sun Nov  6 08:49:37
// 1994"); absent for anything else.
std::optional<std::int64_t> parse_http_date(std::string_view text);

}  // namespace mibu
