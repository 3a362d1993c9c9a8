#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mibu::sandbox {

// An exact decimal number: an integer count of units of 10^-scale. Money and quantities are
// computed with it so that 3 x 12.50 + 2.5 x 0.10 is 37.75 and never 37.7499999.
//
// Parsed values are bounded (see parse), which keeps every product and sum the sandbox forms far
// inside the 128-bit range; an overflow would be a programming error and throws.
class Decimal {
 public:
  Decimal() = default;

  static Decimal from_int(std::int64_t value);

  // ASCII digits with an optional '.' followed by at least one digit ("12.50", "007", "2.5").
  // No sign, no exponent, no white space. Refused when there are more than max_int_digits digits
  // before the point (leading zeros not counted) or more than max_scale after it.
  static std::optional<Decimal> parse(std::string_view text, int max_int_digits = 12,
                                      int max_scale = 6);

  Decimal operator+(const Decimal& other) const;
  Decimal operator-(const Decimal& other) const;
  Decimal operator*(const Decimal& other) const;
  Decimal& operator+=(const Decimal& other) { return *this = *this + other; }
  Decimal& operator-=(const Decimal& other) { return *this = *this - other; }

  std::strong_ordering operator<=>(const Decimal& other) const;
  bool operator==(const Decimal& other) const { return (*this <=> other) == 0; }

  bool is_zero() const { return units_ == 0; }
  bool is_negative() const { return units_ < 0; }
  bool is_integer() const;
  int scale() const { return scale_; }

  // Rounded half away from zero to the given number of decimal places (never adds precision that
  // is not there: the result has exactly `places` decimals).
  Decimal rounded(int places) const;

  // Positional text with exactly scale() decimals ("37.75", "-1.50", "3").
  std::string to_string() const;
  // Money text: rounded to two decimals ("6.00", "0.25").
  std::string money() const { return rounded(2).to_string(); }
  // The shortest text without trailing fractional zeros ("2.5", "3").
  std::string plain() const;

 private:
  Decimal(__int128 units, int scale) : units_(units), scale_(scale) {}
  Decimal with_scale(int scale) const;

  __int128 units_ = 0;
  int scale_ = 0;
};

}  // namespace mibu::sandbox
