// Formal trade orders: creation (idempotent by upstreamOrderNo per account: a repeat with the
// same body gets the first order, one with another body IDEMPOTENCY_CONFLICT), lookup by one of
// four keys, and the paged list.

#include <algorithm>
#include <deque>
#include <map>

#include "core/text.hpp"
#include "sandbox/beijing_time.hpp"
#include "sandbox/body_fields.hpp"
#include "sandbox/catalog.hpp"
#include "sandbox/handlers.hpp"
#include "sandbox/paging.hpp"
#include "sandbox/pricing.hpp"
#include "sandbox/records.hpp"

namespace mibu::sandbox {

namespace {

constexpr std::size_t kMaxOrderLines = 200;
constexpr std::uint64_t kListWindow = 5000;
// Limits handed to Decimal::parse: 999999999.9999 is the largest quantity that fits.
constexpr int kQuantityIntDigits = 9;
constexpr int kQuantityScale = 4;

const char* const kLogisticsKeys[] = {"logisticsService", "logistics_service", "logisticsId",
                                      "logistics_id"};
const char* const kFulfillmentStatuses[] = {"PENDING_SORTING", "SORTING",           "READY_TO_SHIP",
                                            "SHIPPED",         "DELIVERED",         "PICKED_UP",
                                            "TRANSFERRING",    "TRANSFER_COMPLETED"};

// The way a sub-order goes under --status-advance-ms, one step every MS from the order's creation.
const char* const kAdvancingStatuses[] = {"PENDING_SORTING", "SORTING", "READY_TO_SHIP", "SHIPPED",
                                          "DELIVERED"};

// The order as it reads at `now_ms` when statuses advance (step_ms > 0): each sub-order moved on
// from its stored status by one step per step_ms since the order was created (a status off the
// way stays), and updatedAt the time of the last step taken. Computed on every read and never
// stored, so that the state file stays as it was.
TradeOrderRecord advanced(TradeOrderRecord order, std::uint32_t step_ms, std::int64_t now_ms) {
  // Keeps a step of 0 from reaching the division below, and a clock that reads before the creation
  // time from giving negative steps.
  if (step_ms == 0 || now_ms <= order.created_ms) {
    return order;
  }
  // Only whole steps count. Created at 10,000 with a step of 1000, an order read at 12,500 has
  // made 2 steps: PENDING_SORTING reads as READY_TO_SHIP and updatedAt as 12,000.
  const std::int64_t steps = (now_ms - order.created_ms) / step_ms;
  const std::int64_t last = static_cast<std::int64_t>(std::size(kAdvancingStatuses)) - 1;
  std::int64_t taken = 0;
  for (FulfillmentOrder& fo : order.fulfillment_orders) {
    auto at = std::find(std::begin(kAdvancingStatuses), std::end(kAdvancingStatuses),
                        fo.fulfillment_status);
    if (at == std::end(kAdvancingStatuses)) {
      continue;
    }
    std::int64_t from = at - std::begin(kAdvancingStatuses);
    // Stops at DELIVERED, and the steps are counted from the stored status: a sub-order stored as
    // SHIPPED takes 1 step at most, however long ago the order was created.
    std::int64_t to = std::min(last, from + steps);
    fo.fulfillment_status = kAdvancingStatuses[to];
    // Counts the steps really taken, the most of any sub-order, and not the time passed. Thus
    // updatedAt stands still once all have arrived: created at 10,000 with a step of 1000, it
    // never goes beyond 14,000 through advancing.
    taken = std::max(taken, to - from);
  }
  // The stored time wins when it is later, so advancing never moves updatedAt back.
  order.updated_ms = std::max(order.updated_ms, order.created_ms + taken * step_ms);
  return order;
}

ApiError order_in_progress() {
  return ApiError{409, "ORDER_IN_PROGRESS", "相同 upstreamOrderNo 的订单正在处理中，请稍后查询"};
}

struct OrderItemInput {
  // Points at the catalogue's entry and is not owned here. read_item returns no item with a null
  // pointer, so place_order uses it without a test.
  const Goods* goods = nullptr;
  // The quantity as the client wrote it, kept for the order line; the sums use the parsed value.
  std::string quantity_text;
  Decimal quantity;
};

struct OrderSubmission {
  std::vector<OrderItemInput> items;
  std::optional<std::int64_t> receiving_id;
  std::optional<std::string> receiving_area, detail_address, consignee, phone, remark;
  std::string upstream_order_no;
  std::string content;  // what a repeat under the same number must match
};

// Accepts digits with at most one point and digits on both sides of it: "10" and "4.8" pass, while
// ".5", "5.", "+1" and "1e3" do not. In "1.2.3" the second point falls into the fraction and fails
// the digit test.
bool is_decimal_text(std::string_view text) {
  std::size_t point = text.find('.');
  std::string_view whole = text.substr(0, point);
  std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  auto digits = [](std::string_view part) {
    return !part.empty() &&
           std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return digits(whole) && (point == std::string_view::npos || digits(fraction));
}

bool valid_upstream_order_no(std::string_view number) {
  // The length is counted in bytes, which equals characters for the ASCII set allowed here. The
  // explicit ranges do not depend on the locale.
  return number.size() >= 8 && number.size() <= 128 &&
         std::all_of(number.begin(), number.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == ':' || c == '-';
         });
}

ApiResult<OrderItemInput> read_item(const Json& value, std::size_t index) {
  std::string where = "items[" + std::to_string(index) + "]";
  MIBU_TRY(auto fields, BodyFields::of(value, where));
  MIBU_TRY(auto gid, fields.u64("gId"));
  // A JSON number is refused with a message naming the wanted form: 4.8 must come as "4.8", so
  // that its digits arrive as written and not through a floating-point value.
  if (fields.has("quantity") && !value.at("quantity").is_string()) {
    return invalid_argument(where + ".quantity 必须为十进制数字字符串");
  }
  MIBU_TRY(auto quantity, fields.text("quantity"));
  MIBU_TRY_STATUS(fields.only_known());
  if (!gid || *gid == 0) {
    return invalid_argument(where + ".gId 必须为正整数");
  }
  if (!quantity) {
    return param_missing(where + ".quantity 不能为空");
  }
  OrderItemInput item;
  item.quantity_text = *quantity;
  const std::string& q = item.quantity_text;
  // Shape, range and zero are tested in this order so that each gets its own message: "1e3" fails
  // here, "1234567890" has ten whole digits and fails in parse, and "0.0" parses but fails as
  // zero.
  if (!is_decimal_text(q)) {
    return invalid_argument("购买数量格式非法：" + q + "（应为正整数或正小数，例如 10 或 4.8）");
  }
  auto parsed = Decimal::parse(q, kQuantityIntDigits, kQuantityScale);
  if (!parsed) {
    return invalid_argument("购买数量超出范围：" + q + "（整数部分最多 9 位，小数最多 4 位）");
  }
  if (parsed->is_zero()) {
    return invalid_argument("购买数量必须大于 0：" + q);
  }
  item.quantity = *parsed;
  item.goods = find_goods(*gid);
  if (item.goods == nullptr) {
    return invalid_argument("商品不存在：" + std::to_string(*gid));
  }
  if (!item.goods->decimal_quantity && !item.quantity.is_integer()) {
    return invalid_argument("商品 " + std::to_string(*gid) + " 只能按整数数量购买：" + q);
  }
  return item;
}

ApiResult<OrderSubmission> read_submission(const std::string& body) {
  MIBU_TRY(auto fields, BodyFields::parse(body));
  // The platform always chooses the carrier; any logistics member, even null, is refused.
  for (const char* key : kLogisticsKeys) {
    // Looked for before only_known, so that these members get their own explanation instead of the
    // general refusal of unknown ones.
    if (fields.present(key)) {
      return invalid_argument("开放平台下单不支持自定义物流参数，系统默认使用Mibu配送");
    }
  }
  OrderSubmission submission;
  MIBU_TRY(auto items, fields.array("items"));
  MIBU_TRY(auto receiving_id, fields.i64("receivingId"));
  submission.receiving_id = receiving_id;
  // Pairs each member with the field it fills. The first one of a wrong type ends the reading; an
  // absent one leaves its field empty.
  for (auto [key, target] :
       {std::pair{"receivingArea", &submission.receiving_area},
        std::pair{"detailAddress", &submission.detail_address},
        std::pair{"consignee", &submission.consignee}, std::pair{"phone", &submission.phone},
        std::pair{"remark", &submission.remark}}) {
    MIBU_TRY(auto value, fields.text(key));
    *target = value;
  }
  MIBU_TRY(auto number, fields.text("upstreamOrderNo"));
  MIBU_TRY_STATUS(fields.only_known());
  if (!number || trim(*number).empty()) {
    return param_missing("upstreamOrderNo 不能为空");
  }
  // The number itself is the key (compared trimmed), not content.
  submission.content = fields.content_without({"upstreamOrderNo"});
  // Trimmed before the length is tested and before it becomes the key, so spaces around a number
  // neither count towards the 8 characters nor make a second order.
  submission.upstream_order_no = trim_copy(*number);
  if (!valid_upstream_order_no(submission.upstream_order_no)) {
    return invalid_argument("upstreamOrderNo 长度必须为 8–128 位，且仅允许字母、数字及 . _ : -");
  }
  // An absent list and an empty one are told apart: the first is a missing parameter, the second
  // an invalid value.
  if (!items) {
    return param_missing("items 不能为空");
  }
  if (items->empty()) {
    return invalid_argument("items 不能为空，至少需要包含一项商品");
  }
  // Tested before the items are read, so an oversized list costs no work per item. Exactly 200
  // lines pass.
  if (items->size() > kMaxOrderLines) {
    return batch_size_exceeded("items 最多 200 项，当前 " + std::to_string(items->size()) + " 项");
  }
  for (std::size_t i = 0; i < items->size(); ++i) {
    MIBU_TRY(auto item, read_item((*items)[i], i));
    submission.items.push_back(std::move(item));
  }
  // size() counts bytes, not characters: in UTF-8 a common Chinese character takes 3 bytes, so 166
  // of them fit and 167 (501 bytes) do not.
  if (submission.remark && submission.remark->size() > 500) {
    return invalid_argument("remark 不能超过 500 字节");
  }
  return submission;
}

// Where the goods go: a saved usable address, the four address fields, or the default address.
ApiResult<Receiver> resolve_receiver(const AccountData& account, const OrderSubmission& order) {
  Receiver receiver;
  // A receivingId decides alone: address fields sent beside it are not used, and an id that fails
  // does not fall back to the default address. Unknown and unusable ids get the same answer.
  if (order.receiving_id) {
    for (const Address& address : account.addresses) {
      if (static_cast<std::int64_t>(address.receiving_id) == *order.receiving_id &&
          address.usable) {
        receiver = Receiver{address.receiving_id, address.receiving_area, address.detail_address,
                            address.consignee, address.phone};
        return receiver;
      }
    }
    return invalid_argument("收货地址不存在或不可用：" + std::to_string(*order.receiving_id));
  }
  int given = 0;
  for (const auto* field :
       {&order.receiving_area, &order.detail_address, &order.consignee, &order.phone}) {
    // Blank text counts as not given, so four empty strings lead to the default address, while a
    // phone alone gives 1 and is refused as incomplete.
    given += *field && !trim(**field).empty() ? 1 : 0;
  }
  if (given == 0) {
    for (const Address& address : account.addresses) {
      if (address.is_default && address.usable) {
        return Receiver{address.receiving_id, address.receiving_area, address.detail_address,
                        address.consignee, address.phone};
      }
    }
    return invalid_argument("未指定收货地址，且账号没有可用的默认收货地址");
  }
  if (given < 4) {
    return invalid_argument(
        "未传 receivingId 时 receivingArea / detailAddress / consignee / phone 必须全部填写");
  }
  // All four fields are known to hold text from here on, which the dereferences below need. The
  // area is stored as the names of the resolved regions joined with ";", not as the client typed
  // it.
  MIBU_TRY(auto path, resolve_receiving_area(*order.receiving_area));
  for (const Region* region : path) {
    receiver.receiving_area += (receiver.receiving_area.empty() ? "" : ";") + region->name;
  }
  receiver.detail_address = trim_copy(*order.detail_address);
  receiver.consignee = trim_copy(*order.consignee);
  receiver.phone = trim_copy(*order.phone);
  return receiver;
}

std::string six_digits(std::int64_t sequence) {
  // The remainder keeps at most six digits, so the padding count cannot fall below zero for the
  // positive sequences used here: 7 gives "000007" and 1,234,567 gives "234567".
  std::string digits = std::to_string(sequence % 1'000'000);
  digits.insert(0, 6 - digits.size(), '0');
  return digits;
}

// "xsd-20240301-000001" style numbers: prefix, Beijing date, sequence.
std::string numbered(const char* prefix, std::int64_t now_ms, std::int64_t sequence) {
  return prefix + beijing_compact_date(now_ms) + "-" + six_digits(sequence);
}

// Prices, splits by warehouse, checks stock and monthly credit, and on success records the order
// and takes its stock. Called with the state lock held.
ApiResult<TradeOrderRecord> place_order(State& state, AccountData& account,
                                        const OrderSubmission& submission, Receiver receiver,
                                        std::int64_t submitted_ms, std::int64_t now_ms) {
  // A limit of zero means that monthly credit is not enabled at all, which is a different refusal
  // from a limit that is used up.
  if (account.credit_limit.is_zero()) {
    return forbidden("当前账号未开通月结权限，无法下单");
  }
  // Sums the lines by goods first, as the same goods may stand on several lines: with 10 in stock,
  // two lines of 6 would each fit alone, but together need 12 and are refused.
  std::map<std::uint64_t, Decimal> needed;
  for (const OrderItemInput& item : submission.items) {
    needed[item.goods->gid] += item.quantity;
  }
  for (const auto& [gid, quantity] : needed) {
    // at() throws for goods without a stock entry, so the state must hold one for each goods the
    // catalogue can return.
    const Decimal& stock = state.stock.at(gid);
    if (quantity > stock) {
      return ApiError{409, "INSUFFICIENT_STOCK",
                      "商品库存不足：" + find_goods(gid)->name + "（库存 " + stock.plain() +
                          "，需要 " + quantity.plain() + "）"};
    }
  }

  // Built as a local value: up to the credit check nothing in the state or the account is changed,
  // so a refusal leaves no trace and needs no undoing.
  TradeOrderRecord order;
  for (const OrderItemInput& item : submission.items) {
    const Goods& goods = *item.goods;
    // One sub-order per warehouse, in the order in which the lines first name them: lines from W1,
    // W2 and W1 give two sub-orders, the first with two lines.
    auto fo = std::find_if(
        order.fulfillment_orders.begin(), order.fulfillment_orders.end(),
        [&](const FulfillmentOrder& f) { return f.warehouse_code == goods.warehouse_code; });
    if (fo == order.fulfillment_orders.end()) {
      FulfillmentOrder created;
      created.fulfillment_status = "PENDING_SORTING";
      created.warehouse_code = goods.warehouse_code;
      created.warehouse_name = goods.warehouse_name;
      created.goods_amount = Decimal::from_int(0).rounded(2);
      order.fulfillment_orders.push_back(std::move(created));
      // Taken afresh because push_back may move the elements and leave the old iterator invalid.
      fo = order.fulfillment_orders.end() - 1;
    }
    OrderLine line;
    line.gid = goods.gid;
    line.name = goods.name;
    line.unit = goods.unit;
    line.quantity = item.quantity_text;
    // Dereferenced without a test, so the catalogue's price text has to be a valid decimal.
    line.unit_price = *Decimal::parse(goods.price);
    // Rounded per line before adding up, so the sub-order's total is the sum of the line amounts
    // shown.
    line.amount = (line.unit_price * item.quantity).rounded(2);
    line.surcharge = surcharge_for(goods, item.quantity);
    fo->goods_amount += line.amount;
    fo->lines.push_back(std::move(line));
  }
  Decimal zero = Decimal::from_int(0).rounded(2);
  order.goods_amount = order.freight_amount = order.discount_amount = order.return_goods_amount =
      order.return_freight_amount = zero;
  // Runs parallel to order.fulfillment_orders: entry i is read back for sub-order i when the bills
  // are made, so neither list may be reordered or filtered in between.
  std::vector<std::pair<Decimal, Decimal>> freights;  // base, surcharge per fulfilment order
  for (FulfillmentOrder& fo : order.fulfillment_orders) {
    Decimal surcharge = zero;
    for (const OrderLine& line : fo.lines) {
      surcharge += line.surcharge;
    }
    // Worked out on the goods of one sub-order, not of the whole order, so an order split over two
    // warehouses has its base freight determined twice.
    Decimal base = base_freight(fo.goods_amount);
    fo.freight_amount = base + surcharge;
    freights.emplace_back(base, surcharge);
    order.goods_amount += fo.goods_amount;
    order.freight_amount += fo.freight_amount;
  }
  order.net_payable_amount = order.goods_amount + order.freight_amount - order.discount_amount;

  Decimal available = account.credit_limit - monthly_credit_used(account, now_ms);
  // Spending exactly what is left is allowed: with 100.00 available, 100.00 passes and 100.01 is
  // refused. The message shows zero instead of a negative remainder.
  if (order.net_payable_amount > available) {
    return ApiError{402, "MONTH_CREDIT_DENIED",
                    "月结可用额度不足：本单应付 " + order.net_payable_amount.money() +
                        "，本月可用 " + (available.is_negative() ? zero : available).money()};
  }

  // Numbers are drawn after the last check that can refuse, so a refused order uses none up. The
  // same id goes into both names: 42 on 2024-03-01 gives "xszd-20240301-000042" and
  // "TO20240301000042".
  order.top_order_id = state.next_top_order_id++;
  order.top_order_number = numbered("xszd-", now_ms, order.top_order_id);
  order.trade_order_key = "TO" + beijing_compact_date(now_ms) + six_digits(order.top_order_id);
  order.upstream_order_no = submission.upstream_order_no;
  order.content = submission.content;
  order.reconcile_status = "PENDING";
  order.submitted_ms = submitted_ms;
  order.created_ms = order.updated_ms = now_ms;
  order.remark = submission.remark;
  order.receiver = std::move(receiver);
  for (std::size_t i = 0; i < order.fulfillment_orders.size(); ++i) {
    FulfillmentOrder& fo = order.fulfillment_orders[i];
    fo.order_id = state.next_order_id++;
    fo.order_number = numbered("xsd-", now_ms, fo.order_id);
    // A sub-order without freight gets no bill and draws no bill number, so there can be fewer
    // bills than sub-orders; order_number ties each bill to its own.
    if (!fo.freight_amount.is_zero()) {
      FreightBill bill;
      bill.bill_number =
          numbered("yfd-", now_ms, static_cast<std::int64_t>(state.next_freight_bill++));
      bill.order_number = fo.order_number;
      bill.base_freight = freights[i].first;
      bill.surcharge = freights[i].second;
      bill.amount = fo.freight_amount;
      order.freight_bills.push_back(std::move(bill));
    }
  }
  // Taken under the same lock as the stock check above, so no other order can have used the stock
  // in between. It takes the summed quantities, one step per goods.
  for (const auto& [gid, quantity] : needed) {
    state.stock[gid] -= quantity;
  }
  // The account keeps its own copy, so the value returned does not depend on what later happens to
  // the stored list.
  account.orders.push_back(order);
  return order;
}

// The two-level TradeOrder, its members in their documented order.
OrderedJson trade_order_json(const TradeOrderRecord& order, bool include_items) {
  OrderedJson json = OrderedJson::object();
  json["tradeOrderKey"] = order.trade_order_key;
  json["topOrderId"] = order.top_order_id;
  json["topOrderNumber"] = order.top_order_number;
  json["upstreamOrderNo"] = order.upstream_order_no;
  json["reconcileStatus"] = order.reconcile_status;
  json["failureMessage"] = nullptr;
  json["submittedAt"] = beijing_timestamp(order.submitted_ms);
  json["createdAt"] = beijing_timestamp(order.created_ms);
  json["updatedAt"] = beijing_timestamp(order.updated_ms);
  json["splitCount"] = order.fulfillment_orders.size();
  json["summary"] = AnswerWriter::write(order, describe_order_amounts);
  OrderedJson fulfillment_orders = OrderedJson::array();
  for (const FulfillmentOrder& fo : order.fulfillment_orders) {
    OrderedJson item = AnswerWriter::write(fo, describe_fulfillment_order, include_items);
    // No shipment exists before sorting, so there is no logistics record yet.
    item["logistics"] = OrderedJson::array();
    fulfillment_orders.push_back(std::move(item));
  }
  json["fulfillmentOrders"] = std::move(fulfillment_orders);
  json["freightBills"] = AnswerWriter::write_each(order.freight_bills, describe_freight_bill);
  json["remark"] = or_null(order.remark);
  json["receiver"] = AnswerWriter::write(order.receiver, describe_receiver);
  return json;
}

// The answer for a stored order, as it reads now.
OrderedJson order_as_read(const SandboxContext& context, const TradeOrderRecord& order,
                          bool include_items) {
  const std::uint32_t step_ms = context.settings.status_advance_ms;
  if (step_ms == 0) {
    return trade_order_json(order, include_items);
  }
  // advanced takes the order by value and changes that copy; the stored record keeps its first
  // status.
  return trade_order_json(advanced(order, step_ms, context.clock.now_unix_ms()), include_items);
}

// The pointer leads into account.orders, so it is to be used while the state lock is held and
// before another order is added.
const TradeOrderRecord* find_by_upstream(const AccountData& account, const std::string& number) {
  for (const TradeOrderRecord& order : account.orders) {
    if (order.upstream_order_no == number) {
      return &order;
    }
  }
  return nullptr;
}

// Clears the in-progress mark however order creation ends.
class InProgressMark {
 public:
  // Made once the number stands in orders_in_progress. It keeps references, so the state and the
  // account must outlive it.
  InProgressMark(State& state, AccountData& account, std::string number)
      : state_(state), account_(account), number_(std::move(number)) {}
  ~InProgressMark() {
    // Takes the state lock itself, so an object of this class must not be destroyed while its
    // thread holds that lock: the thread would wait for itself.
    std::lock_guard lock(state_.mutex);
    account_.orders_in_progress.erase(number_);
  }
  // A copy would clear the mark when it died, while the order was still being made.
  InProgressMark(const InProgressMark&) = delete;
  InProgressMark& operator=(const InProgressMark&) = delete;

 private:
  State& state_;
  AccountData& account_;
  std::string number_;
};

}  // namespace

ApiResult<OrderedJson> handle_order_create(SandboxContext& context, const ApiRequest& request) {
  MIBU_TRY(auto submission, read_submission(request.body));
  // Read before the processing delay, while createdAt is read after it: with a delay of 2000 ms,
  // an order submitted at 10,000 is created at about 12,000.
  std::int64_t submitted_ms = context.clock.now_unix_ms();
  State& state = context.state;
  AccountData* account = nullptr;
  std::optional<Receiver> receiver;
  {
    std::lock_guard lock(state.mutex);
    // The pointer is used again after the lock is released and retaken, so the account must stay
    // at the same place in the map meanwhile.
    account = &state.accounts.at(*request.account);
    const std::string& number = submission.upstream_order_no;
    // The same number with the same body is the same order; with another body it is an
    // integrator's mistake that must not pass as success.
    if (const TradeOrderRecord* existing = find_by_upstream(*account, number)) {
      if (existing->content != submission.content) {
        return idempotency_conflict("upstreamOrderNo " + number + " 已用于内容不同的订单（" +
                                    existing->top_order_number +
                                    "）；重试请原样提交，新订单请使用新的 upstreamOrderNo");
      }
      return order_as_read(context, *existing, true);
    }
    if (auto pending = account->orders_in_progress.find(number);
        pending != account->orders_in_progress.end()) {
      if (pending->second != submission.content) {
        return idempotency_conflict("upstreamOrderNo " + number +
                                    " 已用于另一笔正在处理、内容不同的订单；重试请原样提交，"
                                    "新订单请使用新的 upstreamOrderNo");
      }
      return order_in_progress();
    }
    // Resolved before the mark is set, since it can return an error and no InProgressMark would
    // exist yet to clear the number. The address is thereby fixed as it was at submission, before
    // the delay.
    MIBU_TRY(auto resolved, resolve_receiver(*account, submission));
    receiver = std::move(resolved);
    // Set under the same lock as the two lookups, so of two simultaneous requests with one number
    // the second finds the mark.
    account->orders_in_progress.emplace(number, submission.content);
  }
  // Declared before the second lock on purpose: locals are destroyed in reverse order, so the lock
  // is released first and the destructor can take it. This holds for the error return of
  // place_order too, after which the number can be tried again.
  InProgressMark mark(state, *account, submission.upstream_order_no);
  if (context.settings.order_processing_ms > 0) {
    // Cut short when the sandbox stops, so that stopping never waits for a slow order.
    context.stop.wait_for_ms(context.settings.order_processing_ms);
  }
  // The delay above ran without the lock, so other requests were served and may have used stock or
  // credit. place_order therefore checks both now, not when the order came in.
  std::lock_guard lock(state.mutex);
  MIBU_TRY(auto placed, place_order(state, *account, submission, std::move(*receiver), submitted_ms,
                                    context.clock.now_unix_ms()));
  return trade_order_json(placed, true);
}

ApiResult<OrderedJson> handle_order_detail(SandboxContext& context, const ApiRequest& request) {
  const char* const keys[] = {"upstreamOrderNo", "topOrderNumber", "orderNumber", "orderId"};
  std::optional<std::pair<std::string, std::string>> key;
  int given = 0;
  for (const char* name : keys) {
    MIBU_TRY(auto value, request.param(name));
    if (value) {
      // Counts the parameters present, even blank ones, so a blank key beside a good one is
      // refused as two keys.
      ++given;
      key.emplace(name, trim_copy(*value));
    }
  }
  if (given != 1) {
    return invalid_argument(
        "upstreamOrderNo、topOrderNumber、orderNumber、orderId 必须且只能传入一个");
  }
  if (key->second.empty()) {
    return invalid_argument(key->first + " 不能为空");
  }
  std::optional<std::uint64_t> order_id;
  // Set for orderId alone; the search below takes its presence as the sign to compare ids instead
  // of order numbers.
  if (key->first == "orderId") {
    order_id = parse_u64(key->second);
    if (!order_id || *order_id == 0) {
      return invalid_argument("orderId 必须为正整数");
    }
  }
  MIBU_TRY(auto include_text, request.param("includeItems"));
  bool include_items = true;
  // Absent means true here, whereas the list leaves the items out unless asked. Only the exact
  // lower-case words are taken.
  if (include_text) {
    if (*include_text != "true" && *include_text != "false") {
      return invalid_argument("includeItems 只能为 true 或 false");
    }
    include_items = *include_text == "true";
  }

  std::lock_guard lock(context.state.mutex);
  const AccountData& account = context.state.accounts.at(*request.account);
  for (const TradeOrderRecord& order : account.orders) {
    bool match = false;
    if (key->first == "upstreamOrderNo") {
      match = order.upstream_order_no == key->second;
    } else if (key->first == "topOrderNumber") {
      match = order.top_order_number == key->second;
    } else {
      for (const FulfillmentOrder& fo : order.fulfillment_orders) {
        // A match on one sub-order answers with the whole trade order, including its other
        // sub-orders.
        match = match || (order_id ? static_cast<std::uint64_t>(fo.order_id) == *order_id
                                   : fo.order_number == key->second);
      }
    }
    if (match) {
      return order_as_read(context, order, include_items);
    }
  }
  // Only the upstream number can find an order still in the making, as its other numbers are not
  // drawn until it is placed. Searching both places under one lock leaves no gap between pending
  // and placed.
  if (key->first == "upstreamOrderNo" && account.orders_in_progress.count(key->second) > 0) {
    return order_in_progress();
  }
  return not_found("订单不存在：" + key->first + "=" + key->second);
}

ApiResult<OrderedJson> handle_order_list(SandboxContext& context, const ApiRequest& request) {
  MIBU_TRY(auto fields, BodyFields::parse(request.body));
  std::optional<std::string> upstream, top_number, order_number, begin_date, end_date,
      updated_since, status;
  for (auto [key, target] :
       {std::pair{"upstreamOrderNo", &upstream}, std::pair{"topOrderNumber", &top_number},
        std::pair{"orderNumber", &order_number}, std::pair{"beginDate", &begin_date},
        std::pair{"endDate", &end_date}, std::pair{"updatedSince", &updated_since},
        std::pair{"fulfillmentStatus", &status}}) {
    MIBU_TRY(auto value, fields.text(key));
    *target = value;
  }
  MIBU_TRY(auto include_items, fields.boolean("includeItems"));
  MIBU_TRY(auto paging, read_paging(fields, kListWindow));
  MIBU_TRY_STATUS(fields.only_known());
  std::optional<std::int64_t> from_ms, until_ms, updated_ms;
  if (begin_date) {
    from_ms = parse_beijing_date(*begin_date);
    if (!from_ms) {
      return invalid_argument("beginDate 格式必须为 YYYY-MM-DD：" + *begin_date);
    }
  }
  // The end date is included: 2024-03-01 is parsed as the start of that day and moved on by one
  // day, and the filter then takes orders created before 2024-03-02 00:00 Beijing time.
  if (end_date) {
    until_ms = parse_beijing_date(*end_date);
    if (!until_ms) {
      return invalid_argument("endDate 格式必须为 YYYY-MM-DD：" + *end_date);
    }
    *until_ms += kMillisPerDay;
  }
  // until_ms is already a day later, so equal dates pass as one whole day. A begin of 03-02 with
  // an end of 03-01 makes both times equal, which is why >= refuses.
  if (from_ms && until_ms && *from_ms >= *until_ms) {
    return invalid_argument("beginDate 不能晚于 endDate");
  }
  if (updated_since) {
    updated_ms = parse_beijing_date_time(*updated_since);
    if (!updated_ms) {
      return invalid_argument("updatedSince 格式必须为 YYYY-MM-DD HH:mm:ss 或 YYYY-MM-DD：" +
                              *updated_since);
    }
  }
  if (status && std::find(std::begin(kFulfillmentStatuses), std::end(kFulfillmentStatuses),
                          *status) == std::end(kFulfillmentStatuses)) {
    return invalid_argument("fulfillmentStatus 取值非法：" + *status);
  }

  // Held to the end of the function, since matching points at the stored orders when no statuses
  // advance.
  std::lock_guard lock(context.state.mutex);
  const AccountData& account = context.state.accounts.at(*request.account);
  std::vector<const TradeOrderRecord*> matching;
  // The orders as they read now when statuses advance (the list filters by status and time).
  std::deque<TradeOrderRecord> advanced_orders;
  const std::uint32_t step_ms = context.settings.status_advance_ms;
  // Read once, so that all orders of one answer are advanced to the same moment.
  const std::int64_t now_ms = context.clock.now_unix_ms();
  // New orders are appended, so walking backwards lists the newest first.
  for (auto it = account.orders.rbegin(); it != account.orders.rend(); ++it) {
    // Binds to the stored order or to its advanced copy in the deque without a further copy. The
    // address is kept in matching, and a deque, unlike a vector, does not move its elements when
    // it grows at the end.
    const TradeOrderRecord& order =
        step_ms == 0 ? *it : advanced_orders.emplace_back(advanced(*it, step_ms, now_ms));
    auto any_fo = [&](auto predicate) {
      return std::any_of(order.fulfillment_orders.begin(), order.fulfillment_orders.end(),
                         predicate);
    };
    // All given filters must hold, and an absent one lets the order through. Order number and
    // status are tested separately, so two different sub-orders may satisfy them.
    if ((upstream && order.upstream_order_no != *upstream) ||
        (top_number && order.top_order_number != *top_number) ||
        (order_number &&
         !any_fo([&](const FulfillmentOrder& fo) { return fo.order_number == *order_number; })) ||
        (from_ms && order.created_ms < *from_ms) || (until_ms && order.created_ms >= *until_ms) ||
        (updated_ms && order.updated_ms < *updated_ms) ||
        (status &&
         !any_fo([&](const FulfillmentOrder& fo) { return fo.fulfillment_status == *status; }))) {
      continue;
    }
    matching.push_back(&order);
  }
  std::vector<std::int64_t> ids;
  for (const TradeOrderRecord* order : matching) {
    ids.push_back(order->top_order_id);
  }
  // The ids stand in the same order as matching, so the slice's begin and end index both lists.
  PageSlice slice = slice_page(paging, ids);
  OrderedJson items = OrderedJson::array();
  for (std::size_t i = slice.begin; i < slice.end; ++i) {
    items.push_back(trade_order_json(*matching[i], include_items.value_or(false)));
  }
  OrderedJson data = OrderedJson::object();
  data["items"] = std::move(items);
  // Given the number of all matches, not the number on this page.
  put_paging(data, paging, slice, matching.size());
  return data;
}

}  // namespace mibu::sandbox
