// Unpaid temporary orders (read only): the paged list with counts by type, and one by id or
// number.

#include <algorithm>

#include "core/text.hpp"
#include "sandbox/beijing_time.hpp"
#include "sandbox/body_fields.hpp"
#include "sandbox/handlers.hpp"
#include "sandbox/paging.hpp"

namespace mibu::sandbox {

namespace {

// Both strings serve as the stored type compared against, as accepted values of tempOrderType and
// as keys of the counts object, so a change to either shows in requests and answers alike.
constexpr char kOnline[] = "ONLINE_UNPAID";
constexpr char kOffline[] = "OFFLINE_PENDING_AUDIT";

// Reads the order through a reference into the shared state, so both handlers call it while they
// hold the state lock. A type other than kOnline gets the offline label.
OrderedJson temp_order_json(const TempOrder& order, bool include_items) {
  OrderedJson json = OrderedJson::object();
  json["temporaryOrderId"] = order.id;
  json["temporaryOrderNumber"] = order.number;
  json["tempOrderType"] = order.type;
  json["tempOrderTypeName"] = order.type == kOnline ? "线上未支付" : "线下待审核";
  json["status"] = order.status;
  json["createdAt"] = beijing_timestamp(order.created_ms);
  json["expiresAt"] = beijing_timestamp(order.expires_ms);
  json["totalAmount"] = order.total.money();
  // Counts lines, not units: one line with quantity 3 gives an itemCount of 1.
  json["itemCount"] = order.lines.size();
  // Without include_items the "items" key is absent rather than an empty array.
  if (include_items) {
    OrderedJson items = OrderedJson::array();
    for (const TempOrderLine& line : order.lines) {
      OrderedJson item = OrderedJson::object();
      item["gId"] = line.gid;
      item["name"] = line.name;
      item["quantity"] = line.quantity.plain();
      item["unitPrice"] = line.unit_price.money();
      item["amount"] = line.amount.money();
      items.push_back(std::move(item));
    }
    json["items"] = std::move(items);
  }
  return json;
}

// The match is exact, including case. The fallback goes through the same check as a sent value, so
// it has to be listed in allowed as well.
ApiResult<std::string> choice(BodyFields& fields, const char* key, const std::string& fallback,
                              std::initializer_list<const char*> allowed) {
  MIBU_TRY(auto value, fields.text(key));
  std::string chosen = value.value_or(fallback);
  for (const char* option : allowed) {
    if (chosen == option) {
      return chosen;
    }
  }
  return invalid_argument(std::string(key) + " 取值非法：" + chosen);
}

}  // namespace

// All validation is done before the state lock is taken, so a bad request never holds up other
// users of the state.
ApiResult<OrderedJson> handle_temp_order_list(SandboxContext& context, const ApiRequest& request) {
  MIBU_TRY(auto fields, BodyFields::parse(request.body));
  MIBU_TRY(auto type, choice(fields, "tempOrderType", "ALL", {kOnline, kOffline, "ALL"}));
  MIBU_TRY(auto status, choice(fields, "status", "ACTIVE", {"ACTIVE", "CLOSED", "ALL"}));
  auto begin_date = fields.text("beginDate");
  auto end_date = fields.text("endDate");
  auto include_items = fields.boolean("includeItems");
  // Of several bad fields, the first in this order is the one reported: beginDate, endDate,
  // includeItems.
  for (const ApiError* error : {begin_date.ok() ? nullptr : &begin_date.error(),
                                end_date.ok() ? nullptr : &end_date.error(),
                                include_items.ok() ? nullptr : &include_items.error()}) {
    if (error != nullptr) {
      return *error;
    }
  }
  MIBU_TRY(auto paging, read_paging(fields, std::nullopt));
  MIBU_TRY_STATUS(fields.only_known());
  std::optional<std::int64_t> from_ms, until_ms;
  if (*begin_date) {
    from_ms = parse_beijing_date(**begin_date);
    if (!from_ms) {
      return invalid_argument("beginDate 格式必须为 YYYY-MM-DD：" + **begin_date);
    }
  }
  // The end date is inclusive for the caller. Adding a day turns it into an exclusive bound, so
  // equal beginDate and endDate select that one whole Beijing day.
  if (*end_date) {
    until_ms = parse_beijing_date(**end_date);
    if (!until_ms) {
      return invalid_argument("endDate 格式必须为 YYYY-MM-DD：" + **end_date);
    }
    *until_ms += kMillisPerDay;
  }

  // Held until the return, because in_scope and matching keep pointers into the account's
  // temp_orders. The account must already be set and known here: at() throws for a missing key.
  std::lock_guard lock(context.state.mutex);
  const AccountData& account = context.state.accounts.at(*request.account);
  std::vector<const TempOrder*> in_scope;  // status and dates; the counts are taken here
  for (const TempOrder& order : account.temp_orders) {
    if ((status == "ALL" || order.status == status) && (!from_ms || order.created_ms >= *from_ms) &&
        (!until_ms || order.created_ms < *until_ms)) {
      in_scope.push_back(&order);
    }
  }
  // Highest id first. Sorting before the type filter lets matching and ids inherit the order.
  std::sort(in_scope.begin(), in_scope.end(),
            [](const TempOrder* a, const TempOrder* b) { return a->id > b->id; });
  // Counts ignore the requested type. With 3 online and 2 offline orders in scope, asking for
  // ONLINE_UNPAID still reports 3, 2 and 5, while paging gets a total of 3.
  std::size_t online = 0;
  std::size_t offline = 0;
  std::vector<const TempOrder*> matching;
  // Runs parallel to matching, so the positions slice_page returns for ids are valid indexes into
  // matching too.
  std::vector<std::int64_t> ids;
  for (const TempOrder* order : in_scope) {
    (order->type == kOnline ? online : offline) += 1;
    if (type == "ALL" || order->type == type) {
      matching.push_back(order);
      ids.push_back(static_cast<std::int64_t>(order->id));
    }
  }
  PageSlice slice = slice_page(paging, ids);
  OrderedJson items = OrderedJson::array();
  for (std::size_t i = slice.begin; i < slice.end; ++i) {
    items.push_back(temp_order_json(*matching[i], include_items->value_or(false)));
  }
  OrderedJson counts = OrderedJson::object();
  counts[kOnline] = online;
  counts[kOffline] = offline;
  counts["ALL"] = online + offline;
  OrderedJson data = OrderedJson::object();
  data["items"] = std::move(items);
  data["counts"] = std::move(counts);
  put_paging(data, paging, slice, matching.size());
  return data;
}

// Looks up one order whatever its status, so closed ones are found too. Items are included by
// default here, while the list leaves them out by default.
ApiResult<OrderedJson> handle_temp_order_detail(SandboxContext& context,
                                                const ApiRequest& request) {
  auto id_text = request.param("temporaryOrderId");
  auto number_text = request.param("temporaryOrderNumber");
  auto include_text = request.param("includeItems");
  for (const ApiError* error : {id_text.ok() ? nullptr : &id_text.error(),
                                number_text.ok() ? nullptr : &number_text.error(),
                                include_text.ok() ? nullptr : &include_text.error()}) {
    if (error != nullptr) {
      return *error;
    }
  }
  // Equal presence covers both mistakes at once: neither parameter given, or both.
  if (id_text->has_value() == number_text->has_value()) {
    return invalid_argument("temporaryOrderId 与 temporaryOrderNumber 必须且只能传入一个");
  }
  // Whether id is set also selects the search below: set means by id, empty means by number.
  std::optional<std::uint64_t> id;
  std::string number;
  if (*id_text) {
    id = parse_u64(**id_text);
    if (!id || *id == 0) {
      return invalid_argument("temporaryOrderId 必须为正整数");
    }
  } else {
    // Trimming comes first, so a number made only of blanks is refused as empty.
    number = trim_copy(**number_text);
    if (number.empty()) {
      return invalid_argument("temporaryOrderNumber 不能为空");
    }
  }
  bool include_items = true;
  if (*include_text) {
    if (**include_text != "true" && **include_text != "false") {
      return invalid_argument("includeItems 只能为 true 或 false");
    }
    include_items = **include_text == "true";
  }
  std::lock_guard lock(context.state.mutex);
  const AccountData& account = context.state.accounts.at(*request.account);
  // Only the caller's own orders are searched, so an id belonging to another account is answered
  // as not found.
  for (const TempOrder& order : account.temp_orders) {
    if (id ? order.id == *id : order.number == number) {
      return temp_order_json(order, include_items);
    }
  }
  return not_found("临时单不存在：" + (id ? std::to_string(*id) : number));
}

}  // namespace mibu::sandbox
