/*
 * Checks how repeated --filter texts such as "brand=A,B" become one map from key to value list.
 * Each table case is parsed and then either dumped as compact JSON, so that the order of keys and
 * values counts, or matched against an exact error message.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "catalog/filters.hpp"

namespace mibu::testing {
namespace {

struct FilterCase {
  std::string name;
  std::vector<std::string> texts;
  std::string filters;                 // the compact "filters" member, when the parse succeeds
  std::optional<std::string> message;  // the invalid_filter message, when it fails
};

// Returns an optional so that it can fill a case's message directly. The text is quoted untrimmed.
std::optional<std::string> format_error(const std::string& text) {
  return "--filter 格式必须为 key=val1,val2，当前为：" + text;
}

// A text is split at its first '=', so "a=b=c,=d" gives key "a" with the values "b=c" and "=d".
// Values keep the order in which they were first seen, whereas keys are sorted by byte, which puts
// "B" before "a". Texts are checked in order, and the first bad one decides the error even if good
// ones came before it.
TEST(ParseFilters, MergesKeysAndValuesOrFailsOnTheFirstBadText) {
  const std::optional<std::string> empty_key = "筛选键不能为空";
  const std::vector<FilterCase> cases = {
      {"values of a repeated key are merged in first-seen order",
       {"brand=A,B", "brand=B,C"},
       R"({"brand":["A","B","C"]})",
       {}},
      {"key and values trimmed, blank pieces dropped",
       {" brand =A, ,B"},
       R"({"brand":["A","B"]})",
       {}},
      {"Unicode white space is trimmed too",
       {"\xE3\x80\x80"
        "颜色\t=\xE3\x80\x80红 ,蓝\xC2\xA0"},
       R"({"颜色":["红","蓝"]})",
       {}},
      {"no value leaves an empty list", {"brand="}, R"({"brand":[]})", {}},
      {"only commas leave an empty list", {"brand= , ,,"}, R"({"brand":[]})", {}},
      {"a later empty text keeps the values", {"k=A", "k="}, R"({"k":["A"]})", {}},
      {"repeats inside one text are dropped", {"k=x,x, x"}, R"({"k":["x"]})", {}},
      {"values are compared exactly", {"k=a,A"}, R"({"k":["a","A"]})", {}},
      {"'=' after the first one belongs to the value", {"a=b=c,=d"}, R"({"a":["b=c","=d"]})", {}},
      {"keys in byte order whatever the command-line order",
       {"z=1", "品牌=3", "a=2", "B=4"},
       R"({"B":["4"],"a":["2"],"z":["1"],"品牌":["3"]})",
       {}},
      {"no '=' at all", {"brand"}, "", format_error("brand")},
      {"the text is quoted as typed", {" brand ,A "}, "", format_error(" brand ,A ")},
      {"empty key", {"=A"}, "", empty_key},
      {"blank key", {" \t=A"}, "", empty_key},
      {"the first bad text decides", {"k=A", "=A", "bad"}, "", empty_key},
      {"the first bad text decides, the other way round", {"bad", "=A"}, "", format_error("bad")},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_filters(c.texts);
    if (c.message) {
      ASSERT_FALSE(parsed.ok());
      EXPECT_EQ(parsed.error().kind(), ErrorKind::Invalid);
      EXPECT_EQ(parsed.error().code(), "invalid_filter");
      EXPECT_EQ(parsed.error().message(), *c.message);
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    ASSERT_TRUE(parsed->has_value());
    // The first star opens the parse result, the second the optional inside it; both were asserted
    // above.
    auto text = dump_json(filters_to_json(**parsed), JsonLayout::Compact);
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, c.filters);
  }
}

// No text at all succeeds with an empty optional, unlike "brand=", which yields a filter with an
// empty list.
TEST(ParseFilters, NoTextMeansNoFilters) {
  auto parsed = parse_filters({});
  ASSERT_TRUE(parsed.ok());
  EXPECT_FALSE(parsed->has_value());
}

}  // namespace
}  // namespace mibu::testing
