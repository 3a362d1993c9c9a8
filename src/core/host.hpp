#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace mibu {

// The outside world as the program sees it: injected so that tests can fix "now", the random
// source, the environment and the standard streams.

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t now_unix_ms() const = 0;
  std::int64_t now_unix_seconds() const;
};

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills the buffer from a cryptographically secure source; false when it cannot.
  virtual bool fill(std::span<std::uint8_t> bytes) = 0;
};

class SystemClock final : public Clock {
 public:
  std::int64_t now_unix_ms() const override;
};

// The operating system's CSPRNG (one file per platform).
class OsRandom final : public RandomSource {
 public:
  bool fill(std::span<std::uint8_t> bytes) override;
};

// `bytes` random bytes as lower-case hexadecimal digits, two per byte in the order drawn; the
// Invalid error random_unavailable when the source cannot deliver them.
Result<std::string> random_hex(RandomSource& random, std::size_t bytes);

using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment, as UTF-8 (defined with the process set-up, one file per platform).
std::optional<std::string> process_env(std::string_view name);

struct Host {
  std::istream& in;
  EnvLookup env;
  const Clock& clock;
  RandomSource& random;
  // Whether a person may be watching: progress lines go to standard error only then, and
  // auth login prompts for a password only when standard input is a terminal.
  bool stdin_is_terminal = false;
  bool stderr_is_terminal = false;
};

}  // namespace mibu
