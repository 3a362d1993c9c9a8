#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/json_document.hpp"
#include "core/result.hpp"
#include "gateway/open_api_response.hpp"

namespace mibu {

// Money amounts of a trade order, decimal texts exactly as the gateway sends them (never parsed
// as numbers); a missing amount is the empty text. Members in declaration order.
struct TradeOrderSummary {
  std::string goodsPayableAmount;
  std::string discountAmount;
  std::string freightAmount;
  std::string returnGoodsAmount;
  std::string returnFreightAmount;
  std::string netPayableAmount;

  bool operator==(const TradeOrderSummary&) const = default;
};

// The two-level order the gateway answers a creation with: the trade order and its fulfilment
// sub-orders. Members in declaration order, which is also the order of its JSON rendering.
struct TradeOrder {
  std::optional<std::string> tradeOrderKey;
  std::optional<std::int64_t> topOrderId;
  std::optional<std::string> topOrderNumber;
  std::optional<std::string> upstreamOrderNo;
  std::optional<std::string> reconcileStatus;
  std::optional<std::string> failureMessage;
  std::optional<std::string> submittedAt;
  std::optional<std::string> createdAt;
  std::optional<std::string> updatedAt;
  std::uint64_t splitCount = 0;
  TradeOrderSummary summary;
  // Each element kept as received, in the answer's document (shared, not copied).
  std::vector<JsonValue> fulfillmentOrders;
  std::vector<JsonValue> freightBills;

  bool operator==(const TradeOrder&) const = default;
};

// Reads a TradeOrder strictly from an answer's data: unknown members are ignored, but a member
// that is present must have its type. The optional members accept null as absent; splitCount
// must be a non-negative integer, summary an object of string amounts, and the two lists arrays.
// The error says why the value is not a TradeOrder.
Result<TradeOrder, std::string> read_trade_order(const JsonValue& data);

// data of the create call read as a TradeOrder: besides the type rules, a member given twice
// in data itself or in its summary makes the answer unusable (inside the list elements the
// later member wins, as in any untyped value).
const DataReader<TradeOrder>& trade_order_reader();

// The order's ten members before its summary (identifiers, status, times, splitCount), in
// declaration order with null for the absent ones: the head of trade_order_json, and what a batch
// of orders prints of each order it created.
OrderedJson trade_order_identity(const TradeOrder& order);

// The order as JSON: all thirteen members in declaration order with null for the absent ones,
// the summary's six amounts in their order; objects inside the lists stay key-sorted. The lists
// are written from the answer's document: the record refers to the order, which must outlive it.
JsonRecord trade_order_json(const TradeOrder& order);

// The Chinese summary shown after a successful creation, one line per fact, each line ended by
// a newline. It goes to `print` in pieces of whole lines, about a megabyte each, so that a long
// list of sub-orders is never held as one text; the first failure of `print` ends it.
Status trade_order_text(const TradeOrder& order,
                        const std::function<Status(std::string_view)>& print);

}  // namespace mibu
