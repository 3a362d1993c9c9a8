/*
 * Checks how the data of a create response becomes a TradeOrder. Most tests go through
 * read_created, which wraps a data text in a success envelope and reads it with the typed reader;
 * the last calls read_trade_order directly to see its message. Together they fix which members may
 * be missing or null, which number forms fit, and where a repeated member is an error.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json_document.hpp"
#include "gateway/open_api_response.hpp"
#include "orders/trade_order.hpp"

namespace mibu {
namespace {

// The data member of a success envelope read the way the create call reads it.
std::optional<TradeOrder> read_created(const std::string& data_text) {
  std::optional<TradeOrder> accepted;
  TypedData typed = typed_data_of(trade_order_reader(), accepted);
  // The data is spliced in as raw text, so repeated members and integers beyond 64 bits reach the
  // reader exactly as written.
  auto read = read_open_api_response(R"({"success":true,"data":)" + data_text + "}", &typed);
  if (!read) {
    return std::nullopt;
  }
  return accepted;
}

// The elements of a JSON array text, as a reader keeps them.
std::vector<JsonValue> elements_of(const std::string& array_text) {
  auto parsed = JsonDocument::parse(array_text);
  // EXPECT, because the ASSERT macros can only be used in functions that return void.
  EXPECT_TRUE(parsed.ok()) << array_text;
  // JsonValue takes the document by shared pointer, since the elements returned are used after
  // this function has ended.
  auto document = std::make_shared<const JsonDocument>(std::move(parsed.value()));
  return JsonValue(document, document->root()).elements();
}

// Both integers sit at the edge of their range, signed for topOrderId and unsigned for splitCount.
// Unknown members are skipped with whatever they hold: the numeric currency in the summary, and
// newMember even though it repeats "a" inside itself.
TEST(TradeOrderReader, ReadsEveryMemberAndIgnoresUnknownOnes) {
  std::optional<TradeOrder> order = read_created(R"({
    "tradeOrderKey": "TO-1", "topOrderId": -9223372036854775808, "topOrderNumber": "xszd-1",
    "upstreamOrderNo": "UP-00000001", "reconcileStatus": "PENDING", "failureMessage": "",
    "submittedAt": "2024-01-02 03:04:05", "createdAt": "c", "updatedAt": "u",
    "splitCount": 18446744073709551615,
    "summary": {"goodsPayableAmount": "100.00", "discountAmount": "0", "freightAmount": "8.5",
                "returnGoodsAmount": "1", "returnFreightAmount": "2", "netPayableAmount": "105.50",
                "currency": 5},
    "fulfillmentOrders": [{"orderId": 1, "orderId": 2}, "x", null],
    "freightBills": [],
    "newMember": {"a": 1, "a": 2}
  })");
  ASSERT_TRUE(order);
  TradeOrder expected;
  expected.tradeOrderKey = "TO-1";
  expected.topOrderId = INT64_MIN;
  expected.topOrderNumber = "xszd-1";
  expected.upstreamOrderNo = "UP-00000001";
  expected.reconcileStatus = "PENDING";
  expected.failureMessage = "";
  expected.submittedAt = "2024-01-02 03:04:05";
  expected.createdAt = "c";
  expected.updatedAt = "u";
  expected.splitCount = UINT64_MAX;
  // Filled by position, in the same order as the amounts in the JSON above; reordering the members
  // of the summary type would shift these values.
  expected.summary = {"100.00", "0", "8.5", "1", "2", "105.50"};
  // Inside a list element a repeated member is the later one, as in any untyped value.
  expected.fulfillmentOrders = elements_of(R"([{"orderId":2},"x",null])");
  EXPECT_EQ(*order, expected);
}

TEST(TradeOrderReader, MissingAndNullMembersOfTheOptionalKindAreAbsent) {
  std::optional<TradeOrder> empty = read_created("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, TradeOrder{});

  // splitCount and the two lists are left out here, and summary is an empty object, because null
  // is refused for each of them even though leaving them out is fine.
  std::optional<TradeOrder> nulls = read_created(R"({
    "tradeOrderKey": null, "topOrderId": null, "topOrderNumber": null, "upstreamOrderNo": null,
    "reconcileStatus": null, "failureMessage": null, "submittedAt": null, "createdAt": null,
    "updatedAt": null, "summary": {}})");
  ASSERT_TRUE(nulls);
  EXPECT_EQ(*nulls, TradeOrder{});
}

// Types are strict: 2.0 is not an integer, and an amount must be a string. Repeats are refused at
// the top level and in the summary, even for unknown members or equal values, unlike repeats
// deeper down, which the first test accepts.
TEST(TradeOrderReader, RefusesDataThatDoesNotFitOrRepeatsAMember) {
  struct Case {
    std::string name;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"not an object", R"([{"splitCount":1}])"},
      {"a string", R"("TO-1")"},
      {"splitCount as a string", R"({"splitCount":"2"})"},
      {"splitCount negative", R"({"splitCount":-1})"},
      {"splitCount with a fraction", R"({"splitCount":2.0})"},
      {"splitCount beyond 64 bits", R"({"splitCount":18446744073709551616})"},
      {"splitCount null", R"({"splitCount":null})"},
      {"topOrderId as a string", R"({"topOrderId":"5"})"},
      {"topOrderId with a fraction", R"({"topOrderId":5.0})"},
      {"topOrderId beyond signed 64 bits", R"({"topOrderId":9223372036854775808})"},
      {"a text member as a number", R"({"tradeOrderKey":1})"},
      {"a text member as an object", R"({"upstreamOrderNo":{}})"},
      {"summary null", R"({"summary":null})"},
      {"summary an array", R"({"summary":[]})"},
      {"an amount as a number", R"({"summary":{"netPayableAmount":105.5}})"},
      {"an amount null", R"({"summary":{"freightAmount":null}})"},
      {"sub-orders as an object", R"({"fulfillmentOrders":{"orderId":1}})"},
      {"freight bills null", R"({"freightBills":null})"},
      {"a known member twice", R"({"splitCount":1,"splitCount":1})"},
      {"an unknown member twice", R"({"extra":1,"extra":1})"},
      {"an amount twice", R"({"summary":{"freightAmount":"1","freightAmount":"1"}})"},
      {"an unknown summary member twice", R"({"summary":{"x":1,"x":2}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read_created(c.data));
  }
}

// A default JsonValue is null, and null is an error here, whereas an empty object reads as an
// order with nothing set.
TEST(TradeOrderReader, AnAbsentDataDoesNotReadAsAnOrder) {
  Result<TradeOrder, std::string> read = read_trade_order(JsonValue());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "expected a TradeOrder object, found null");
}

}  // namespace
}  // namespace mibu
