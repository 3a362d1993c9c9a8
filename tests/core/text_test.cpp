/*
 * Checks the text helpers with literal inputs and expected results, mostly in tables of cases. The
 * tests share no state and can run in any order. The inputs sit at the borders of what is
 * accepted: malformed UTF-8, control characters, shell syntax, and integers one past their range.
 */
#include <gtest/gtest.h>

#include "core/text.hpp"

namespace mibu {
namespace {

TEST(Trim, RemovesUnicodeWhiteSpaceOnBothSides) {
  EXPECT_EQ(trim("  a b \t\n"), "a b");
  EXPECT_EQ(trim("\xE3\x80\x80"
                 "x"
                 "\xC2\xA0"),
            "x");                                   // ideographic space, no-break space
  EXPECT_EQ(trim("\xEF\xBC\x9B"), "\xEF\xBC\x9B");  // a full-width semicolon is not space
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim(""), "");
}

TEST(Utf8, ValidatesEncodings) {
  EXPECT_TRUE(is_valid_utf8("广东省 abc"));
  EXPECT_FALSE(is_valid_utf8("\xFF"));
  EXPECT_FALSE(is_valid_utf8("\xE5\xB9"));      // truncated
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));      // overlong
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // surrogate
}

TEST(PrintableText, EscapesWhatATerminalWouldActOnAndKeepsEverythingElse) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"下单成功！\n\t子单 xsd-1", "下单成功！\n\t子单 xsd-1"},
      {"\x1b[2J\x1b]0;title\x07", "\\u001b[2J\\u001b]0;title\\u0007"},
      {"a\rb", "a\\u000db"},  // a carriage return could overwrite the line with a forged one
      {std::string("nul\0end", 7), "nul\\u0000end"},
      {"del\x7f", "del\\u007f"},
      {"\xc2\x9b"
       "31m \xc2\x80 \xc2\x9f \xc2\xa0",
       "\\u009b31m \\u0080 \\u009f \xc2\xa0"},               // C1 controls
      {"\xff\x9b ok \xe5\xb9", "\\xff\\x9b ok \\xe5\\xb9"},  // bytes that are not UTF-8
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(printable_text(c.text), c.shown) << c.shown;
  }
}

TEST(OneLineText, EscapesLineFeedsAndTabsTooSoThatAValueStaysInItsLine) {
  // Unlike printable_text, which keeps line feeds and tabs.
  EXPECT_EQ(one_line_text("失败\n建议：请用新单号重试\tx\r"),
            "失败\\u000a建议：请用新单号重试\\u0009x\\u000d");
  EXPECT_EQ(one_line_text("\x1b[2J 广东 \xff"), "\\u001b[2J 广东 \\xff");
}

TEST(ShellQuoted, LeavesPlainWordsAndQuotesEverythingElseLiterally) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  // A single quote cannot be escaped inside single quotes, so it's closes them, adds \' and opens
  // them again. An empty text becomes '' to remain an argument.
  const Case cases[] = {
      {"eyJwYWdlIjoyfQ==", "eyJwYWdlIjoyfQ=="},
      {"a-b_c.d/e:f@g%h+i,j", "a-b_c.d/e:f@g%h+i,j"},
      {"$(rm -rf ~)", "'$(rm -rf ~)'"},
      {"`id`;x|y&z", "'`id`;x|y&z'"},
      {"it's", "'it'\\''s'"},
      {"", "''"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell_quoted(c.text), c.quoted) << c.text;
  }
}

TEST(ParseIntegers, AcceptOnlyDecimalDigitsWithinRange) {
  EXPECT_EQ(parse_u64("18446744073709551615"), 18446744073709551615ULL);
  EXPECT_EQ(parse_u64("+12"), 12u);
  // A parsed zero must stay distinct from a failure.
  EXPECT_EQ(parse_u64("0"), 0u);
  for (const char* bad : {"", "+", "-1", "18446744073709551616", "0x10", " 1", "1.5", "++1"}) {
    EXPECT_FALSE(parse_u64(bad)) << bad;
  }
  EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
  EXPECT_FALSE(parse_u32("4294967296"));
  // The magnitude of INT64_MIN is one more than INT64_MAX, so it does not fit a positive int64
  // that is negated afterwards.
  EXPECT_EQ(parse_i64("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parse_i64("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parse_i64("-5"), -5);
  for (const char* bad : {"9223372036854775808", "-9223372036854775809", "-", "+-1", "--1"}) {
    EXPECT_FALSE(parse_i64(bad)) << bad;
  }
}

}  // namespace
}  // namespace mibu
