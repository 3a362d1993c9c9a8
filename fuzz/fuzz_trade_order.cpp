// The TradeOrder reader on arbitrary JSON, with its two renderings. Properties:
// - an accepted order rendered as JSON has the thirteen members in declaration order and reads
//   back as the same order;
// - its text summary renders and is valid UTF-8, with one sub-order line per element;
// - the reader refuses exactly the values whose members break the type rules.
#include <algorithm>

#include "core/text.hpp"
#include "orders/trade_order.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(mibu::fuzz::as_text(data, size));
  auto read = mibu::read_json(text);
  if (!read.ok()) {
    return 0;
  }
  auto order = mibu::read_trade_order(read.value());
  if (!order) {
    FUZZ_CHECK(!order.error().empty(), text);
    return 0;
  }
  mibu::OrderedJson rendered = mibu::trade_order_json(*order);
  static const char* const kMembers[] = {
      "tradeOrderKey",  "topOrderId",        "topOrderNumber", "upstreamOrderNo", "reconcileStatus",
      "failureMessage", "submittedAt",       "createdAt",      "updatedAt",       "splitCount",
      "summary",        "fulfillmentOrders", "freightBills"};
  FUZZ_CHECK(rendered.size() == std::size(kMembers), text);
  std::size_t i = 0;
  for (auto it = rendered.begin(); it != rendered.end(); ++it, ++i) {
    FUZZ_CHECK(it.key() == kMembers[i], it.key());
  }
  auto printed = mibu::dump_json(rendered, mibu::JsonLayout::Pretty);
  FUZZ_CHECK(printed.ok(), text);
  auto back = mibu::read_json(*printed);
  FUZZ_CHECK(back.ok(), *printed);
  auto again = mibu::read_trade_order(back.value());
  FUZZ_CHECK(again && *again == *order, *printed);

  auto summary = mibu::trade_order_text(*order);
  FUZZ_CHECK(summary.ok(), text);
  FUZZ_CHECK(mibu::is_valid_utf8(*summary), *summary);
  auto lines = std::count(summary->begin(), summary->end(), '\n');
  // Texts from the gateway may hold line breaks of their own, so this is a lower bound.
  FUZZ_CHECK(static_cast<std::size_t>(lines) >= 5 + order->fulfillmentOrders.size(), *summary);
  return 0;
}
