#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/host.hpp"

namespace mibu {

// "No request starts before time T", shared by every context of one run: a 429 that one of
// several workers gets slows them all, not only the one that got it. Thread-safe.
class RetryGate {
 public:
  // No request before `unix_ms` (a later time already set stays).
  void hold_until(std::int64_t unix_ms);
  // The time before which no request starts (Unix milliseconds; 0 when never held).
  std::int64_t not_before_ms() const;

 private:
  mutable std::mutex mutex_;
  std::int64_t not_before_ms_ = 0;
};

// How call_gateway repeats an attempt that failed in passing (--retry, --retry-max-time).
struct RetryPolicy {
  // How many times a transient failure is tried again; 0 sends every request once, as without
  // the option.
  std::uint64_t retries = 0;
  // No wait that would end past this much time since the first attempt; absent: no cap.
  std::optional<std::int64_t> max_time_ms;
  // Shared with the other contexts of the run; null: none.
  std::shared_ptr<RetryGate> gate;
};

// Exponential backoff with full jitter: before retry number `retry` (0 for the first), a wait
// drawn from [0, min(20 s, 1 s * 2^retry)], or the Retry-After the gateway sent when that is
// longer. A random source that cannot deliver gives the bound itself.
std::int64_t retry_wait_ms(std::uint64_t retry, std::optional<std::int64_t> retry_after_ms,
                           RandomSource& random);

// A Retry-After value as the milliseconds to wait from `now_ms`: delta-seconds, or an HTTP date
// (a date already past waits 0); absent for anything else.
std::optional<std::int64_t> retry_after_ms(std::string_view value, std::int64_t now_ms);

}  // namespace mibu
