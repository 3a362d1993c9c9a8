/*
 * Derives whole seconds from a millisecond clock, and hexadecimal text from a random source that
 * the caller passes in.
 */
#include "core/host.hpp"

#include <chrono>
#include <cstdlib>
#include <vector>

namespace mibu {

std::int64_t Clock::now_unix_seconds() const {
  std::int64_t ms = now_unix_ms();
  // Rounds toward minus infinity, where plain division would round toward zero: -1 ms gives -((1 +
  // 999) / 1000) = -1.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

std::int64_t SystemClock::now_unix_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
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
