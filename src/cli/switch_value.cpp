/*
 * Matches a word against a small table of on/off pairs and builds the refusal text from the same
 * table, so the words accepted and the words the error lists stay in step.
 */
#include "cli/switch_value.hpp"

#include <array>
#include <utility>

#include "core/text.hpp"

namespace mibu::cli {

namespace {

// on, off
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kWords = {{
    {"1", "0"},
    {"true", "false"},
    {"yes", "no"},
    {"on", "off"},
}};

// Folds only `a` to lower case, so `b` must already be lower case, as the table's words are:
// "TRUE" equals "true", but swapping the arguments would break that.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    if (x != b[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The whole text must match: " on" with a leading space gives nothing.
std::optional<bool> parse_switch_value(std::string_view text) {
  for (const auto& [on, off] : kWords) {
    if (same_ignoring_case(text, on)) {
      return true;
    }
    if (same_ignoring_case(text, off)) {
      return false;
    }
  }
  return std::nullopt;
}

std::string switch_value_error(std::string_view variable, std::string_view value) {
  std::string on, off;
  for (const auto& [yes, no] : kWords) {
    on += concat({on.empty() ? "" : "、", yes});
    off += concat({off.empty() ? "" : "、", no});
  }
  return concat({"环境变量 ", variable, " 的取值 '", value, "' 无效：开启用 ", on, "，关闭用 ", off,
                 "（不区分大小写），留空即关闭"});
}

}  // namespace mibu::cli
