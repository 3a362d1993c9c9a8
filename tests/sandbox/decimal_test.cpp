// The sandbox's exact decimal arithmetic for money and quantities.

// The sandbox's tests are built on POSIX systems only.
#ifdef MIBU_SANDBOX_BINARY_PATH

#include <gtest/gtest.h>

#include "sandbox/decimal.hpp"

namespace mibu::sandbox {
namespace {

// Checks parsing, exact arithmetic and rounding to cents in Decimal, mostly through its text
// forms. The d() helper builds operands with parse(); if a text is refused it records a failure
// and returns a default Decimal, so the test goes on. Since parse() takes no sign, negative values
// are reached by subtraction.
Decimal d(const char* text) {
  auto value = Decimal::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value.value_or(Decimal());
}

TEST(SandboxDecimal, ParsesOnlyPlainNonNegativeDecimals) {
  // Leading zeros are dropped before the length is judged: 000123456789012.5 keeps 12 integer
  // digits and passes, while 13 digits are refused. Trailing zeros stay, so 0.10 isn't shortened.
  struct Case {
    const char* text;
    std::optional<std::string> parsed;  // to_string of the value; absent when refused
  } cases[] = {
      {"12.50", "12.50"},
      {"007", "7"},
      {"0.10", "0.10"},
      {"2.5", "2.5"},
      {"0", "0"},
      {"000123456789012.5", "123456789012.5"},
      {"", std::nullopt},
      {".5", std::nullopt},
      {"5.", std::nullopt},
      {"1.2.3", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1e3", std::nullopt},
      {" 1", std::nullopt},
      {"1,000", std::nullopt},
      {"1234567890123", std::nullopt},
      {"1.1234567", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = Decimal::parse(c.text);
    ASSERT_EQ(value.has_value(), c.parsed.has_value());
    if (value) {
      EXPECT_EQ(value->to_string(), *c.parsed);
    }
  }
}

TEST(SandboxDecimal, ArithmeticIsExact) {
  EXPECT_EQ((d("3") * d("12.50") + d("2.5") * d("0.10")).money(), "37.75");
  EXPECT_EQ((d("0.1") + d("0.2")).to_string(), "0.3");
  EXPECT_EQ((d("100.00") - d("49.75") - d("49.75")).money(), "0.50");
  EXPECT_EQ((d("49.75") - d("100")).money(), "-50.25");
  // Decimal places add up in a product, 1 + 2 = 3, so to_string() gives 12.050, while plain()
  // drops the trailing zero.
  EXPECT_EQ((d("120.5") * d("0.10")).to_string(), "12.050");
  EXPECT_EQ((d("120.5") * d("0.10")).plain(), "12.05");
  // The product is near 10^24, far beyond 64 bits, so an overflow could show as a small or
  // negative value.
  EXPECT_EQ(d("999999999999.999999") * d("999999999999.999999") > d("1"), true);
  EXPECT_TRUE(d("2.50") == d("2.5"));
  EXPECT_TRUE(d("0.00").is_zero());
  EXPECT_TRUE(d("3.000").is_integer());
  EXPECT_FALSE(d("3.001").is_integer());
}

TEST(SandboxDecimal, RoundsHalfAwayFromZeroToCents) {
  // 0.0049 must give 0.00: rounding first to 0.005 and then to cents would give 0.01.
  struct Case {
    const char* value;
    const char* money;
  } cases[] = {{"0.125", "0.13"}, {"0.124", "0.12"}, {"0.0333", "0.03"}, {"7", "7.00"},
               {"2.5", "2.50"},   {"0.005", "0.01"}, {"0.0049", "0.00"}};
  for (const Case& c : cases) {
    EXPECT_EQ(d(c.value).money(), c.money) << c.value;
  }
  // Halves go away from zero below it as well; rounding them upward would give -0.12.
  EXPECT_EQ((d("0") - d("0.125")).money(), "-0.13");
}

}  // namespace
}  // namespace mibu::sandbox

#endif  // MIBU_SANDBOX_BINARY_PATH
