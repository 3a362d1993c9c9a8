#include "gateway/retry.hpp"

#include <algorithm>

#include "core/time_format.hpp"

namespace mibu {

namespace {

constexpr std::int64_t kBackoffBaseMs = 1'000;
constexpr std::int64_t kBackoffCapMs = 20'000;
// A Retry-After beyond a day is read as a day: the cap keeps every sum below from overflowing,
// and --retry-max-time or the count of retries decides whether it is waited for at all.
constexpr std::int64_t kLongestRetryAfterMs = 86'400'000;

}  // namespace

void RetryGate::hold_until(std::int64_t unix_ms) {
  std::lock_guard lock(mutex_);
  not_before_ms_ = std::max(not_before_ms_, unix_ms);
}

std::int64_t RetryGate::not_before_ms() const {
  std::lock_guard lock(mutex_);
  return not_before_ms_;
}

std::int64_t retry_wait_ms(std::uint64_t retry, std::optional<std::int64_t> retry_after_ms,
                           RandomSource& random) {
  std::int64_t bound = kBackoffCapMs;
  if (retry < 5) {  // 2^5 s is past the cap already
    bound = std::min(kBackoffCapMs, kBackoffBaseMs << retry);
  }
  std::int64_t backoff = bound;
  if (auto drawn = random_up_to(random, static_cast<std::uint64_t>(bound))) {
    backoff = static_cast<std::int64_t>(*drawn);
  }
  return std::max(backoff, retry_after_ms.value_or(0));
}

std::optional<std::int64_t> retry_after_ms(std::string_view value, std::int64_t now_ms) {
  if (value.empty()) {
    return std::nullopt;
  }
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::int64_t seconds = 0;
    for (char c : value) {
      seconds = seconds * 10 + (c - '0');
      if (seconds * 1000 > kLongestRetryAfterMs) {
        return kLongestRetryAfterMs;
      }
    }
    return seconds * 1000;
  }
  std::optional<std::int64_t> at = parse_http_date(value);
  if (!at) {
    return std::nullopt;
  }
  if (*at > (now_ms + kLongestRetryAfterMs) / 1000) {
    return kLongestRetryAfterMs;
  }
  return std::max<std::int64_t>(0, *at * 1000 - now_ms);
}

}  // namespace mibu
