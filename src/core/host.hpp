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

// Waiting, injected so that tests record the waits instead of sleeping.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Waits `ms` milliseconds; false when an interrupt was recorded (before or during the wait),
  // which ends the wait early.
  virtual bool sleep_ms(std::int64_t ms) = 0;
};

// Sleeps in short slices, watching for an interrupt (core/interrupt.hpp) between them.
class SystemSleeper final : public Sleeper {
 public:
  bool sleep_ms(std::int64_t ms) override;
};

// The one system sleeper of the process.
Sleeper& system_sleeper();

// A number drawn uniformly from [0, bound] (bound itself included); absent when the source
// cannot deliver.
std::optional<std::uint64_t> random_up_to(RandomSource& random, std::uint64_t bound);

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
  // Every wait of the program (the pause between two attempts of a request).
  Sleeper& sleeper = system_sleeper();
  // A table cuts long values only for a person at a terminal.
  bool stdout_is_terminal = false;
};

}  // namespace mibu
