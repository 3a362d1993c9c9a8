/*
 * Turns the --filter texts into one merged map and that map into the JSON object of the request
 * body. The first malformed text ends parsing with an error, so no partial map gets out.
 */
#include "catalog/filters.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "core/text.hpp"

namespace mibu {

Result<std::optional<FilterMap>> parse_filters(const std::vector<std::string>& texts) {
  if (texts.empty()) {
    return std::optional<FilterMap>();
  }
  FilterMap filters;
  for (const std::string& text : texts) {
    std::size_t equals = text.find('=');
    if (equals == std::string::npos) {
      return CliError::invalid("invalid_filter",
                               "--filter 格式必须为 key=val1,val2，当前为：" + text);
    }
    std::string key = trim_copy(std::string_view(text).substr(0, equals));
    if (key.empty()) {
      return CliError::invalid("invalid_filter", "筛选键不能为空");
    }
    // Creates the entry even when no value follows, so "brand=" yields brand with an empty list.
    std::vector<std::string>& values = filters[key];
    std::string_view rest = std::string_view(text).substr(equals + 1);
    // Runs once more after the last comma: "brand=a, b,,a" gives a and b, since the blank piece
    // and the repeat are skipped.
    while (true) {
      std::size_t comma = rest.find(',');
      std::string_view value = trim(rest.substr(0, comma));
      if (!value.empty() && std::find(values.begin(), values.end(), value) == values.end()) {
        values.emplace_back(value);
      }
      if (comma == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(comma + 1);
    }
  }
  return std::optional<FilterMap>(std::move(filters));
}

OrderedJson filters_to_json(const FilterMap& filters) {
  OrderedJson object = OrderedJson::object();
  for (const auto& [key, values] : filters) {
    object[key] = values;
  }
  return object;
}

}  // namespace mibu
