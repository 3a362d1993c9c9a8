#include "core/host.hpp"

#include <chrono>
#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include <bcrypt.h>
#include <windows.h>
#else
#include <sys/random.h>
#include <cerrno>
#endif

namespace mibu {

std::int64_t Clock::now_unix_seconds() const {
  std::int64_t ms = now_unix_ms();
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

std::int64_t SystemClock::now_unix_ms() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

bool OsRandom::fill(std::span<std::uint8_t> bytes) {
#ifdef _WIN32
  return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG));
#else
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + done, bytes.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
#endif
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

std::optional<std::string> process_env(std::string_view name) {
#ifdef _WIN32
  // The environment is UTF-16 on Windows; the program works in UTF-8.
  std::wstring wide_name(name.begin(), name.end());
  const wchar_t* wide = _wgetenv(wide_name.c_str());
  if (wide == nullptr) {
    return std::nullopt;
  }
  int len = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  std::string value(len > 0 ? static_cast<std::size_t>(len - 1) : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, value.data(), len, nullptr, nullptr);
  return value;
#else
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
#endif
}

}  // namespace mibu
