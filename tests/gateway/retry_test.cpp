// The waits of the retry loop: exponential backoff with full jitter, and Retry-After read as
// delta-seconds or an HTTP date against the given time.

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "core/time_format.hpp"
#include "gateway/retry.hpp"

namespace mibu {
namespace {

// The largest number every draw can give, or the smallest, or nothing at all.
class EdgeRandom final : public RandomSource {
 public:
  explicit EdgeRandom(int byte) : byte_(byte) {}
  bool fill(std::span<std::uint8_t> bytes) override {
    if (byte_ < 0) {
      return false;
    }
    for (auto& b : bytes) {
      b = static_cast<std::uint8_t>(byte_);
    }
    return true;
  }

 private:
  int byte_;
};

TEST(RetryWait, BackoffDoublesFromOneSecondUpToTwentyAndRetryAfterWinsWhenLonger) {
  EdgeRandom none(-1);  // a source that fails gives the bound itself
  const std::vector<std::int64_t> bounds = {1000, 2000, 4000, 8000, 16000, 20000, 20000};
  for (std::uint64_t retry = 0; retry < bounds.size(); ++retry) {
    EXPECT_EQ(retry_wait_ms(retry, std::nullopt, none), bounds[retry]) << retry;
  }
  EXPECT_EQ(retry_wait_ms(1'000'000, std::nullopt, none), 20000);
  EdgeRandom zero(0);
  EXPECT_EQ(retry_wait_ms(3, std::nullopt, zero), 0);
  EXPECT_EQ(retry_wait_ms(3, 2500, zero), 2500);
  EXPECT_EQ(retry_wait_ms(0, 500, none), 1000);
  // Full jitter: every draw within [0, bound].
  OsRandom os;
  for (int i = 0; i < 200; ++i) {
    std::int64_t wait = retry_wait_ms(2, std::nullopt, os);
    ASSERT_GE(wait, 0);
    ASSERT_LE(wait, 4000);
  }
}

TEST(RetryAfter, SecondsOrAnHttpDateAgainstTheGivenTime) {
  const std::int64_t now_ms = 1'700'000'000'250;
  struct Case {
    std::string value;
    std::optional<std::int64_t> wait_ms;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"7", 7000},
      {"0012", 12000},
      {format_http_date(1'700'000'010).value(), 9750},
      {format_http_date(1'699'999'000).value(), 0},  // already past
      {"99999999999999999999", 86'400'000},          // a day at most
      {format_http_date(1'800'000'000).value(), 86'400'000},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(retry_after_ms(c.value, now_ms), c.wait_ms) << c.value;
  }
}

}  // namespace
}  // namespace mibu
