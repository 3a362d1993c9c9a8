#pragma once

#include <utility>

#include "core/json.hpp"
#include "core/output.hpp"
#include "core/result.hpp"

namespace mibu {

// Every catalogue, address and cart command prints the answer's data as it came, keys sorted,
// in text mode as well as with --json.
inline Status print_data(Result<JsonValue> data, Output& output) {
  if (!data) {
    return std::move(data).error();
  }
  return print_json(*data, output);
}

// A request body built as a generic value keeps its sorted key order on the wire.
inline OrderedJson sorted_body(const Json& value) {
  return OrderedJson(value);
}

}  // namespace mibu
