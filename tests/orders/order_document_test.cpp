/*
 * Feeds whole JSON texts to parse_order_document and checks either the CreateOrderRequest that
 * comes out or the exact error. Keys that name logistics are looked for first and have their own
 * error code; after that come JSON syntax, field names, types and quantities, which share the code
 * invalid_order_json. The last test calls quantity_from_json directly, because the value check
 * made on a number in a full document is not part of that function. Most tests are tables whose
 * rows carry a name or the input itself into the failure text.
 */
#include <gtest/gtest.h>

#include "orders/order_request.hpp"
#include "support/order_test_support.hpp"

namespace mibu {
namespace {

// Members other than items keep their defaults, so comparing a parsed request with this one also
// proves that a null or omitted key left its field unset.
CreateOrderRequest items_only(std::vector<OrderItemInput> items) {
  CreateOrderRequest request;
  request.items = std::move(items);
  return request;
}

// One expected request, full, stands for three spellings of the same order: camelCase keys,
// snake_case keys in another order, and a bare array read by position. A quantity may be a string
// or a number in each; the number 2.50 has to arrive as "2.5" and the number 10 as "10" to equal
// it.
TEST(OrderDocument, ReadsEveryAcceptedForm) {
  CreateOrderRequest full;
  full.items = {{12345, "10"}, {67890, "2.5"}};
  // A negative id is accepted: at this stage receivingId only has to be an integer in the signed
  // 64-bit range.
  full.receivingId = -7;
  full.receivingArea = "广东省;深圳市;南山区;粤海街道";
  // The outer spaces here and in upstreamOrderNo are deliberate. The parser must hand text fields
  // over untouched, so trimming them while reading would break the comparison.
  full.detailAddress = " 科技园 1 号 ";
  full.consignee = "张三";
  full.phone = "13800000000";
  full.remark = "";
  full.upstreamOrderNo = " PO-1 ";

  CreateOrderRequest id_zero = items_only({{1, "1"}});
  id_zero.receivingId = 0;
  // gId is unsigned and receivingId signed, so this request holds the largest value of the one
  // (2^64 - 1) and the smallest of the other. One step beyond the top of either range is refused
  // in the next test.
  CreateOrderRequest id_min = items_only({{18446744073709551615ULL, "1"}});
  id_min.receivingId = INT64_MIN;
  CreateOrderRequest id_max = items_only({{1, "1"}});
  id_max.receivingId = INT64_MAX;
  // An empty items list is a readable document. Only a missing, null or non-array items is refused
  // here.
  CreateOrderRequest remark_only = items_only({});
  remark_only.remark = "加急";

  struct Case {
    const char* name;
    std::string text;
    CreateOrderRequest expected;
  };
  const Case cases[] = {
      {"camelCase object",
       R"({"items":[{"gId":12345,"quantity":"10"},{"gId":67890,"quantity":2.50}],
           "receivingId":-7,"receivingArea":"广东省;深圳市;南山区;粤海街道",
           "detailAddress":" 科技园 1 号 ","consignee":"张三","phone":"13800000000",
           "remark":"","upstreamOrderNo":" PO-1 "})",
       full},
      {"snake_case aliases",
       R"({"upstream_order_no":" PO-1 ","remark":"","phone":"13800000000","consignee":"张三",
           "detail_address":" 科技园 1 号 ","receiving_area":"广东省;深圳市;南山区;粤海街道",
           "receiving_id":-7,"items":[{"g_id":12345,"quantity":10},{"g_id":67890,"quantity":"2.5"}]})",
       full},
      {"array of the eight values, items as pairs",
       R"([[[12345,"10"],[67890,2.5]],-7,"广东省;深圳市;南山区;粤海街道"," 科技园 1 号 ",
           "张三","13800000000",""," PO-1 "])",
       full},
      {"null means absent", R"({"items":[{"gId":1,"quantity":"1"}],"receivingId":null,
           "receivingArea":null,"detailAddress":null,"consignee":null,"phone":null,
           "remark":null,"upstreamOrderNo":null})",
       items_only({{1, "1"}})},
      {"array form with nulls", R"([[{"gId":1,"quantity":1}],null,null,null,null,null,null,null])",
       items_only({{1, "1"}})},
      {"white space around the document", " \r\n\t{\"items\":[]}\n\n", items_only({})},
      {"receivingId 0", R"({"items":[{"gId":1,"quantity":"1"}],"receivingId":0})", id_zero},
      {"extreme integers",
       R"({"items":[{"gId":18446744073709551615,"quantity":"1"}],"receivingId":-9223372036854775808})",
       id_min},
      {"largest receivingId", R"({"receivingId":9223372036854775807,"items":[[1,"1"]]})", id_max},
      {"empty items and a remark", R"({"items":[],"remark":"加急"})", remark_only},
  };
  for (const Case& c : cases) {
    auto result = parse_order_document(c.text);
    // ASSERT rather than EXPECT, since the next line dereferences the result. The first row that
    // fails therefore ends the whole table.
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(*result, c.expected) << c.name;
  }
}

// Errors tell where they occurred. Syntax errors give a line and column counted from 1: in
// {"items":[]} {} the object fills columns 1 to 12, column 13 is the space, and the stray brace is
// at 14. Field errors give a path whose item index counts from 0, so the second item is items[1].
// A key repeated literally is a "duplicate key", while one field given under both its names is a
// "duplicate field", reported under the camelCase name.
TEST(OrderDocument, RefusesWhatIsNotAnOrder) {
  struct Case {
    const char* name;
    std::string text;
    const char* detail;  // part of the reader's detail
  };
  const Case cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF{\"items\":[]}", "byte-order mark"},
      {"trailing text", R"({"items":[]} {})", "line 1, column 14"},
      {"syntax error on line 2", "{\n  \"items\": [,]\n}", "line 2, column 13"},
      {"empty text", "", "line 1, column 1"},
      {"invalid UTF-8 in a string", "{\"items\":[],\"remark\":\"\xFF\"}", "line 1"},
      {"a string at the top", R"("order")", "invalid type at the top level"},
      {"a number at the top", "42", "invalid type at the top level"},
      {"missing items", R"({"remark":"x"})", "missing field `items`"},
      {"items null", R"({"items":null})", "invalid type at items: expected an array"},
      {"items an object", R"({"items":{"gId":1}})", "invalid type at items"},
      {"unknown top-level key", R"({"items":[],"foo":1})", "unknown field `foo` at the top level"},
      {"unknown key in the second item",
       R"({"items":[{"gId":1,"quantity":"1"},{"gId":2,"quantity":"1","foo":true}]})",
       "unknown field `foo` at items[1]"},
      {"logistics key inside an item", R"({"items":[{"gId":1,"quantity":"1","logisticsId":3}]})",
       "unknown field `logisticsId` at items[0]"},
      {"key given twice", R"({"items":[],"remark":"a","remark":"b"})", "duplicate key \"remark\""},
      {"key given twice in an item", R"({"items":[{"gId":1,"gId":1,"quantity":"1"}]})",
       "duplicate key \"gId\" in object at items[0]"},
      {"field under both names", R"({"items":[],"receivingId":1,"receiving_id":1})",
       "duplicate field `receivingId`"},
      {"item field under both names", R"({"items":[{"gId":1,"g_id":1,"quantity":"1"}]})",
       "duplicate field `gId` at items[0]"},
      {"receivingId with a fraction", R"({"items":[],"receivingId":5.0})",
       "invalid type at receivingId"},
      {"receivingId with an exponent", R"({"items":[],"receivingId":1e3})",
       "invalid type at receivingId"},
      {"receivingId above the signed range", R"({"items":[],"receivingId":9223372036854775808})",
       "invalid type at receivingId"},
      {"receivingId as a string", R"({"items":[],"receivingId":"5"})",
       "invalid type at receivingId"},
      {"gId with a fraction", R"({"items":[{"gId":5.0,"quantity":"1"}]})",
       "invalid type at items[0].gId"},
      {"gId negative", R"({"items":[{"gId":-1,"quantity":"1"}]})", "invalid type at items[0].gId"},
      // Shown as written: "found integer 0" would contradict "expected a non-negative integer".
      {"gId minus zero", R"({"items":[[1,"1"],{"gId":-0,"quantity":"1"}]})",
       "invalid type at items[1].gId: expected a non-negative integer without fraction or exponent "
       "in the unsigned 64-bit range, found integer -0"},
      {"gId above the unsigned range", R"({"items":[{"gId":18446744073709551616,"quantity":"1"}]})",
       "invalid type at items[0].gId"},
      {"gId as a string", R"({"items":[{"gId":"5","quantity":"1"}]})",
       "invalid type at items[0].gId"},
      {"gId null", R"({"items":[{"gId":null,"quantity":"1"}]})", "invalid type at items[0].gId"},
      {"gId missing", R"({"items":[{"quantity":"1"}]})", "missing field `gId` at items[0]"},
      {"quantity missing", R"({"items":[[1,"1"],{"gId":1}]})",
       "missing field `quantity` at items[1]"},
      {"text field as a number", R"({"items":[],"phone":13800000000})", "invalid type at phone"},
      {"array form too short", R"([[],null,null])", "invalid length 3 at the top level"},
      {"item pair too long", R"({"items":[[1,"1",2]]})", "invalid length 3 at items[0]"},
      {"item as a number", R"({"items":[5]})", "invalid type at items[0]"},
  };
  for (const Case& c : cases) {
    auto result = parse_order_document(c.text);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().kind(), ErrorKind::Invalid) << c.name;
    EXPECT_EQ(result.error().code(), "invalid_order_json") << c.name;
    const std::string& message = result.error().message();
    // Searching backwards from position 0 can only match at the very start, so this is a "starts
    // with" test. The detail on the next line may stand anywhere in the message.
    EXPECT_EQ(message.rfind("下单 JSON 格式错误：", 0), 0u) << c.name << ": " << message;
    EXPECT_NE(message.find(c.detail), std::string::npos) << c.name << ": " << message;
  }
}

// A quantity that is neither number nor string gets one fixed message without a path. Null belongs
// here too: it is a wrong type, not an absent field, whereas leaving the key out gives "missing
// field `quantity`".
TEST(OrderDocument, QuantityOfAWrongTypeHasItsOwnDetail) {
  for (const char* quantity : {"true", "null", "[]", "{}"}) {
    auto result =
        parse_order_document(std::string(R"({"items":[{"gId":1,"quantity":)") + quantity + "}]}");
    ASSERT_FALSE(result) << quantity;
    EXPECT_EQ(result.error().code(), "invalid_order_json");
    EXPECT_EQ(result.error().message(),
              "下单 JSON 格式错误：quantity 必须为数字或十进制数字字符串");
  }
}

// A numeric quantity passes through a double and is written back in shortest form. It is accepted
// when that text has the same decimal value as the literal: 2.50 becomes 2.5 and 1e2 becomes
// 100.0, both equal in value. 0.1 passes as well, although no double holds it exactly, because the
// two decimal texts are what must agree.
TEST(OrderDocument, ANumberIsSentOnlyWhenItsValueSurvives) {
  auto quantity_of = [](const std::string& literal) {
    return parse_order_document(R"({"items":[{"gId":1,"quantity":)" + literal + "}]}");
  };
  struct Kept {
    const char* literal;
    const char* sent;
  };
  for (const Kept& c : {Kept{"2.5", "2.5"}, Kept{"2.50", "2.5"}, Kept{"10", "10"},
                        Kept{"1e2", "100.0"}, Kept{"0.1", "0.1"}, Kept{"4.80E0", "4.8"},
                        Kept{"1e16", "1e+16"}, Kept{"-0.0", "-0.0"}, Kept{"0.000001", "1e-6"}}) {
    auto result = quantity_of(c.literal);
    ASSERT_TRUE(result) << c.literal << ": " << result.error();
    EXPECT_EQ(result->items.at(0).quantity, c.sent) << c.literal;
  }
  // Today's double would send another number: refused, with the way out.
  auto refused = quantity_of("123456789.123456789");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "invalid_order_json");
  EXPECT_EQ(refused.error().message(),
            "下单 JSON 格式错误：quantity 123456789.123456789 的数值无法精确保留（将变为 "
            "123456789.12345679），请写成字符串，如 \"123456789.123456789\"");
  // The first has more digits than a double can carry, the second collapses to 0.3, and the third
  // is beyond the largest double.
  for (const char* literal : {"123456789012345678901234", "0.30000000000000000001", "1e400"}) {
    EXPECT_FALSE(quantity_of(literal)) << literal;
  }
  // As a string it goes out exactly as written.
  auto text = parse_order_document(R"({"items":[{"gId":1,"quantity":"123456789.123456789"}]})");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->items.at(0).quantity, "123456789.123456789");
}

// The presence of such a key at the top level decides, whatever its value, so null and {} count as
// well. Most rows add a second fault that would give invalid_order_json by itself; getting
// INVALID_ARGUMENT instead proves the order of the checks. Inside an item, logisticsId is merely
// an unknown field, as the table of refusals shows.
TEST(OrderDocument, LogisticsKeysRefuseTheDocumentBeforeAnyOtherCheck) {
  const char* documents[] = {
      R"({"items":[{"gId":1,"quantity":"1"}],"logisticsService":"SF"})",
      R"({"items":[{"gId":1,"quantity":"1"}],"logistics_service":{}})",
      R"({"items":[{"gId":1,"quantity":"1"}],"logisticsId":null})",
      R"({"items":[{"gId":1,"quantity":"1"}],"logistics_id":7})",
      R"({"logisticsId":1})",                                   // before the missing items
      R"({"items":"none","foo":1,"logistics_id":1})",           // before unknown keys and types
      R"({"receivingId":1,"receiving_id":2,"logisticsId":1})",  // before duplicate names
      R"({"logisticsId":1,"remark":"a","remark":"b"})",         // before a repeated key
      R"({"items":[{"gId":1,"gId":2,"quantity":"1"}],"logistics_id":1})",
      R"({"items":[[0,"x"],{"foo":1}],"logisticsService":"SF"})",  // before item faults
  };
  for (const char* text : documents) {
    auto result = parse_order_document(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(result.error().code(), "INVALID_ARGUMENT") << text;
    EXPECT_EQ(result.error().message(), "开放平台下单不支持自定义物流参数，系统默认使用Mibu配送");
  }
}

// Strings lose their outer spaces and nothing else, so "4.80" keeps its last zero and "007" its
// leading ones. Integers that fit 64 bits keep their digits; other numbers take the shortest text
// that gives the same double.
TEST(QuantityFromJson, KeepsStringsAndWritesNumbersInShortestForm) {
  struct Case {
    const char* json;
    const char* text;
  };
  // The rows around the switch to exponent form fix its limits: 1e15 is still written out with
  // ".0" while 1e16 becomes 1e+16, and 0.00001 stays plain while 0.000001 becomes 1e-6. The
  // 24-digit integer is rounded here without an error; refusing such a loss happens when a whole
  // document is parsed.
  const Case cases[] = {
      {R"(" 4.80 ")", "4.80"},
      {R"("007")", "007"},
      {R"("abc")", "abc"},  // the grammar is checked later, not here
      {"10", "10"},
      {"-3", "-3"},
      {"0", "0"},
      {"18446744073709551615", "18446744073709551615"},
      {"10.0", "10.0"},
      {"2.50", "2.5"},
      {"4.8", "4.8"},
      {"0.1", "0.1"},
      {"0.00001", "0.00001"},
      {"0.000001", "1e-6"},
      {"1.5e-7", "1.5e-7"},
      {"1e15", "1000000000000000.0"},
      {"1e16", "1e+16"},
      {"1e20", "1e+20"},
      {"123456789012345678901234", "1.2345678901234569e+23"},
      {"-2.5", "-2.5"},
      {"0.0", "0.0"},
  };
  for (const Case& c : cases) {
    auto read = read_json(c.json);
    ASSERT_TRUE(read.ok()) << c.json;
    auto text = quantity_from_json(read.value());
    ASSERT_TRUE(text) << c.json;
    EXPECT_EQ(*text, c.text) << c.json;
  }
}

}  // namespace
}  // namespace mibu
