#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "sandbox/catalog.hpp"
#include "sandbox/decimal.hpp"
#include "sandbox/state.hpp"

namespace mibu::sandbox {

// The one description of each record the sandbox keeps: its fields in the order they are
// written, each with its name in the state file and, where an answer shows the record, its name
// there. The state file's writer and reader (state_store.cpp) and the order answer
// (order_handlers.cpp) visit the same description, so that a field is kept, read back and shown
// alike. A description is called with a visitor `v` and the record (const for a writer):
//
//   v.field(names, value)             a text, number, boolean, Decimal, optional, list of texts
//                                     or JSON object
//   v.object(names, record, describe) a nested object
//   v.each(names, list, describe)     an array of records
//   v.items(names, list, describe)    the record's line items: an array that answers show only
//                                     when asked to (includeItems)
//   v.map(names, records, describe)   an object of records by their key
//   v.require(name, expected, holds)  a rule on what was read so far, checked by the reader here

// A field's name in the state file and in answers: the same, unless two are given.
struct FieldNames {
  FieldNames(const char* name) : stored(name), answered(name) {}  // NOLINT: a name is both
  FieldNames(const char* stored, const char* answered) : stored(stored), answered(answered) {}
  const char* stored;
  const char* answered;
};

inline constexpr auto describe_address = [](auto& v, auto& address) {
  v.field("receivingId", address.receiving_id);
  v.field("receivingArea", address.receiving_area);
  v.field("regionIds", address.region_ids);
  // Province, city, district and street: answers show all four.
  v.require("regionIds", "四个地区编号", [&] { return address.region_ids.size() == 4; });
  v.field("detailAddress", address.detail_address);
  v.field("consignee", address.consignee);
  v.field("phone", address.phone);
  v.field("customName", address.custom_name);
  v.field("isDefault", address.is_default);
  v.field("usable", address.usable);
  v.field("type", address.type);
};

inline constexpr auto describe_order_line = [](auto& v, auto& line) {
  v.field("gId", line.gid);
  v.field("name", line.name);
  v.field("unit", line.unit);
  v.field("quantity", line.quantity);
  v.field("unitPrice", line.unit_price);
  v.field("amount", line.amount);
  v.field({"surcharge", "surchargeAmount"}, line.surcharge);
};

inline constexpr auto describe_fulfillment_order = [](auto& v, auto& order) {
  v.field("orderNumber", order.order_number);
  v.field("orderId", order.order_id);
  v.field("fulfillmentStatus", order.fulfillment_status);
  v.field("warehouseCode", order.warehouse_code);
  v.field("warehouseName", order.warehouse_name);
  v.field("goodsAmount", order.goods_amount);
  v.field("freightAmount", order.freight_amount);
  v.items({"lines", "items"}, order.lines, describe_order_line);
};

inline constexpr auto describe_freight_bill = [](auto& v, auto& bill) {
  v.field({"billNumber", "freightBillNumber"}, bill.bill_number);
  v.field("orderNumber", bill.order_number);
  v.field("baseFreight", bill.base_freight);
  v.field({"surcharge", "surchargeAmount"}, bill.surcharge);
  v.field("amount", bill.amount);
};

inline constexpr auto describe_receiver = [](auto& v, auto& receiver) {
  v.field("receivingId", receiver.receiving_id);
  v.field("receivingArea", receiver.receiving_area);
  v.field("detailAddress", receiver.detail_address);
  v.field("consignee", receiver.consignee);
  v.field("phone", receiver.phone);
};

// The amounts of a trade order, an object of their own (answers: summary).
inline constexpr auto describe_order_amounts = [](auto& v, auto& order) {
  v.field({"goods", "goodsPayableAmount"}, order.goods_amount);
  v.field({"discount", "discountAmount"}, order.discount_amount);
  v.field({"freight", "freightAmount"}, order.freight_amount);
  v.field({"returnGoods", "returnGoodsAmount"}, order.return_goods_amount);
  v.field({"returnFreight", "returnFreightAmount"}, order.return_freight_amount);
  v.field({"netPayable", "netPayableAmount"}, order.net_payable_amount);
};

// A trade order as the state file keeps it (its answer is built in order_handlers.cpp from the
// parts above).
inline constexpr auto describe_trade_order = [](auto& v, auto& order) {
  v.field("tradeOrderKey", order.trade_order_key);
  v.field("topOrderId", order.top_order_id);
  v.field("topOrderNumber", order.top_order_number);
  v.field("upstreamOrderNo", order.upstream_order_no);
  v.field("content", order.content);
  v.field("reconcileStatus", order.reconcile_status);
  v.field("submittedMs", order.submitted_ms);
  v.field("createdMs", order.created_ms);
  v.field("updatedMs", order.updated_ms);
  v.field("remark", order.remark);
  v.object("receiver", order.receiver, describe_receiver);
  v.each("fulfillmentOrders", order.fulfillment_orders, describe_fulfillment_order);
  v.each("freightBills", order.freight_bills, describe_freight_bill);
  v.object({"amounts", "summary"}, order, describe_order_amounts);
};

inline constexpr auto describe_cart_line = [](auto& v, auto& line) {
  v.field("optionId", line.option_id);
  v.field("count", line.count);
};

// Cart items name goods and purchase options of the catalogue, which answers look up.
inline constexpr auto describe_cart_item = [](auto& v, auto& item) {
  v.field("itemId", item.item_id);
  v.field("gId", item.gid);
  v.require("gId", "目录中的商品编号", [&] { return find_goods(item.gid) != nullptr; });
  v.each("lines", item.lines, [&](auto& line_v, auto& line) {
    describe_cart_line(line_v, line);
    line_v.require("optionId", "该商品的购买选项",
                   [&] { return find_option(*find_goods(item.gid), line.option_id) != nullptr; });
  });
  v.require("lines", "非空数组", [&] { return !item.lines.empty(); });
};

inline constexpr auto describe_cart_receipt = [](auto& v, auto& receipt) {
  v.field("operation", receipt.operation);
  v.field("content", receipt.content);
  v.field("receipt", receipt.receipt);
};

inline constexpr auto describe_temp_order_line = [](auto& v, auto& line) {
  v.field("gId", line.gid);
  v.field("name", line.name);
  v.field("quantity", line.quantity);
  v.field("unitPrice", line.unit_price);
  v.field("amount", line.amount);
};

inline constexpr auto describe_temp_order = [](auto& v, auto& order) {
  v.field("id", order.id);
  v.field("number", order.number);
  v.field("type", order.type);
  v.field("status", order.status);
  v.field("createdMs", order.created_ms);
  v.field("expiresMs", order.expires_ms);
  v.each("lines", order.lines, describe_temp_order_line);
  v.field("total", order.total);
};

// What the state file keeps of an account: passwords and credit limits come from the command
// line of each start, orders in progress end with it.
inline constexpr auto describe_account = [](auto& v, auto& account) {
  v.field("userId", account.user_id);
  v.each("addresses", account.addresses, describe_address);
  v.each("orders", account.orders, describe_trade_order);
  v.each("cart", account.cart, describe_cart_item);
  v.map("cartReceipts", account.cart_receipts, describe_cart_receipt);
  v.each("tempOrders", account.temp_orders, describe_temp_order);
};

// The id counters of the state.
inline constexpr auto describe_counters = [](auto& v, auto& state) {
  v.field("receivingId", state.next_receiving_id);
  v.field("topOrderId", state.next_top_order_id);
  v.field("orderId", state.next_order_id);
  v.field("cartItem", state.next_cart_item);
  v.field("tempOrderId", state.next_temp_order_id);
  v.field("freightBill", state.next_freight_bill);
};

// The two JSON forms of a record: as the state file keeps it (its names, amounts exactly), or as
// the gateway answers with it (the answers' names, amounts as money).
enum class RecordForm { Stored, Answered };

// Writes records in one form, as their descriptions say. Line items are written unless the
// writer is told to leave them out (an answer without includeItems).
template <RecordForm Form>
class RecordWriter {
 public:
  template <class R, class Describe>
  static OrderedJson write(const R& record, Describe describe, bool include_items = true) {
    RecordWriter writer(include_items);
    describe(writer, record);
    return std::move(writer.json_);
  }
  template <class R, class Describe>
  static OrderedJson write_each(const std::vector<R>& records, Describe describe,
                                bool include_items = true) {
    OrderedJson array = OrderedJson::array();
    for (const R& record : records) {
      array.push_back(write(record, describe, include_items));
    }
    return array;
  }

  template <class T>
  void field(FieldNames names, const T& value) {
    json_[name(names)] = json_value(value);
  }
  template <class R, class Describe>
  void object(FieldNames names, const R& record, Describe describe) {
    json_[name(names)] = write(record, describe, include_items_);
  }
  template <class R, class Describe>
  void each(FieldNames names, const std::vector<R>& records, Describe describe) {
    json_[name(names)] = write_each(records, describe, include_items_);
  }
  template <class R, class Describe>
  void items(FieldNames names, const std::vector<R>& records, Describe describe) {
    if (include_items_) {
      each(names, records, describe);
    }
  }
  template <class R, class Describe>
  void map(FieldNames names, const std::map<std::string, R>& records, Describe describe) {
    OrderedJson object = OrderedJson::object();
    for (const auto& [key, record] : records) {
      object[key] = write(record, describe, include_items_);
    }
    json_[name(names)] = std::move(object);
  }
  template <class Holds>
  void require(const char*, const char*, Holds&&) {}

 private:
  explicit RecordWriter(bool include_items) : include_items_(include_items) {}

  static const char* name(const FieldNames& names) {
    return Form == RecordForm::Stored ? names.stored : names.answered;
  }
  static OrderedJson json_value(const Decimal& value) {
    return Form == RecordForm::Stored ? value.to_string() : value.money();
  }
  template <class T>
  static OrderedJson json_value(const std::optional<T>& value) {
    return or_null(value);
  }
  template <class T>
  static OrderedJson json_value(const T& value) {
    return OrderedJson(value);
  }

  bool include_items_;
  OrderedJson json_ = OrderedJson::object();
};

using StoredWriter = RecordWriter<RecordForm::Stored>;
using AnswerWriter = RecordWriter<RecordForm::Answered>;

}  // namespace mibu::sandbox
