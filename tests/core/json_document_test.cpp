/*
 * Parses JSON texts with JsonDocument and compares what comes back with an expected string, the
 * nlohmann-based writer or the separate tree reader. A test usually goes from text through parse
 * to a document, then from its root node to printed text, a converted value or a looked-up member.
 * Refused texts are checked by the exact reason, position included. The last test also passes a
 * stream whose callbacks take the elements of one chosen array during the parse, and then checks
 * what remains in the document.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/json_document.hpp"

namespace mibu {
namespace {

// For texts that must parse: the document is moved out of the result, so the caller owns it. The
// failure message is evaluated only when the check fails, which keeps error() from being called on
// a successful result.
JsonDocument parse_ok(const std::string& text, const JsonReadOptions& options = {}) {
  auto parsed = JsonDocument::parse(text, options);
  EXPECT_TRUE(parsed.ok()) << text << ": " << parsed.error().reason;
  return std::move(parsed.value());
}

std::string pretty(const JsonDocument& doc) {
  std::string out;
  doc.write(doc.root(), JsonLayout::Pretty, out);
  return out;
}

// The expected text comes from the same parsed document through to_json, so only the two printers
// are compared here; a misread value would look the same on both sides. The next test covers
// reading.
TEST(JsonDocument, PrintsLikeTheValueWriterForEveryKindOfValue) {
  // The document printer and the nlohmann-based writer must agree byte for byte.
  const char* texts[] = {
      R"({"b":1,"a":{"d":[true,false,null],"c":"x"},"":[],"e":{}})",
      R"([1,-1,-0,0.5,1e300,-2.5e-8,12.30,100.0,18446744073709551615,-9223372036854775808])",
      R"(["\u0041\u00e9\u4e2d\ud83d\ude00","\"quoted\" \\ \/ \b\f\n\r\t\u0001\u001f","广东省"])",
      R"({"z":{"y":{"x":{"w":[[[],[{}]]]}}}})",
      R"("plain")",
      R"(99999999999999999999)",
      R"({"k\u0061":1,"ka2":2,"K":3})",
  };
  for (const char* text : texts) {
    JsonDocument doc = parse_ok(text);
    auto expected = dump_json(doc.to_json(doc.root()), JsonLayout::Pretty);
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(pretty(doc), *expected) << text;
    std::string compact;
    doc.write(doc.root(), JsonLayout::Compact, compact);
    EXPECT_EQ(compact, *dump_json(doc.to_json(doc.root()), JsonLayout::Compact)) << text;
  }
}

TEST(JsonDocument, ReadsAndPrintsLikeTheTreeReader) {
  // Checked against read_json, which shares no code with the node list: member values of every
  // kind right after their names (the walk from a name skips its value's subtree), escaped and
  // empty names, and names whose first bytes are equal, differ, or are above 0x7F (byte order:
  // "z" before "é" before "中").
  const char* texts[] = {
      R"({"é":1,"z":{"a":[1,{"b":2}],"":{}},"中":[[],{}],"zz":"v","a\u00e9":true,"":null})",
      R"([{"x":{"y":{"z":[]}},"w":[{"v":0.25}]},{"x":[],"w":{}},[{"":[[{"":1}]]}]])",
      R"({"ab":1,"aa":2,"a":3,"b\"":4,"b":{"bb":[1,2,3],"ba":{"c":-0}},"\u0000":5})",
      R"({"list":[1,2,3],"after":{"k":"v"},"last":[{"n":null}]})",
  };
  for (const char* text : texts) {
    JsonDocument doc = parse_ok(text);
    auto tree = read_json(text);
    ASSERT_TRUE(tree.ok()) << text;
    EXPECT_EQ(doc.to_json(doc.root()), *tree) << text;
    // This also pins the member order. In the third text the names must come out by their decoded
    // bytes: the NUL name, a, aa, ab, b, then b followed by a quote.
    EXPECT_EQ(pretty(doc), *dump_json(*tree, JsonLayout::Pretty)) << text;
  }
}

TEST(JsonDocument, AllowedDuplicateNamesPrintTheLaterMemberOnce) {
  JsonReadOptions lenient;
  // Answering false for every path allows repeats at each depth, including inside the value of
  // "a". There the second "a" replaces 1 with an object whose own "x" ends as 3.
  lenient.duplicate_is_error = [](const JsonPath&) { return false; };
  JsonDocument doc = parse_ok(R"({"b":1,"a":1,"b":2,"a":{"x":1,"x":3},"c":0})", lenient);
  EXPECT_EQ(pretty(doc), "{\n  \"a\": {\n    \"x\": 3\n  },\n  \"b\": 2,\n  \"c\": 0\n}");
  EXPECT_EQ(doc.to_json(doc.root())["b"], 2);
  ASSERT_TRUE(doc.find(doc.root(), "b"));
  EXPECT_EQ(doc.number_text(*doc.find(doc.root(), "b")), "2");
  EXPECT_FALSE(doc.find(doc.root(), "missing"));
}

TEST(JsonDocument, DuplicateCheckSeesEscapedNamesAndLargeObjects) {
  EXPECT_FALSE(JsonDocument::parse(R"({"a":1,"\u0061":2})").ok());
  std::string large = "{";
  // These names are not in ascending byte order, since k10 sorts before k9, and the repeated k17
  // stands far from its first use. Comparing neighbours as they arrive would miss it. Each member
  // ends with a comma so that the repeated one can follow.
  for (int i = 0; i < 40; ++i) {
    large += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  }
  large += "\"k17\":0}";
  auto parsed = JsonDocument::parse(large);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().reason, "duplicate key \"k17\" in object at $");
  // The reason names the object holding the repeat by its path: list[1] is the second element,
  // while the top level is written as $.
  auto nested = JsonDocument::parse(R"({"list":[{"ok":1},{"x":1,"x":2}]})");
  EXPECT_EQ(nested.error().reason, "duplicate key \"x\" in object at list[1]");
}

TEST(JsonDocument, RefusesMalformedTextWithItsPosition) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Lines and columns count from 1. A bad number or literal is reported where it starts if the
  // whole token is at fault (1e400, tru), but at the missing character if something had to follow:
  // "1." is two characters long and fails at column 3.
  const Case cases[] = {
      {"", "parse error at line 1, column 1: unexpected end of input; expected a value"},
      {"{\n  \"a\" 1}", "parse error at line 2, column 7: unexpected '1'; expected ':'"},
      {"[1 2]", "parse error at line 1, column 4: unexpected '2'; expected ',' or ']'"},
      {"{\"a\":1,}",
       "parse error at line 1, column 8: unexpected '}'; expected a string member name"},
      {"01", "parse error at line 1, column 2: unexpected '1'; expected end of input"},
      {"1.", "parse error at line 1, column 3: invalid number; expected a digit after '.'"},
      {"-", "parse error at line 1, column 2: invalid number; expected a digit"},
      {"1e400", "parse error at line 1, column 1: number out of range"},
      {"tru", "parse error at line 1, column 1: invalid literal; expected 'true'"},
      {"\"a\tb\"",
       "parse error at line 1, column 3: invalid string: control character must be escaped"},
      {"\"\\x\"", "parse error at line 1, column 2: invalid string: unknown escape"},
      {"\"\\ud800\"",
       "parse error at line 1, column 2: invalid string: a high surrogate must be "
       "followed by a low surrogate"},
      {"\"\xC0\xAF\"", "parse error at line 1, column 2: invalid string: ill-formed UTF-8 byte"},
      {"\"abc", "parse error at line 1, column 5: invalid string: missing closing quote"},
      {"\xEF\xBB\xBF{}", "unexpected byte-order mark at line 1, column 1"},
      {"{} \x01", "parse error at line 1, column 4: unexpected byte 0x01; expected end of input"},
  };
  for (const Case& c : cases) {
    auto parsed = JsonDocument::parse(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error().reason, c.error) << c.text;
  }
  EXPECT_TRUE(JsonDocument::parse("1e-400").ok());  // underflow reads as zero
}

TEST(JsonDocument, DeepNestingIsRefusedNotACrash) {
  std::string deep(1000, '[');
  deep += std::string(1000, ']');
  EXPECT_TRUE(JsonDocument::parse(deep).ok());
  // No bracket is ever closed, yet the reason is the depth and not the end of input: the limit is
  // applied as a bracket opens, so the 1001st one stops the parse.
  std::string deeper(100000, '[');
  auto parsed = JsonDocument::parse(deeper);
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error().reason,
            "parse error at line 1, column 1001: nesting deeper than 1000 levels");
}

TEST(JsonDocument, StreamedOutputEqualsTheBufferedOne) {
  std::string big = "[";
  for (int i = 0; i < 50000; ++i) {
    // Inside the raw string \n stays a backslash and an n, so the parser sees an escape and the
    // printer has to write it again. The closing null takes up the last comma.
    big += R"({"id":)" + std::to_string(i) + R"(,"name":"商品\n)" + std::to_string(i) + R"("},)";
  }
  big += "null]";
  JsonDocument doc = parse_ok(big);
  std::ostringstream streamed;
  doc.write(doc.root(), JsonLayout::Pretty, streamed);
  EXPECT_EQ(streamed.str(), pretty(doc));
  // An element with a five-digit id prints as 54 bytes, so 50000 of them give roughly 2.7 million,
  // above the 2097152 required here. Fewer or shorter elements could fall below it.
  EXPECT_GT(streamed.str().size(), std::size_t{1} << 21);  // several chunks
}

}  // namespace
}  // namespace mibu

namespace mibu {
namespace {

// One array directly inside the top level is handed over element by element and then dropped:
// each element arrives complete, with its index, escapes resolved, and nothing of an element
// leaks into the next one or into the rest of the document.
TEST(JsonDocument, AStreamedArrayHandsOverEachElementAndReadsBackEmpty) {
  const std::string text =
      R"({"head":"\u0041","items":[{"a":"\u4e2d\n","b":[1,{"c":null}]},"\"q\"",[],-0,)"
      R"({"a":"x","a":"y"}],"other":[1,2],"tail":"t\u00e9"})";
  std::vector<std::string> seen;
  std::vector<std::uint32_t> indices;
  JsonReadOptions options;
  // The last element of items repeats "a", which would otherwise be refused; the later value "y"
  // is the one expected.
  options.duplicate_is_error = [](const JsonPath&) { return false; };
  JsonDocument::StreamedArray stream;
  std::vector<JsonPath> asked;
  stream.select = [&](const JsonPath& path) {
    asked.push_back(path);
    return path == JsonPath{"items"};
  };
  // The element is written out during the call because it is dropped afterwards; keeping its node
  // id for later would not work.
  stream.element = [&](const JsonDocument& doc, JsonDocument::NodeId element, std::uint32_t index) {
    std::string compact;
    doc.write(element, JsonLayout::Compact, compact);
    seen.push_back(compact);
    indices.push_back(index);
  };
  auto parsed = JsonDocument::parse(text, options, stream);
  ASSERT_TRUE(parsed.ok()) << parsed.error().reason;
  EXPECT_EQ(asked, (std::vector<JsonPath>{{"items"}, {"other"}}));  // arrays of the top level only
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"a":"中\n","b":[1,{"c":null}]})", R"("\"q\"")",
                                            "[]", "0", R"({"a":"y"})"}));
  EXPECT_EQ(indices, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  const JsonDocument& doc = parsed.value();
  std::string rest;
  doc.write(doc.root(), JsonLayout::Compact, rest);
  // The streamed array keeps its name and place but has no elements, while "other", for which
  // select answered false, is kept whole.
  EXPECT_EQ(rest, R"({"head":"A","items":[],"other":[1,2],"tail":"té"})");

  // A fault after the streamed array is still found, with its position.
  auto broken = JsonDocument::parse(R"({"items":[1,2],"x":})", options, stream);
  // The closing brace after "x": is the 20th character, so dropping elements must not disturb the
  // position count. This parse calls the same callbacks and adds to the same vectors, so checks on
  // their contents belong above it.
  ASSERT_FALSE(broken.ok());
  EXPECT_NE(broken.error().reason.find("line 1, column 20"), std::string::npos)
      << broken.error().reason;

  // Without a streamed array nothing changes.
  auto plain = JsonDocument::parse(R"([[1,2],[3]])", {}, stream);
  // The top level is an array here, so no path equals "items" and both inner arrays must stay in
  // the document.
  ASSERT_TRUE(plain.ok());
  std::string whole;
  plain.value().write(plain.value().root(), JsonLayout::Compact, whole);
  EXPECT_EQ(whole, "[[1,2],[3]]");
}

}  // namespace
}  // namespace mibu
