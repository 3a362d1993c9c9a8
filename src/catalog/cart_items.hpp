#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/host.hpp"
#include "core/result.hpp"

namespace mibu {

// One item of cart preview and cart batch-add, from "<gId>:<optionId>:<count>".
struct CartItemSpec {
  std::string option_id;    // trimmed, never empty
  std::uint64_t gid = 0;    // greater than 0
  std::uint64_t count = 0;  // greater than 0

  bool operator==(const CartItemSpec&) const = default;
};

// Splits at the first two colons (later colons belong to the count and make it invalid); the
// parts are trimmed, the numbers must be positive decimal integers and the option id not blank.
Result<CartItemSpec> parse_cart_item(std::string_view item);

// A new request id for an idempotent cart write: the prefix reduced to at most 24 ASCII letters,
// digits, '_' and '-' ("partner" when nothing is left), the Unix seconds, and 16 lower-case
// hexadecimal digits of OS randomness, joined with '-'. Fails with random_unavailable when the
// random source cannot deliver.
Result<std::string> generate_request_id(std::string_view prefix, const Clock& clock,
                                        RandomSource& random);

}  // namespace mibu
