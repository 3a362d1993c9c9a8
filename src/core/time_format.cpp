/*
 * Converts between Unix seconds and calendar dates, and writes and reads dates as text. The
 * formatters go through civil_time, which gives nothing outside the years 1 to 9999, so each
 * settles that case before it prints. parse_http_date goes the other way: it picks one of three
 * layouts by where the first comma or space stands, reads the fields in order with a cursor, and
 * turns them into seconds through days_from_civil. Calls share nothing but constant tables.
 */
#include "core/time_format.hpp"

#include <array>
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
  // Counts from 0000-03-01 instead, 719468 days before 1970-01-01: in years that start in March
  // the leap day comes last and shifts no other month.
  days += 719468;
  // An era is 400 years, or 146097 days. Subtracting 146096 first makes the division round down
  // for negative days, so doe stays within 0 to 146096.
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  auto doe = static_cast<std::int64_t>(days - era * 146097);
  // Takes out the leap days to find the year of the era, 0 to 399. For 1970-01-01, doe is 135080,
  // yoe is 369 and doy, counted from 1 March, is 306.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March, and (153 * mp + 2) / 5 is the number of days before month mp. A
  // doy of 306 gives mp 10, January, and day 1.
  std::int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, so the 1969 of the example becomes
  // 1970 here.
  if (m <= 2) {
    ++y;
  }
}

// Sunday has to stay at index 0: the weekday sum in format_http_date counts from it.
constexpr std::array<std::string_view, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads the fields of an HTTP date in one of its three forms, after the weekday.
class DateReader {
 public:
  explicit DateReader(std::string_view text) : text_(text) {}

  // Moves the cursor only on a match, so month() can try one name after another from the same
  // place.
  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) {
      return false;
    }
    pos_ += word.size();
    return true;
  }
  // Exactly `digits` decimal digits ("  6" of asctime: a space counts as a leading zero).
  std::optional<int> number(std::size_t digits, bool space_padded = false) {
    if (pos_ + digits > text_.size()) {
      return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      char c = text_[pos_ + i];
      // The last place must be a digit, so " 6" reads as 6 while two spaces fail.
      if (space_padded && c == ' ' && i + 1 < digits) {
        continue;
      }
      if (c < '0' || c > '9') {
        return std::nullopt;
      }
      value = value * 10 + (c - '0');
    }
    pos_ += digits;
    return value;
  }
  std::optional<int> month() {
    for (std::size_t i = 0; i < kMonths.size(); ++i) {
      if (literal(kMonths[i])) {
        return static_cast<int>(i) + 1;
      }
    }
    return std::nullopt;
  }
  // HH:MM:SS
  bool clock(int& hour, int& minute, int& second) {
    auto h = number(2);
    if (!h || !literal(":")) {
      return false;
    }
    auto m = number(2);
    if (!m || !literal(":")) {
      return false;
    }
    auto s = number(2);
    if (!s) {
      return false;
    }
    // Written only once all three fields were read; their ranges are left to parse_http_date.
    hour = *h;
    minute = *m;
    second = *s;
    return true;
  }
  bool at_end() const { return pos_ == text_.size(); }
  // pos must not exceed the length of the text, or substr in literal() would throw. One past a
  // character that was found, as parse_http_date passes, is at most that length.
  void skip_to(std::size_t pos) { pos_ = pos; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

// The inverse of civil_from_days, with the same March-based years: 1970-01-01 becomes year 1969,
// era 4, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 is 0.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
  y -= m <= 2 ? 1 : 0;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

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
  // Division truncates toward zero, so times before 1970 need a borrow: -1 gives day 0 and rem -1,
  // which become day -1 and 86399, or 1969-12-31 23:59:59.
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
  // The type behind std::int64_t differs between platforms; the cast makes the year match %lld.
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

std::optional<std::string> format_http_date(std::int64_t unix_seconds) {
  auto t = civil_time(unix_seconds, 0);
  if (!t) {
    return std::nullopt;
  }
  std::int64_t days = days_from_civil(t->year, t->month, t->day);
  // 1970-01-01 was a Thursday.
  auto weekday = static_cast<std::size_t>(((days % 7) + 11) % 7);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04lld %02d:%02d:%02d GMT",
                std::string(kWeekdays[weekday]).c_str(), t->day,
                std::string(kMonths[static_cast<std::size_t>(t->month - 1)]).c_str(),
                static_cast<long long>(t->year), t->hour, t->minute, t->second);
  return std::string(buf);
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
  // The weekday is not checked against the date: a server that gets it wrong still means the
  // date.
  std::size_t comma = text.find(',');
  std::size_t space = text.find(' ');
  DateReader reader(text);
  std::optional<int> year, month, day;
  int hour = 0, minute = 0, second = 0;
  // A comma at index 3 ends a three-character weekday, and one elsewhere selects the long form.
  // The name itself is skipped, not compared.
  if (comma != std::string_view::npos && comma == 3) {
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
    reader.skip_to(comma + 1);
    // The reads run left to right and || stops at the first failure, so each one starts where the
    // one before it ended.
    if (!reader.literal(" ") || !(day = reader.number(2)) || !reader.literal(" ") ||
        !(month = reader.month()) || !reader.literal(" ") || !(year = reader.number(4)) ||
        !reader.literal(" ") || !reader.clock(hour, minute, second) || !reader.literal(" GMT")) {
      return std::nullopt;
    }
  } else if (comma != std::string_view::npos) {
    // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year is read as within 50 years
    // of 2000, which is all a wait needs.
    reader.skip_to(comma + 1);
    std::optional<int> yy;
    if (!reader.literal(" ") || !(day = reader.number(2)) || !reader.literal("-") ||
        !(month = reader.month()) || !reader.literal("-") || !(yy = reader.number(2)) ||
        !reader.literal(" ") || !reader.clock(hour, minute, second) || !reader.literal(" GMT")) {
      return std::nullopt;
    }
    // 94 gives 1994, 49 gives 2049 and 50 gives 1950.
    year = *yy < 50 ? 2000 + *yy : 1900 + *yy;
  } else if (space == 3) {
    // asctime: "Sun Nov  6 08:49:37 1994"
    reader.skip_to(space + 1);
    if (!(month = reader.month()) || !reader.literal(" ") || !(day = reader.number(2, true)) ||
        !reader.literal(" ") || !reader.clock(hour, minute, second) || !reader.literal(" ") ||
        !(year = reader.number(4))) {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  // Text left over after the date is refused. Second 60 is let through for a leap second and comes
  // out as the first second of the next minute.
  if (!reader.at_end() || *day < 1 || *day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  // "Sun, 06 Nov 1994 08:49:37 GMT" is 9075 days and 31777 seconds, 784111777 in all.
  return days_from_civil(*year, *month, *day) * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

}  // namespace mibu
