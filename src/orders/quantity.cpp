#include <algorithm>
#include <string>

#include "core/text.hpp"
#include "orders/order_request.hpp"

namespace mibu {

namespace {

bool all_ascii_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

CliError invalid_quantity(std::string message) {
  return CliError::invalid("invalid_quantity", std::move(message));
}

}  // namespace

// Quantities are decimal texts that the gateway reads exactly; the program never converts them,
// so the grammar is checked on the characters alone and there is no digit or scale limit.
Status validate_quantity(std::string_view quantity) {
  std::string_view text = trim(quantity);
  if (text.empty()) {
    return invalid_quantity("购买数量不能为空");
  }
  std::size_t dot = text.find('.');
  std::string_view whole = text.substr(0, dot);
  bool second_dot =
      dot != std::string_view::npos && text.find('.', dot + 1) != std::string_view::npos;
  if (second_dot || whole.empty() || !all_ascii_digits(whole)) {
    return invalid_quantity("购买数量格式非法：" + std::string(quantity) +
                            "（应为正整数或正小数，例如 10 或 4.8）");
  }
  if (dot != std::string_view::npos) {
    std::string_view fraction = text.substr(dot + 1);
    if (fraction.empty() || !all_ascii_digits(fraction)) {
      return invalid_quantity("购买数量小数部分非法：" + std::string(quantity));
    }
  }
  if (text.find_first_not_of("0.") == std::string_view::npos) {
    return invalid_quantity("购买数量必须大于 0：" + std::string(quantity));
  }
  return {};
}

}  // namespace mibu
