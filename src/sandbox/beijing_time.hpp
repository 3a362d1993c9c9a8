#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mibu::sandbox {

// Times as the gateway shows them: Beijing time (UTC+8), written "YYYY-MM-DD HH:MM:SS".
std::string beijing_timestamp(std::int64_t unix_ms);
// "YYYYMMDD" of the Beijing date, used inside order numbers.
std::string beijing_compact_date(std::int64_t unix_ms);
// "YYYY-MM" of the Beijing date: monthly credit is counted per calendar month.
std::string beijing_month(std::int64_t unix_ms);

// The first millisecond of a Beijing date given as "YYYY-MM-DD"; absent for any other text or an
// impossible date.
std::optional<std::int64_t> parse_beijing_date(std::string_view text);
// "YYYY-MM-DD HH:MM:SS" or "YYYY-MM-DD" (midnight) in Beijing time.
std::optional<std::int64_t> parse_beijing_date_time(std::string_view text);

constexpr std::int64_t kMillisPerDay = 86'400'000;

}  // namespace mibu::sandbox
