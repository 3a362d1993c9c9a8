/*
 * Checks trimming, UTF-8 validation and integer parsing with boundary values, each helper called
 * directly on literals with no shared state.
 */
#include <gtest/gtest.h>

#include "core/text.hpp"

namespace mibu {
namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceOnBothSides) {
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  // The two spaces take three bytes and two bytes, so trimming has to remove whole characters
  // rather than single bytes.
  EXPECT_EQ(trim("\xE3\x80\x80"
                 "x"
                 "\xC2\xA0"),
            "x");                                   // ideographic space, no-break space
  EXPECT_EQ(trim("\xEF\xBC\x9B"), "\xEF\xBC\x9B");  // a full-width semicolon is not space
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim(""), "");
}

// A sequence can have well-placed lead and continuation bytes and still be refused: C0 AF would be
// a two-byte slash, and ED A0 80 would be U+D800.
TEST(Utf8, ValidatesEncodings) {
  EXPECT_TRUE(is_valid_utf8("广东省 abc"));
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_FALSE(is_valid_utf8("\xE5\xB9"));      // truncated
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
}

TEST(ParseIntegers, AcceptOnlyDecimalDigitsWithinRange) {
  EXPECT_EQ(parse_u64("18446744073709551615"), 18446744073709551615ULL);
  EXPECT_EQ(parse_u64("+12"), 12u);
  // Zero is a parsed value and must stay distinct from the empty result that signals a refusal.
  EXPECT_EQ(parse_u64("0"), 0u);
  for (const char* bad : {"", "+", "-1", "18446744073709551616", "0x10", " 1", "1.5", "++1"}) {
    EXPECT_FALSE(parse_u64(bad)) << bad;
  }
  EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
  // One above the 32-bit maximum is refused rather than cut down to 0.
  EXPECT_FALSE(parse_u32("4294967296"));
  EXPECT_EQ(parse_i64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_i64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parse_i64("-5"), -5);
  for (const char* bad : {"9223372036854775808", "-9223372036854775809", "-", "+-1", "--1"}) {
    EXPECT_FALSE(parse_i64(bad)) << bad;
  }
}

}  // namespace
}  // namespace mibu
