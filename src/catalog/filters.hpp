#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"

namespace mibu {

// Attribute filters of goods filters and goods search: keys in ascending byte order, each with
// its values in first-seen order without duplicates (possibly none).
using FilterMap = std::map<std::string, std::vector<std::string>>;

// Reads the --filter texts "key=val1,val2" in command-line order. Options with the same key are
// merged; keys and values are trimmed, blank values dropped, and '=' after the first one is part
// of a value. Absent when no text is given.
Result<std::optional<FilterMap>> parse_filters(const std::vector<std::string>& texts);

// The object sent as the body member "filters": one array of strings per key, keys in order.
OrderedJson filters_to_json(const FilterMap& filters);

}  // namespace mibu
