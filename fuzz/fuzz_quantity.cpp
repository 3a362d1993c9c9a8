// The quantity grammar and the quantity of a document item. The input is tried twice: as a
// quantity text (validate_quantity) and as a JSON value (quantity_from_json). Properties:
// - validate_quantity accepts exactly the trimmed texts "digits[.digits]" with a digit other
//   than 0 (checked against a plain reference written here);
// - the text of a JSON number reads back to the same number; that of a string is the string
//   trimmed; other JSON types are refused with the fixed detail;
// - every error prints in both forms.
#include <charconv>
#include <cmath>

#include "core/text.hpp"
#include "orders/order_request.hpp"
#include "support/fuzz_support.hpp"

namespace {

bool reference_accepts(std::string_view text) {
  text = mibu::trim(text);
  std::size_t i = 0;
  bool nonzero = false;
  auto digits = [&] {
    std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      nonzero = nonzero || text[i] != '0';
      ++i;
    }
    return i > start;
  };
  if (!digits()) {
    return false;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) {
      return false;
    }
  }
  return i == text.size() && nonzero;
}

void check_json_quantity(std::string_view text) {
  auto read = mibu::read_json(text);
  if (!read.ok()) {
    return;
  }
  const mibu::Json& value = read.value();
  auto quantity = mibu::quantity_from_json(value);
  if (!quantity.ok()) {
    FUZZ_CHECK(!value.is_number() && !value.is_string(), std::string(text));
    FUZZ_CHECK(quantity.error().code() == "invalid_order_json", std::string(text));
    mibu::fuzz::check_error_prints(quantity.error());
    return;
  }
  const std::string& q = *quantity;
  if (value.is_string()) {
    FUZZ_CHECK(q == mibu::trim(value.get_ref<const std::string&>()), q);
    return;
  }
  FUZZ_CHECK(value.is_number(), std::string(text));
  if (value.is_number_float()) {
    double back = 0;
    auto [end, ec] = std::from_chars(q.data(), q.data() + q.size(), back);
    FUZZ_CHECK(ec == std::errc() && end == q.data() + q.size(), q);
    FUZZ_CHECK(
        back == value.get<double>() && std::signbit(back) == std::signbit(value.get<double>()), q);
    return;
  }
  auto again = mibu::read_json(q);
  FUZZ_CHECK(again.ok() && again.value() == value, q);
  // An integer's text is what the grammar judges: the positive ones pass.
  bool positive =
      value.is_number_unsigned() ? value.get<std::uint64_t>() > 0 : value.get<std::int64_t>() > 0;
  FUZZ_CHECK(mibu::validate_quantity(q).ok() == positive, q);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = mibu::fuzz::as_text(data, size);
  mibu::Status valid = mibu::validate_quantity(text);
  FUZZ_CHECK(valid.ok() == reference_accepts(text), std::string(text));
  if (!valid.ok()) {
    FUZZ_CHECK(valid.error().code() == "invalid_quantity", std::string(text));
    mibu::fuzz::check_error_prints(valid.error());
  }
  check_json_quantity(text);
  return 0;
}
