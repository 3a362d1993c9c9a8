/*
 * Drives the JSON reader, the JSON writer and the time formatter with literal inputs and compares
 * whole output strings. Most writer checks run text through read_json and then dump_json, so they
 * cover both directions at once. The reader checks look at what is refused, what the error reason
 * says and how numbers are typed. The time checks at the end are independent of the JSON code.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "core/json.hpp"
#include "core/output.hpp"
#include "core/time_format.hpp"

namespace mibu {
namespace {

// A failed dump is recorded as a test failure and yields an empty string, so the caller's
// comparison still runs.
std::string pretty(const Json& value) {
  auto text = dump_json(value, JsonLayout::Pretty);
  EXPECT_TRUE(text.ok());
  return text.ok() ? *text : "";
}

// Pass valid JSON only: the check does not end the function, so r.value() is reached after a
// failure too. Inputs meant to be refused go straight to read_json.
Json parse(const std::string& text) {
  auto r = read_json(text);
  EXPECT_TRUE(r.ok()) << r.error().reason;
  return r.value();
}

TEST(PrettyJson, SortsKeysByBytesAtEveryLevelAndIndentsByTwo) {
  EXPECT_EQ(pretty(parse(R"({"b":1,"a":{"d":true,"c":null},"B":[]})")),
            "{\n"
            "  \"B\": [],\n"
            "  \"a\": {\n"
            "    \"c\": null,\n"
            "    \"d\": true\n"
            "  },\n"
            "  \"b\": 1\n"
            "}");
  EXPECT_EQ(pretty(parse("[]")), "[]");
  EXPECT_EQ(pretty(parse("{}")), "{}");
  EXPECT_EQ(pretty(parse(R"([1,[2,{}],"x"])")), "[\n  1,\n  [\n    2,\n    {}\n  ],\n  \"x\"\n]");
  // Byte order puts upper case before lower case and ASCII before Chinese.
  EXPECT_EQ(pretty(parse(R"({"价":1,"z":2,"Z":3})")),
            "{\n  \"Z\": 3,\n  \"z\": 2,\n  \"价\": 1\n}");
}

TEST(PrettyJson, EscapesOnlyQuoteBackslashAndControlCharacters) {
  EXPECT_EQ(pretty(Json("广东\"省\"\n\\ \t\b\f\r\x01\x1f\x7f/")),
            "\"广东\\\"省\\\"\\n\\\\ \\t\\b\\f\\r\\u0001\\u001f\x7f/\"");
}

TEST(PrettyJson, NumbersKeepTheirFormExactly) {
  struct Case {
    std::string input;
    std::string printed;
  };
  // Integers print exactly up to the unsigned 64-bit maximum; one more turns into a double and
  // loses digits. Doubles keep a ".0" when whole and switch to exponent form at the edges: 1e15 is
  // written out but 1e16 is not, 0.00001 is but 0.000001 is not. "-0" is read as an integer and
  // loses its sign, while "-0.0" keeps it.
  const Case cases[] = {
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"12.30", "12.3"},
      {"100.0", "100.0"},
      {"0.1", "0.1"},
      {"1e20", "1e+20"},
      {"1.5e-7", "1.5e-7"},
      {"0.00001", "0.00001"},
      {"0.000001", "1e-6"},
      {"123456789012345.6", "123456789012345.6"},
      {"1e15", "1000000000000000.0"},
      {"1e16", "1e+16"},
      {"-2.5", "-2.5"},
      {"0.0", "0.0"},
      {"-0.0", "-0.0"},
      {"-0", "0"},
      {"18446744073709551616", "1.8446744073709552e+19"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pretty(parse(c.input)), c.printed) << c.input;
  }
}

TEST(PrettyJson, InvalidUtf8IsAnEncodingErrorAndNothingIsPrinted) {
  std::ostringstream out, err;
  Output output{out, err, false};
  // The byte 0xFF never occurs in UTF-8, so encoding fails. The stream must still be empty
  // afterwards, so no partial text may be written before the whole value is known to encode.
  Status status = print_json(Json("bad \xFF"), output);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().code(), "json_encode_failed");
  EXPECT_EQ(status.error().message().rfind("序列化输出失败：", 0), 0u);
  EXPECT_EQ(out.str(), "");

  // Uses the same stream again: an exact "[]\n" shows that success adds one newline and that the
  // failed call left nothing in front.
  ASSERT_TRUE(print_json(Json::array(), output).ok());
  EXPECT_EQ(out.str(), "[]\n");
}

TEST(PrettyJson, TypedRecordsKeepDeclarationOrderWhileNestedValuesStaySorted) {
  OrderedJson record = OrderedJson::object();
  record["zeta"] = 1;
  // The nested value was parsed as Json, which sorts its keys, so x precedes y even after the
  // conversion. The outer record keeps insertion order, zeta before alpha.
  record["alpha"] = OrderedJson(parse(R"({"y":1,"x":2})"));
  EXPECT_EQ(*dump_json(record, JsonLayout::Pretty),
            "{\n  \"zeta\": 1,\n  \"alpha\": {\n    \"x\": 2,\n    \"y\": 1\n  }\n}");
  EXPECT_EQ(*dump_json(record, JsonLayout::Compact), R"({"zeta":1,"alpha":{"x":2,"y":1}})");
}

TEST(ReadJson, RefusesWhatIsNotExactlyOneJsonValue) {
  // Among these are a byte order mark, a repeated key, a trailing comma, text after a complete
  // value and 1e400, which is too large for a double.
  for (const char* bad : {"", "{", "{} x", "\xEF\xBB\xBF{}", "{\"a\":1,\"a\":2}", "[1,]",
                          "\"\xFF\"", "1e400", "nul"}) {
    auto r = read_json(bad);
    EXPECT_FALSE(r.ok()) << bad;
    EXPECT_FALSE(r.error().reason.empty());
  }
  EXPECT_TRUE(read_json(" {\"a\":[1,2]}\n\t").ok());
  auto dup = read_json(R"({"items":[{"gId":1,"gId":2}]})");
  // The path names the object holding the repeated key, here the first array element, and not the
  // key itself.
  EXPECT_EQ(dup.error().reason, "duplicate key \"gId\" in object at items[0]");
  auto syntax = read_json("{\n  \"a\": x}");
  EXPECT_NE(syntax.error().reason.find("line 2"), std::string::npos) << syntax.error().reason;
}

TEST(ReadJson, FaultDescriptionsNeverQuoteTheInput) {
  // A malformed answer may hold a token; descriptions reach error messages.
  for (const char* text : {R"({"token":"SECRET-123)", R"({"token":SECRET-123})",
                           R"({"pwd":"SECRET-123"} SECRET-123)"}) {
    // The marker sits in an unterminated string, in a bare word and after a complete value, so
    // each input breaks at a different stage of parsing.
    auto r = read_json(text);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().reason.find("SECRET"), std::string::npos) << r.error().reason;
    EXPECT_NE(r.error().reason.find("line 1"), std::string::npos) << r.error().reason;
  }
  EXPECT_NE(read_json("{} x").error().reason.find("expected end of input"), std::string::npos);
}

TEST(ReadJson, DuplicatePolicyFollowsTheObjectPath) {
  JsonReadOptions keep_last_in_sessions;
  // Receives the path of the object in which a key repeats; returning false lets the later value
  // win. Only the object directly under "sessions" is exempt.
  keep_last_in_sessions.duplicate_is_error = [](const JsonPath& path) {
    return path != JsonPath{"sessions"};
  };
  auto r = read_json(R"({"sessions":{"k":{"v":1},"k":{"v":2}}})", keep_last_in_sessions);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value()["sessions"]["k"]["v"], 2);
  // Here v repeats inside sessions.k, one level deeper, so the path differs from the exempt one
  // and the read fails.
  EXPECT_FALSE(read_json(R"({"sessions":{"k":{"v":1,"v":2}}})", keep_last_in_sessions).ok());
}

TEST(ReadJson, IntegersStayIntegersAndOthersBecomeDoubles) {
  EXPECT_TRUE(parse("5").is_number_unsigned());
  EXPECT_TRUE(parse("-5").is_number_integer());
  EXPECT_TRUE(parse("5.0").is_number_float());
  EXPECT_TRUE(parse("5e0").is_number_float());
  // Twenty nines exceed the unsigned 64-bit maximum of about 1.8e19, so the value can only be held
  // as a double.
  EXPECT_TRUE(parse("99999999999999999999").is_number_float());
}

TEST(FormatBeijingTime, ShiftsToUtcPlusEightAndFallsBackOutsideTheCalendar) {
  struct Case {
    std::int64_t seconds;
    std::string text;
  };
  // The shift adds 28800 seconds: 57600 is 16:00 UTC, which becomes midnight of the next day. The
  // range is judged after the shift, so 253402271999 is the last second of year 9999 and one more
  // prints as the bare number. The same happens below year 1. For INT64_MAX the addition itself
  // would overflow, so the limits matter there too.
  const Case cases[] = {
      {0, "1970-01-01 08:00:00 +08:00"},
      {-1, "1970-01-01 07:59:59 +08:00"},
      {86400, "1970-01-02 08:00:00 +08:00"},
      {57600, "1970-01-02 00:00:00 +08:00"},
      {1700000000, "2023-11-15 06:13:20 +08:00"},
      {951782400, "2000-02-29 08:00:00 +08:00"},
      {253402271999, "9999-12-31 23:59:59 +08:00"},
      {253402272000, "253402272000"},
      {-62135625600, "0001-01-01 00:00:00 +08:00"},
      {-62135625601, "-62135625601"},
      {INT64_MAX, "9223372036854775807"},
      {INT64_MIN, "-9223372036854775808"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_beijing_time(c.seconds), c.text) << c.seconds;
  }
  // No shift here: the same instant is 06:13:20 on the 15th in the table above.
  EXPECT_EQ(format_utc_compact(1700000000), "20231114221320");
}

}  // namespace
}  // namespace mibu
