#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mibu::cli {

// An on/off value of the environment as people write it: 1/0, true/false, yes/no, on/off, in any
// case. Anything else (the empty value included) is none of them; the caller decides what empty
// means.
std::optional<bool> parse_switch_value(std::string_view text);

// The usage error text of a value parse_switch_value refuses; it lists the accepted values.
std::string switch_value_error(std::string_view variable, std::string_view value);

}  // namespace mibu::cli
