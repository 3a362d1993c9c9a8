// The --filter grammar "key=val1,val2", one option per input line. Properties:
// - accepted filters have non-blank trimmed keys, and values that are trimmed, non-blank and
//   unique per key; no value holds a comma;
// - the body member they become serialises whenever the options were UTF-8, and reads back as
//   an object of string arrays with the same content;
// - writing each key back as one option "key=v1,v2" reads the same map again;
// - every error prints in both forms.
#include <algorithm>

#include "catalog/filters.hpp"
#include "core/text.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(mibu::fuzz::as_text(data, size));
  std::vector<std::string> options = mibu::fuzz::split_lines(text);
  auto parsed = mibu::parse_filters(options);
  if (!parsed.ok()) {
    mibu::fuzz::check_error_prints(parsed.error());
    return 0;
  }
  FUZZ_CHECK(parsed->has_value(), text);
  const mibu::FilterMap& filters = **parsed;
  std::vector<std::string> written;
  for (const auto& [key, values] : filters) {
    FUZZ_CHECK(!key.empty() && mibu::trim(key) == key, key);
    std::string option = key + "=";
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::string& value = values[i];
      FUZZ_CHECK(!value.empty() && mibu::trim(value) == value, value);
      FUZZ_CHECK(value.find(',') == std::string::npos, value);
      FUZZ_CHECK(std::count(values.begin(), values.end(), value) == 1, value);
      option += (i > 0 ? "," : "") + value;
    }
    written.push_back(option);
  }
  auto again = mibu::parse_filters(written);
  FUZZ_CHECK(again.ok() && again->has_value() && **again == filters, text);

  auto body = mibu::dump_json(mibu::filters_to_json(filters), mibu::JsonLayout::Compact);
  if (!mibu::is_valid_utf8(text)) {
    return 0;
  }
  FUZZ_CHECK(body.ok(), text);
  auto read = mibu::read_json(*body);
  FUZZ_CHECK(read.ok() && read.value().is_object() && read.value().size() == filters.size(), *body);
  for (const auto& [key, values] : filters) {
    FUZZ_CHECK(
        read.value().contains(key) && read.value()[key].get<std::vector<std::string>>() == values,
        *body);
  }
  return 0;
}
