/*
 * Turns Unix seconds into calendar fields and prints them in two fixed layouts. Both formatters go
 * through civil_time, which applies the offset, checks the range and splits off the time of day
 * before integer arithmetic finds the date. They differ on out-of-range input: one falls back to
 * the bare number, the other returns nothing.
 */
#include "core/time_format.hpp"

#include <cstdio>
#include <limits>

namespace mibu {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// 0001-01-01T00:00:00 and 9999-12-31T23:59:59 as Unix seconds.
constexpr std::int64_t kMinSeconds = -62135596800;
constexpr std::int64_t kMaxSeconds = 253402300799;

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
void civil_from_days(std::int64_t days, std::int64_t& y, int& m, int& d) {
  // Moves day 0 to 0000-03-01. With years starting in March, the leap day comes last and does not
  // disturb the month arithmetic.
  days += 719468;
  // An era is 400 years, or 146097 days. Subtracting 146096 from negative values makes the
  // truncating division round down, keeping doe in 0 to 146096.
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  auto doe = static_cast<std::int64_t>(days - era * 146097);
  // For 1970-01-01, the shifted day 719468 gives era 4, doe 135080 and yoe 369, so y is 1969. Then
  // doy is 306 and mp is 10, which yields d = 1 and m = 1, and the January correction below raises
  // y to 1970.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  if (m <= 2) {
    ++y;
  }
}

}  // namespace

std::optional<CivilTime> civil_time(std::int64_t unix_seconds, std::int64_t offset_seconds) {
  // Offsets are small and positive; only the upper end can overflow.
  if (unix_seconds > std::numeric_limits<std::int64_t>::max() - offset_seconds) {
    return std::nullopt;
  }
  std::int64_t local = unix_seconds + offset_seconds;
  if (local < kMinSeconds || local > kMaxSeconds) {
    return std::nullopt;
  }
  std::int64_t days = local / kSecondsPerDay;
  std::int64_t rem = local % kSecondsPerDay;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 gives day 0 and
  // remainder -1, corrected to day -1 and 86399, which is 1969-12-31 23:59:59.
  if (rem < 0) {
    rem += kSecondsPerDay;
    --days;
  }
  CivilTime t{};
  civil_from_days(days, t.year, t.month, t.day);
  t.hour = static_cast<int>(rem / 3600);
  t.minute = static_cast<int>(rem % 3600 / 60);
  t.second = static_cast<int>(rem % 60);
  return t;
}

std::string format_beijing_time(std::int64_t unix_seconds) {
  auto t = civil_time(unix_seconds, 8 * 3600);
  if (!t) {
    return std::to_string(unix_seconds);
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d +08:00",
                static_cast<long long>(t->year), t->month, t->day, t->hour, t->minute, t->second);
  return buf;
}

std::optional<std::string> format_utc_compact(std::int64_t unix_seconds) {
  auto t = civil_time(unix_seconds, 0);
  if (!t) {
    return std::nullopt;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld%02d%02d%02d%02d%02d", static_cast<long long>(t->year),
                t->month, t->day, t->hour, t->minute, t->second);
  return std::string(buf);
}

}  // namespace mibu
