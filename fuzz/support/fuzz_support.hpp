#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/cli_error.hpp"
#include "core/host.hpp"
#include "core/json.hpp"

namespace mibu::fuzz {

// Reports a broken property with the input's context and aborts, which libFuzzer records as a
// crash together with the input that caused it.
[[noreturn]] void fail(const char* property, std::string_view detail);

#define FUZZ_CHECK(condition, detail)           \
  do {                                          \
    if (!(condition)) {                         \
      ::mibu::fuzz::fail(#condition, (detail)); \
    }                                           \
  } while (false)

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every '\n' (a trailing empty piece included), for targets that take a list
// of command-line values.
std::vector<std::string> split_lines(std::string_view text);

// Both printed forms of an error must come out whatever the error holds: the text form always,
// and the JSON document whenever its texts are UTF-8 (it must then read back with the same code
// and message).
void check_error_prints(const CliError& error);

// The text must be one JSON value in the program's own reading.
bool reads_as_json(std::string_view text);

// A clock fixed at 2026-12-16 08:30:00 UTC and a random source that counts, so generated
// numbers are reproducible for a given input.
class FixedClock final : public Clock {
 public:
  std::int64_t now_unix_ms() const override { return 1'765'873'800'000; }
};

class CountingRandom final : public RandomSource {
 public:
  bool fill(std::span<std::uint8_t> bytes) override {
    for (std::uint8_t& b : bytes) {
      b = next_++;
    }
    return true;
  }

 private:
  std::uint8_t next_ = 0x3c;
};

}  // namespace mibu::fuzz
