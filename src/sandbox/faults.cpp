/*
 * Numbers requests and picks the fault for each, using a sliding window for the rate limit and the
 * running number for the others. One mutex guards both, so concurrent requests get distinct
 * numbers.
 */
#include "sandbox/faults.hpp"

namespace mibu::sandbox {

namespace {

constexpr std::int64_t kWindowMs = 1000;

}  // namespace

FaultInjector::FaultInjector(const SandboxSettings& settings, const Clock& clock)
    : settings_(settings), clock_(clock) {}

FaultInjector::Decision FaultInjector::admit() {
  std::lock_guard lock(mutex_);
  Decision decision;
  decision.sequence = ++sequence_;
  if (settings_.rate_limit > 0) {
    std::int64_t now = clock_.now_unix_ms();
    while (!recent_ms_.empty() && recent_ms_.front() <= now - kWindowMs) {
      recent_ms_.pop_front();
    }
    if (recent_ms_.size() >= settings_.rate_limit) {
      // Whole seconds until the oldest admitted request leaves the window; at least one.
      std::int64_t wait_ms = recent_ms_.front() + kWindowMs - now;
      // Rounds up: a wait of 1 to 1000 ms gives one second. The refused request keeps its number
      // but takes no place in the window.
      decision.retry_after_seconds = std::max<std::int64_t>(1, (wait_ms + 999) / 1000);
      return decision;
    }
    recent_ms_.push_back(now);
  }
  // With fail_every 3 and drop_every 2, request 6 fails and is not dropped.
  if (settings_.fail_every > 0 && decision.sequence % settings_.fail_every == 0) {
    decision.fail = true;
  } else if (settings_.drop_every > 0 && decision.sequence % settings_.drop_every == 0) {
    decision.drop = true;
  }
  return decision;
}

std::uint64_t FaultInjector::number_refused() {
  std::lock_guard lock(mutex_);
  return ++sequence_;
}

}  // namespace mibu::sandbox
