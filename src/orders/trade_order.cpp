#include "orders/trade_order.hpp"

#include <limits>
#include <utility>

#include "core/text.hpp"

namespace mibu {

namespace {

// An optional text member: missing or null is absent, any other non-string is a fault.
std::optional<std::string> read_optional_text(const Json& object, const char* name,
                                              std::optional<std::string>& out) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) {
    return std::nullopt;
  }
  if (!it->is_string()) {
    return std::string(name) + " is neither a string nor null";
  }
  out = it->get<std::string>();
  return std::nullopt;
}

// A signed 64-bit id written as a JSON integer literal; a fraction, an exponent or a value
// beyond the range (both read as doubles) is a fault.
std::optional<std::string> read_optional_int64(const Json& object, const char* name,
                                               std::optional<std::int64_t>& out) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) {
    return std::nullopt;
  }
  if (it->is_number_unsigned()) {
    auto value = it->get<Json::number_unsigned_t>();
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      out = static_cast<std::int64_t>(value);
      return std::nullopt;
    }
  } else if (it->is_number_integer()) {
    out = it->get<Json::number_integer_t>();
    return std::nullopt;
  }
  return std::string(name) + " is not a signed 64-bit integer";
}

std::optional<std::string> read_count(const Json& object, const char* name, std::uint64_t& out) {
  auto it = object.find(name);
  if (it == object.end()) {
    return std::nullopt;
  }
  if (it->is_number_unsigned()) {
    out = it->get<Json::number_unsigned_t>();
    return std::nullopt;
  }
  if (it->is_number_integer() && it->get<Json::number_integer_t>() == 0) {
    out = 0;  // "-0"
    return std::nullopt;
  }
  return std::string(name) + " is not a non-negative integer";
}

std::optional<std::string> read_amount(const Json& summary, const char* name, std::string& out) {
  auto it = summary.find(name);
  if (it == summary.end()) {
    return std::nullopt;
  }
  // Amounts are decimal texts; a JSON number would already have lost its written form.
  if (!it->is_string()) {
    return std::string("summary.") + name + " is not a string";
  }
  out = it->get<std::string>();
  return std::nullopt;
}

std::optional<std::string> read_list(const Json& object, const char* name, std::vector<Json>& out) {
  auto it = object.find(name);
  if (it == object.end()) {
    return std::nullopt;
  }
  if (!it->is_array()) {
    return std::string(name) + " is not an array";
  }
  out.assign(it->begin(), it->end());
  return std::nullopt;
}

std::optional<std::string> read_summary(const Json& data, TradeOrderSummary& out) {
  auto it = data.find("summary");
  if (it == data.end()) {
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

OrderedJson optional_text_json(const std::optional<std::string>& value) {
  return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

OrderedJson list_json(const std::vector<Json>& elements) {
  OrderedJson list = OrderedJson::array();
  for (const Json& element : elements) {
    // Converted from the sorted form, so objects inside keep their keys in byte order.
    list.push_back(OrderedJson(element));
  }
  return list;
}

// A member of a sub-order shown in the text summary: its text when it is a string, else "-".
std::string text_member_or_dash(const Json& element, const char* name) {
  if (element.is_object()) {
    if (auto it = element.find(name); it != element.end() && it->is_string()) {
      return it->get<std::string>();
    }
  }
  return "-";
}

}  // namespace

Result<TradeOrder, std::string> read_trade_order(const Json& data) {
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
  static const DataReader<TradeOrder> reader{read_trade_order, [](const JsonPath& path_in_data) {
                                               return path_in_data.empty() ||
                                                      path_in_data == JsonPath{"summary"};
                                             }};
  return reader;
}

OrderedJson trade_order_json(const TradeOrder& order) {
  const TradeOrderSummary& s = order.summary;
  OrderedJson summary = OrderedJson::object();
  summary["goodsPayableAmount"] = s.goodsPayableAmount;
  summary["discountAmount"] = s.discountAmount;
  summary["freightAmount"] = s.freightAmount;
  summary["returnGoodsAmount"] = s.returnGoodsAmount;
  summary["returnFreightAmount"] = s.returnFreightAmount;
  summary["netPayableAmount"] = s.netPayableAmount;

  OrderedJson json = OrderedJson::object();
  json["tradeOrderKey"] = optional_text_json(order.tradeOrderKey);
  json["topOrderId"] = order.topOrderId ? OrderedJson(*order.topOrderId) : OrderedJson(nullptr);
  json["topOrderNumber"] = optional_text_json(order.topOrderNumber);
  json["upstreamOrderNo"] = optional_text_json(order.upstreamOrderNo);
  json["reconcileStatus"] = optional_text_json(order.reconcileStatus);
  json["failureMessage"] = optional_text_json(order.failureMessage);
  json["submittedAt"] = optional_text_json(order.submittedAt);
  json["createdAt"] = optional_text_json(order.createdAt);
  json["updatedAt"] = optional_text_json(order.updatedAt);
  json["splitCount"] = order.splitCount;
  json["summary"] = std::move(summary);
  json["fulfillmentOrders"] = list_json(order.fulfillmentOrders);
  json["freightBills"] = list_json(order.freightBills);
  return json;
}

Result<std::string> trade_order_text(const TradeOrder& order) {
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
  for (const Json& element : order.fulfillmentOrders) {
    Json id(nullptr);
    if (element.is_object()) {
      if (auto it = element.find("orderId"); it != element.end()) {
        id = *it;
      }
    }
    // The id as written in JSON, so a string id shows its quotation marks and a missing one null.
    MIBU_TRY(std::string id_text, dump_json(id, JsonLayout::Compact));
    text += "  子单 " + shown(text_member_or_dash(element, "orderNumber")) +
            "（ID=" + shown(id_text) +
            "，状态=" + shown(text_member_or_dash(element, "fulfillmentStatus")) + "）\n";
  }
  return text;
}

}  // namespace mibu
