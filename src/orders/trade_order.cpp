#include "orders/trade_order.hpp"

#include <span>
#include <utility>

#include "core/text.hpp"

namespace mibu {

namespace {

// An optional text member: missing or null is absent, any other non-string is a fault.
std::optional<std::string> read_optional_text(const JsonValue& object, const char* name,
                                              std::optional<std::string>& out) {
  auto it = object.find(name);
  if (!it || it->is_null()) {
    return std::nullopt;
  }
  if (!it->is_string()) {
    return std::string(name) + " is neither a string nor null";
  }
  out = std::string(it->string());
  return std::nullopt;
}

// A signed 64-bit id written as a JSON integer literal; a fraction, an exponent or a value
// beyond the range (both read as doubles) is a fault.
std::optional<std::string> read_optional_int64(const JsonValue& object, const char* name,
                                               std::optional<std::int64_t>& out) {
  auto it = object.find(name);
  if (!it || it->is_null()) {
    return std::nullopt;
  }
  if (auto value = it->int64()) {
    out = *value;
    return std::nullopt;
  }
  return std::string(name) + " is not a signed 64-bit integer";
}

std::optional<std::string> read_count(const JsonValue& object, const char* name,
                                      std::uint64_t& out) {
  auto it = object.find(name);
  if (!it) {
    return std::nullopt;
  }
  if (auto value = it->uint64()) {
    out = *value;  // "-0" included
    return std::nullopt;
  }
  return std::string(name) + " is not a non-negative integer";
}

std::optional<std::string> read_amount(const JsonValue& summary, const char* name,
                                       std::string& out) {
  auto it = summary.find(name);
  if (!it) {
    return std::nullopt;
  }
  // Amounts are decimal texts; a JSON number would already have lost its written form.
  if (!it->is_string()) {
    return std::string("summary.") + name + " is not a string";
  }
  out = std::string(it->string());
  return std::nullopt;
}

// The elements stay where they were parsed: each shares the answer's document.
std::optional<std::string> read_list(const JsonValue& object, const char* name,
                                     std::vector<JsonValue>& out) {
  auto it = object.find(name);
  if (!it) {
    return std::nullopt;
  }
  if (!it->is_array()) {
    return std::string(name) + " is not an array";
  }
  out = it->elements();
  return std::nullopt;
}

std::optional<std::string> read_summary(const JsonValue& data, TradeOrderSummary& out) {
  auto it = data.find("summary");
  if (!it) {
    return std::nullopt;
  }
  if (!it->is_object()) {
    return std::string("summary is not an object");
  }
  const std::pair<const char*, std::string*> amounts[] = {
      {"goodsPayableAmount", &out.goodsPayableAmount},
      {"discountAmount", &out.discountAmount},
      {"freightAmount", &out.freightAmount},
      {"returnGoodsAmount", &out.returnGoodsAmount},
      {"returnFreightAmount", &out.returnFreightAmount},
      {"netPayableAmount", &out.netPayableAmount},
  };
  for (const auto& [name, field] : amounts) {
    if (auto fault = read_amount(*it, name, *field)) {
      return fault;
    }
  }
  return std::nullopt;
}

// The text summary is printed in pieces of about this size, so that a long list of sub-orders is
// never held as one text.
constexpr std::size_t kTextPiece = std::size_t{1} << 20;

// A member of a sub-order shown in the text summary: its text when it is a string, else "-".
std::string text_member_or_dash(const JsonValue& element, const char* name) {
  if (element.is_object()) {
    if (auto it = element.find(name); it && it->is_string()) {
      return std::string(it->string());
    }
  }
  return "-";
}

}  // namespace

Result<TradeOrder, std::string> read_trade_order(const JsonValue& data) {
  if (!data.is_object()) {
    return std::string("expected a TradeOrder object, found ") + data.type_name();
  }
  TradeOrder order;
  const std::pair<const char*, std::optional<std::string>*> texts[] = {
      {"tradeOrderKey", &order.tradeOrderKey},
      {"topOrderNumber", &order.topOrderNumber},
      {"upstreamOrderNo", &order.upstreamOrderNo},
      {"reconcileStatus", &order.reconcileStatus},
      {"failureMessage", &order.failureMessage},
      {"submittedAt", &order.submittedAt},
      {"createdAt", &order.createdAt},
      {"updatedAt", &order.updatedAt},
  };
  for (const auto& [name, field] : texts) {
    if (auto fault = read_optional_text(data, name, *field)) {
      return std::move(*fault);
    }
  }
  if (auto fault = read_optional_int64(data, "topOrderId", order.topOrderId)) {
    return std::move(*fault);
  }
  if (auto fault = read_count(data, "splitCount", order.splitCount)) {
    return std::move(*fault);
  }
  if (auto fault = read_summary(data, order.summary)) {
    return std::move(*fault);
  }
  if (auto fault = read_list(data, "fulfillmentOrders", order.fulfillmentOrders)) {
    return std::move(*fault);
  }
  if (auto fault = read_list(data, "freightBills", order.freightBills)) {
    return std::move(*fault);
  }
  return order;
}

const DataReader<TradeOrder>& trade_order_reader() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. Paths start at data: the empty one is data itself, and a path that leads into
  // fulfillmentOrders does not match.
  static const DataReader<TradeOrder> reader{read_trade_order, [](const JsonPath& path_in_data) {
                                               return path_in_data.empty() ||
                                                      path_in_data == JsonPath{"summary"};
                                             }};
  return reader;
}

OrderedJson trade_order_identity(const TradeOrder& order) {
  OrderedJson json = OrderedJson::object();
  json["tradeOrderKey"] = or_null(order.tradeOrderKey);
  json["topOrderId"] = or_null(order.topOrderId);
  json["topOrderNumber"] = or_null(order.topOrderNumber);
  json["upstreamOrderNo"] = or_null(order.upstreamOrderNo);
  json["reconcileStatus"] = or_null(order.reconcileStatus);
  json["failureMessage"] = or_null(order.failureMessage);
  json["submittedAt"] = or_null(order.submittedAt);
  json["createdAt"] = or_null(order.createdAt);
  json["updatedAt"] = or_null(order.updatedAt);
  json["splitCount"] = order.splitCount;
  return json;
}

JsonRecord trade_order_json(const TradeOrder& order) {
  const TradeOrderSummary& s = order.summary;
  OrderedJson summary = OrderedJson::object();
  summary["goodsPayableAmount"] = s.goodsPayableAmount;
  summary["discountAmount"] = s.discountAmount;
  summary["freightAmount"] = s.freightAmount;
  summary["returnGoodsAmount"] = s.returnGoodsAmount;
  summary["returnFreightAmount"] = s.returnFreightAmount;
  summary["netPayableAmount"] = s.netPayableAmount;

  OrderedJson json = trade_order_identity(order);
  json["summary"] = std::move(summary);
  JsonRecord record;
  for (auto& member : json.items()) {
    record.push_back({member.key(), std::move(member.value())});
  }
  // The lists are written from the answer they were read from, never copied into a tree.
  record.push_back({"fulfillmentOrders", std::span<const JsonValue>(order.fulfillmentOrders)});
  record.push_back({"freightBills", std::span<const JsonValue>(order.freightBills)});
  return record;
}

Status trade_order_text(const TradeOrder& order,
                        const std::function<Status(std::string_view)>& print) {
  // Every value comes from the gateway: each is kept within its own line (one_line_text).
  auto shown = [](std::string_view value) { return one_line_text(value); };
  std::string text = "下单成功！\n";
  text += "交易主单标识：" + shown(order.tradeOrderKey.value_or("-")) + "\n";
  if (order.topOrderNumber) {
    text += "拆单总单号：" + shown(*order.topOrderNumber) + "\n";
  }
  text += "幂等单号 upstreamOrderNo：" + shown(order.upstreamOrderNo.value_or("-")) + "\n";
  text += "履约子单数：" + std::to_string(order.splitCount) + "\n";
  // Discount and return amounts are left to the JSON rendering.
  text += "货款：" + shown(order.summary.goodsPayableAmount) + "，运费：" +
          shown(order.summary.freightAmount) + "，应付净额：" +
          shown(order.summary.netPayableAmount) + "\n";
  for (const JsonValue& element : order.fulfillmentOrders) {
    // The id as written in JSON, so a string id shows its quotation marks and a missing one null.
    std::string id_text;
    element.find("orderId").value_or(JsonValue()).write(JsonLayout::Compact, id_text);
    text += "  子单 " + shown(text_member_or_dash(element, "orderNumber")) +
            "（ID=" + shown(id_text) +
            "，状态=" + shown(text_member_or_dash(element, "fulfillmentStatus")) + "）\n";
    if (text.size() >= kTextPiece) {
      MIBU_TRY_STATUS(print(text));
      text.clear();
    }
  }
  return print(text);
}

}  // namespace mibu
