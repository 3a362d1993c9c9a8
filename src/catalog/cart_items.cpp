#include "catalog/cart_items.hpp"

#include <cstddef>
#include <optional>
#include <utility>

#include "core/text.hpp"

namespace mibu {

namespace {

constexpr std::size_t kMaxPrefixLength = 24;
constexpr std::size_t kRandomBytes = 8;

CliError item_format_error(std::string_view item) {
  return CliError::invalid(
      "invalid_preview_item",
      "--item 格式必须为 <gId>:<optionId>:<count>，当前为：" + std::string(item));
}

bool is_prefix_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

}  // namespace

Result<CartItemSpec> parse_cart_item(std::string_view item) {
  std::size_t first = item.find(':');
  if (first == std::string_view::npos) {
    return item_format_error(item);
  }
  std::size_t second = item.find(':', first + 1);
  if (second == std::string_view::npos) {
    return item_format_error(item);
  }
  std::string_view gid_text = item.substr(0, first);
  std::string_view option_text = item.substr(first + 1, second - first - 1);
  std::string_view count_text = item.substr(second + 1);

  std::optional<std::uint64_t> gid = parse_u64(trim(gid_text));
  if (!gid) {
    return CliError::invalid("invalid_gid", "商品 gId 非法：" + std::string(gid_text));
  }
  std::optional<std::uint64_t> count = parse_u64(trim(count_text));
  if (!count) {
    return CliError::invalid("invalid_count",
                             "份数 count 必须为正整数：" + std::string(count_text));
  }
  std::string_view option_id = trim(option_text);
  if (*gid == 0 || *count == 0 || option_id.empty()) {
    return CliError::invalid("invalid_preview_item", "--item 参数非法：" + std::string(item));
  }
  return CartItemSpec{std::string(option_id), *gid, *count};
}

Result<std::string> generate_request_id(std::string_view prefix, const Clock& clock,
                                        RandomSource& random) {
  // The prefix only labels the id for people reading gateway logs; it must never carry
  // characters that a gateway or a log line could take for syntax.
  std::string kept;
  for (char c : prefix) {
    if (kept.size() == kMaxPrefixLength) {
      break;
    }
    if (is_prefix_char(c)) {
      kept += c;
    }
  }
  if (kept.empty()) {
    kept = "partner";
  }
  // Uniqueness rests on the 64 random bits; the seconds only make ids sortable by time.
  MIBU_TRY(auto hex, random_hex(random, kRandomBytes));
  return kept + "-" + std::to_string(clock.now_unix_seconds()) + "-" + hex;
}

}  // namespace mibu
