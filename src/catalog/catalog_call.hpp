#pragma once

#include <utility>

#include "core/json.hpp"
#include "core/output.hpp"
#include "core/result.hpp"

namespace mibu {

// A request body built as a generic value keeps its sorted key order on the wire.
inline OrderedJson sorted_body(const Json& value) {
  return OrderedJson(value);
}

}  // namespace mibu
