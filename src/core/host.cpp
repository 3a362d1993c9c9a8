/*
 * Supplies time, interruptible waiting and random values. The random helpers draw from the source
 * the caller passes in and hand its failure back instead of a weaker value.
 */
#include "core/host.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include "core/interrupt.hpp"

namespace mibu {

std::int64_t Clock::now_unix_seconds() const {
  std::int64_t ms = now_unix_ms();
  // Rounds down before 1970 too, where plain division would round towards zero: -1 ms gives -1 and
  // -1000 ms also gives -1.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

std::int64_t SystemClock::now_unix_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool SystemSleeper::sleep_ms(std::int64_t ms) {
  // Short slices, so that Ctrl+C or SIGTERM during a long wait ends the command within a moment.
  constexpr std::int64_t kSliceMs = 50;
  // The steady clock keeps the wait's length unaffected by changes to the system time; a negative
  // wait counts as zero.
  auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(ms, 0));
  // The interrupt is checked before the time left, so a pending one returns false even for a zero
  // wait.
  while (!interrupt_requested()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, kSliceMs)));
  }
  return false;
}

Sleeper& system_sleeper() {
  static SystemSleeper sleeper;
  return sleeper;
}

std::optional<std::uint64_t> random_up_to(RandomSource& random, std::uint64_t bound) {
  std::array<std::uint8_t, 8> bytes{};
  if (!random.fill(bytes)) {
    return std::nullopt;
  }
  std::uint64_t drawn = 0;
  for (std::uint8_t b : bytes) {
    // The bound is inclusive, hence bound + 1 below; for the largest bound that sum would wrap to
    // 0 and divide by zero, so the drawn value is returned as it is.
    drawn = (drawn << 8) | b;
  }
  // The modulo bias is below 2^-40 for the bounds the program uses (milliseconds of a wait).
  return bound == std::numeric_limits<std::uint64_t>::max() ? drawn : drawn % (bound + 1);
}

Result<std::string> random_hex(RandomSource& random, std::size_t bytes) {
  std::vector<std::uint8_t> buffer(bytes);
  if (!random.fill(buffer)) {
    return CliError::invalid("random_unavailable",
                             "无法从操作系统安全随机源读取随机数，本次未发送任何请求");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes * 2);
  for (std::uint8_t b : buffer) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0F];
  }
  return hex;
}

}  // namespace mibu
