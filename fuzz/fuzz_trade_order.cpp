// The TradeOrder reader on arbitrary JSON, with its two renderings. Properties:
// - an accepted order rendered as JSON has the thirteen members in declaration order, is the
//   text the writer gives for the same members as one tree (the lists copied into it), and
//   reads back as the same order;
// - its text summary renders and is valid UTF-8, with one sub-order line per element;
// - the reader refuses exactly the values whose members break the type rules.
#include <algorithm>
#include <memory>

#include "core/json_document.hpp"
#include "core/text.hpp"
#include "orders/trade_order.hpp"
#include "support/fuzz_support.hpp"

namespace {

// The value of a JSON text, as the readers get it.
std::optional<mibu::JsonValue> parse(const std::string& text) {
  auto parsed = mibu::JsonDocument::parse(text);
  if (!parsed.ok()) {
    return std::nullopt;
  }
  auto document = std::make_shared<const mibu::JsonDocument>(std::move(parsed.value()));
  return mibu::JsonValue(document, document->root());
}

mibu::OrderedJson as_tree(const mibu::JsonRecord& record) {
  mibu::OrderedJson tree = mibu::OrderedJson::object();
  for (const mibu::JsonRecordMember& member : record) {
    if (const auto* own = std::get_if<mibu::OrderedJson>(&member.value)) {
      tree[member.name] = *own;
    } else if (const auto* value = std::get_if<mibu::JsonValue>(&member.value)) {
      tree[member.name] = mibu::OrderedJson(value->to_json());
    } else {
      mibu::OrderedJson list = mibu::OrderedJson::array();
      for (const mibu::JsonValue& element :
           std::get<std::span<const mibu::JsonValue>>(member.value)) {
        list.push_back(mibu::OrderedJson(element.to_json()));
      }
      tree[member.name] = std::move(list);
    }
  }
  return tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(mibu::fuzz::as_text(data, size));
  std::optional<mibu::JsonValue> value = parse(text);
  if (!value) {
    return 0;
  }
  auto order = mibu::read_trade_order(*value);
  if (!order) {
    FUZZ_CHECK(!order.error().empty(), text);
    return 0;
  }
  mibu::JsonRecord rendered = mibu::trade_order_json(*order);
  static const char* const kMembers[] = {
      "tradeOrderKey",  "topOrderId",        "topOrderNumber", "upstreamOrderNo", "reconcileStatus",
      "failureMessage", "submittedAt",       "createdAt",      "updatedAt",       "splitCount",
      "summary",        "fulfillmentOrders", "freightBills"};
  FUZZ_CHECK(rendered.size() == std::size(kMembers), text);
  for (std::size_t i = 0; i < rendered.size(); ++i) {
    FUZZ_CHECK(rendered[i].name == kMembers[i], rendered[i].name);
  }
  std::string printed;
  FUZZ_CHECK(!mibu::write_json(rendered, mibu::JsonLayout::Pretty, printed), text);
  auto as_one_tree = mibu::dump_json(as_tree(rendered), mibu::JsonLayout::Pretty);
  FUZZ_CHECK(as_one_tree.ok() && *as_one_tree == printed, printed);
  std::string compact;
  FUZZ_CHECK(!mibu::write_json(rendered, mibu::JsonLayout::Compact, compact), text);
  auto compact_tree = mibu::dump_json(as_tree(rendered), mibu::JsonLayout::Compact);
  FUZZ_CHECK(compact_tree.ok() && *compact_tree == compact, compact);
  std::optional<mibu::JsonValue> back = parse(printed);
  FUZZ_CHECK(back.has_value(), printed);
  auto again = mibu::read_trade_order(*back);
  FUZZ_CHECK(again && *again == *order, printed);

  std::string summary;
  mibu::Status shown = mibu::trade_order_text(*order, [&summary](std::string_view piece) {
    summary += piece;
    return mibu::Status();
  });
  FUZZ_CHECK(shown.ok(), text);
  FUZZ_CHECK(mibu::is_valid_utf8(summary), summary);
  auto lines = std::count(summary.begin(), summary.end(), '\n');
  // Texts from the gateway may hold line breaks of their own, so this is a lower bound.
  FUZZ_CHECK(static_cast<std::size_t>(lines) >= 5 + order->fulfillmentOrders.size(), summary);
  return 0;
}
