#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "core/host.hpp"
#include "sandbox/settings.hpp"

namespace mibu::sandbox {

// Decides, for each request as it arrives, which injected fault it gets. Requests are numbered
// from 1 in arrival order, all of them (login and refused requests included). A request chosen
// for several faults gets only the first of: 429 (rate), 500 (fail-every), dropped connection
// (drop-every).
class FaultInjector {
 public:
  FaultInjector(const SandboxSettings& settings, const Clock& clock);

  struct Decision {
    std::uint64_t sequence = 0;
    std::optional<std::int64_t> retry_after_seconds;  // answer 429
    bool fail = false;                                // answer 500, do nothing
    bool drop = false;  // do the work, then close the connection without answering
  };

  Decision admit();

  // Numbers a request that the HTTP layer refused before it could be admitted (malformed, too
  // large, too slow to arrive): it counts like any other request but gets no fault.
  std::uint64_t number_refused();

 private:
  const SandboxSettings& settings_;
  const Clock& clock_;
  std::mutex mutex_;
  std::uint64_t sequence_ = 0;
  std::deque<std::int64_t> recent_ms_;  // arrival times of admitted requests in the last second
};

}  // namespace mibu::sandbox
