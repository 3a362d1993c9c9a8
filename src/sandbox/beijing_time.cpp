/*
 * Converts between Unix milliseconds and Beijing wall-clock text with a fixed eight-hour offset.
 * The formatters share one conversion to civil fields and differ only in their pattern. The
 * parsers check the text's shape, then its digits, then the calendar ranges, and return nullopt as
 * soon as a stage fails; the date-time parser builds on the date parser.
 */
#include "sandbox/beijing_time.hpp"

#include <cstdio>

#include "core/time_format.hpp"

namespace mibu::sandbox {

namespace {

constexpr std::int64_t kOffsetSeconds = 8 * 3600;

CivilTime beijing(std::int64_t unix_ms) {
  // Rounds down, because plain division would truncate toward zero: -1 ms gives -((1 + 999) /
  // 1000) = -1, the last second before the epoch, not second 0.
  std::int64_t seconds = unix_ms >= 0 ? unix_ms / 1000 : -((-unix_ms + 999) / 1000);
  // The sandbox only handles present-day instants, which always convert.
  return civil_time(seconds, kOffsetSeconds).value_or(CivilTime{1970, 1, 1, 0, 0, 0});
}

bool leap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int days_in_month(std::int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month indexes the table, so callers must have checked that it is 1 to 12.
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `width` ASCII digits at `pos`.
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t width) {
  if (pos + width > text.size()) {
    return std::nullopt;
  }
  int value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return std::nullopt;
    }
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

}  // namespace

std::string beijing_timestamp(std::int64_t unix_ms) {
  CivilTime t = beijing(unix_ms);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d", static_cast<long long>(t.year),
                t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

std::string beijing_compact_date(std::int64_t unix_ms) {
  CivilTime t = beijing(unix_ms);
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04lld%02d%02d", static_cast<long long>(t.year), t.month, t.day);
  return buf;
}

std::string beijing_month(std::int64_t unix_ms) {
  CivilTime t = beijing(unix_ms);
  char buf[24];
  std::snprintf(buf, sizeof buf, "%04lld-%02d", static_cast<long long>(t.year), t.month);
  return buf;
}

std::optional<std::int64_t> parse_beijing_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
    return std::nullopt;
  }
  auto y = digits(text, 0, 4);
  auto m = digits(text, 5, 2);
  auto d = digits(text, 8, 2);
  // The order matters: the values are dereferenced only after the null tests, and days_in_month
  // runs only once the month is known to be in range.
  if (!y || !m || !d || *y < 1970 || *m < 1 || *m > 12 || *d < 1 || *d > days_in_month(*y, *m)) {
    return std::nullopt;
  }
  // Beijing midnight falls at 16:00 UTC the day before, so the offset is subtracted: 1970-01-01
  // gives -28800000.
  return days_from_civil(*y, *m, *d) * kMillisPerDay - kOffsetSeconds * 1000;
}

std::optional<std::int64_t> parse_beijing_date_time(std::string_view text) {
  if (text.size() == 10) {
    return parse_beijing_date(text);
  }
  if (text.size() != 19 || text[10] != ' ' || text[13] != ':' || text[16] != ':') {
    return std::nullopt;
  }
  auto day = parse_beijing_date(text.substr(0, 10));
  auto h = digits(text, 11, 2);
  auto min = digits(text, 14, 2);
  auto s = digits(text, 17, 2);
  // 24:00:00 and a leap second (:60) are refused.
  if (!day || !h || !min || !s || *h > 23 || *min > 59 || *s > 59) {
    return std::nullopt;
  }
  return *day + ((*h * 60 + *min) * 60 + *s) * 1000LL;
}

}  // namespace mibu::sandbox
