/*
 * Implements exact decimal arithmetic on a 128-bit count of units and a scale, so 12.50 is held as
 * 1250 with scale 2. Addition, subtraction and comparison first widen both sides to the larger
 * scale, while multiplication adds the scales. The arithmetic goes through checked helpers that
 * throw on overflow instead of wrapping. Text enters through parse, which refuses bad input
 * without throwing, and leaves through to_string or plain.
 */
#include "sandbox/decimal.hpp"

#include <algorithm>
#include <stdexcept>

namespace mibu::sandbox {

namespace {

// Products add their scales and nothing strips trailing zeros, so a long chain of multiplications
// reaches this limit unless it is rounded on the way.
constexpr int kMaxScale = 30;

__int128 checked_mul(__int128 a, __int128 b) {
  __int128 result = 0;
  if (__builtin_mul_overflow(a, b, &result)) {
    throw std::overflow_error("decimal overflow");
  }
  return result;
}

__int128 checked_add(__int128 a, __int128 b) {
  __int128 result = 0;
  if (__builtin_add_overflow(a, b, &result)) {
    throw std::overflow_error("decimal overflow");
  }
  return result;
}

__int128 power_of_ten(int exponent) {
  __int128 value = 1;
  for (int i = 0; i < exponent; ++i) {
    value = checked_mul(value, 10);
  }
  return value;
}

std::string digits_of(__int128 value) {
  // value is non-negative here
  if (value == 0) {
    return "0";
  }
  std::string text;
  while (value > 0) {
    text += static_cast<char>('0' + static_cast<int>(value % 10));
    value /= 10;
  }
  std::reverse(text.begin(), text.end());
  return text;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

Decimal Decimal::from_int(std::int64_t value) {
  return Decimal(value, 0);
}

std::optional<Decimal> Decimal::parse(std::string_view text, int max_int_digits, int max_scale) {
  std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // Both sides of a point need a digit, so "5." and ".5" are refused.
  if (whole.empty() || (point != std::string_view::npos && fraction.empty())) {
    return std::nullopt;
  }
  // The split was at the first point, so a second one lands in fraction and fails here, as do
  // signs and spaces.
  if (!std::all_of(whole.begin(), whole.end(), is_digit) ||
      !std::all_of(fraction.begin(), fraction.end(), is_digit)) {
    return std::nullopt;
  }
  std::size_t first_significant = whole.find_first_not_of('0');
  // Leading zeros do not count: "007" has one digit and "000" has none.
  std::size_t int_digits =
      first_significant == std::string_view::npos ? 0 : whole.size() - first_significant;
  if (int_digits > static_cast<std::size_t>(max_int_digits) ||
      fraction.size() > static_cast<std::size_t>(max_scale)) {
    return std::nullopt;
  }
  __int128 units = 0;
  for (char c : whole) {
    units = checked_add(checked_mul(units, 10), c - '0');
  }
  for (char c : fraction) {
    units = checked_add(checked_mul(units, 10), c - '0');
  }
  return Decimal(units, static_cast<int>(fraction.size()));
}

Decimal Decimal::with_scale(int scale) const {
  // Only ever widens; a smaller scale returns the value unchanged, so no digits are lost.
  if (scale <= scale_) {
    return *this;
  }
  return Decimal(checked_mul(units_, power_of_ten(scale - scale_)), scale);
}

Decimal Decimal::operator+(const Decimal& other) const {
  int scale = std::max(scale_, other.scale_);
  return Decimal(checked_add(with_scale(scale).units_, other.with_scale(scale).units_), scale);
}

Decimal Decimal::operator-(const Decimal& other) const {
  int scale = std::max(scale_, other.scale_);
  return Decimal(checked_add(with_scale(scale).units_, -other.with_scale(scale).units_), scale);
}

Decimal Decimal::operator*(const Decimal& other) const {
  if (scale_ + other.scale_ > kMaxScale) {
    throw std::overflow_error("decimal scale overflow");
  }
  return Decimal(checked_mul(units_, other.units_), scale_ + other.scale_);
}

// Compares by value and not by form: 2.5 and 2.50 both become 250 at scale 2 and are equal.
std::strong_ordering Decimal::operator<=>(const Decimal& other) const {
  int scale = std::max(scale_, other.scale_);
  __int128 a = with_scale(scale).units_;
  __int128 b = other.with_scale(scale).units_;
  if (a < b) {
    return std::strong_ordering::less;
  }
  return a == b ? std::strong_ordering::equal : std::strong_ordering::greater;
}

bool Decimal::is_integer() const {
  return units_ % power_of_ten(scale_) == 0;
}

Decimal Decimal::rounded(int places) const {
  if (places >= scale_) {
    return with_scale(places);
  }
  __int128 divisor = power_of_ten(scale_ - places);
  __int128 magnitude = units_ < 0 ? -units_ : units_;
  __int128 quotient = magnitude / divisor;
  // Works on the magnitude so that halves move away from zero on both sides: 2.345 to two places
  // has quotient 234 and remainder 5, giving 2.35, and -2.345 gives -2.35.
  if ((magnitude % divisor) * 2 >= divisor) {
    ++quotient;
  }
  return Decimal(units_ < 0 ? -quotient : quotient, places);
}

std::string Decimal::to_string() const {
  __int128 magnitude = units_ < 0 ? -units_ : units_;
  std::string digits = digits_of(magnitude);
  if (scale_ > 0) {
    if (digits.size() <= static_cast<std::size_t>(scale_)) {
      // Pads so that a digit stands before the point: 5 units at scale 2 become "005" and then
      // "0.05".
      digits.insert(0, static_cast<std::size_t>(scale_) + 1 - digits.size(), '0');
    }
    digits.insert(digits.size() - static_cast<std::size_t>(scale_), 1, '.');
  }
  return units_ < 0 ? "-" + digits : digits;
}

std::string Decimal::plain() const {
  std::string text = to_string();
  // Without a fraction the zeros are significant, so 100 must not be stripped to 1.
  if (scale_ > 0) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') {
      text.pop_back();
    }
  }
  return text;
}

}  // namespace mibu::sandbox
