#include "sandbox/state_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/file_io.hpp"
#include "core/text.hpp"
#include "sandbox/catalog.hpp"
#include "sandbox/files.hpp"

namespace mibu::sandbox {

namespace fs = std::filesystem;

namespace {

constexpr char kStateFileName[] = "state.json";
constexpr char kKeyFileName[] = "login-key.pem";
constexpr int kFormat = 1;

// ---- Writing -------------------------------------------------------------------------------

OrderedJson address_json(const Address& address) {
  OrderedJson json = OrderedJson::object();
  json["receivingId"] = address.receiving_id;
  json["receivingArea"] = address.receiving_area;
  json["regionIds"] = address.region_ids;
  json["detailAddress"] = address.detail_address;
  json["consignee"] = address.consignee;
  json["phone"] = address.phone;
  json["customName"] = or_null(address.custom_name);
  json["isDefault"] = address.is_default;
  json["usable"] = address.usable;
  json["type"] = address.type;
  return json;
}

OrderedJson order_json(const TradeOrderRecord& order) {
  OrderedJson json = OrderedJson::object();
  json["tradeOrderKey"] = order.trade_order_key;
  json["topOrderId"] = order.top_order_id;
  json["topOrderNumber"] = order.top_order_number;
  json["upstreamOrderNo"] = order.upstream_order_no;
  json["content"] = order.content;
  json["reconcileStatus"] = order.reconcile_status;
  json["submittedMs"] = order.submitted_ms;
  json["createdMs"] = order.created_ms;
  json["updatedMs"] = order.updated_ms;
  json["remark"] = or_null(order.remark);
  OrderedJson receiver = OrderedJson::object();
  receiver["receivingId"] = or_null(order.receiver.receiving_id);
  receiver["receivingArea"] = order.receiver.receiving_area;
  receiver["detailAddress"] = order.receiver.detail_address;
  receiver["consignee"] = order.receiver.consignee;
  receiver["phone"] = order.receiver.phone;
  json["receiver"] = std::move(receiver);
  OrderedJson fulfillment_orders = OrderedJson::array();
  for (const FulfillmentOrder& fo : order.fulfillment_orders) {
    OrderedJson item = OrderedJson::object();
    item["orderNumber"] = fo.order_number;
    item["orderId"] = fo.order_id;
    item["fulfillmentStatus"] = fo.fulfillment_status;
    item["warehouseCode"] = fo.warehouse_code;
    item["warehouseName"] = fo.warehouse_name;
    item["goodsAmount"] = fo.goods_amount.to_string();
    item["freightAmount"] = fo.freight_amount.to_string();
    OrderedJson lines = OrderedJson::array();
    for (const OrderLine& line : fo.lines) {
      OrderedJson l = OrderedJson::object();
      l["gId"] = line.gid;
      l["name"] = line.name;
      l["unit"] = line.unit;
      l["quantity"] = line.quantity;
      l["unitPrice"] = line.unit_price.to_string();
      l["amount"] = line.amount.to_string();
      l["surcharge"] = line.surcharge.to_string();
      lines.push_back(std::move(l));
    }
    item["lines"] = std::move(lines);
    fulfillment_orders.push_back(std::move(item));
  }
  json["fulfillmentOrders"] = std::move(fulfillment_orders);
  OrderedJson bills = OrderedJson::array();
  for (const FreightBill& bill : order.freight_bills) {
    OrderedJson item = OrderedJson::object();
    item["billNumber"] = bill.bill_number;
    item["orderNumber"] = bill.order_number;
    item["baseFreight"] = bill.base_freight.to_string();
    item["surcharge"] = bill.surcharge.to_string();
    item["amount"] = bill.amount.to_string();
    bills.push_back(std::move(item));
  }
  json["freightBills"] = std::move(bills);
  OrderedJson amounts = OrderedJson::object();
  amounts["goods"] = order.goods_amount.to_string();
  amounts["discount"] = order.discount_amount.to_string();
  amounts["freight"] = order.freight_amount.to_string();
  amounts["returnGoods"] = order.return_goods_amount.to_string();
  amounts["returnFreight"] = order.return_freight_amount.to_string();
  amounts["netPayable"] = order.net_payable_amount.to_string();
  json["amounts"] = std::move(amounts);
  return json;
}

OrderedJson temp_order_json(const TempOrder& order) {
  OrderedJson json = OrderedJson::object();
  json["id"] = order.id;
  json["number"] = order.number;
  json["type"] = order.type;
  json["status"] = order.status;
  json["createdMs"] = order.created_ms;
  json["expiresMs"] = order.expires_ms;
  OrderedJson lines = OrderedJson::array();
  for (const TempOrderLine& line : order.lines) {
    OrderedJson l = OrderedJson::object();
    l["gId"] = line.gid;
    l["name"] = line.name;
    l["quantity"] = line.quantity.to_string();
    l["unitPrice"] = line.unit_price.to_string();
    l["amount"] = line.amount.to_string();
    lines.push_back(std::move(l));
  }
  json["lines"] = std::move(lines);
  json["total"] = order.total.to_string();
  return json;
}

OrderedJson account_json(const AccountData& account) {
  OrderedJson json = OrderedJson::object();
  json["userId"] = account.user_id;
  OrderedJson addresses = OrderedJson::array();
  for (const Address& address : account.addresses) {
    addresses.push_back(address_json(address));
  }
  json["addresses"] = std::move(addresses);
  OrderedJson orders = OrderedJson::array();
  for (const TradeOrderRecord& order : account.orders) {
    orders.push_back(order_json(order));
  }
  json["orders"] = std::move(orders);
  OrderedJson cart = OrderedJson::array();
  for (const CartItem& item : account.cart) {
    OrderedJson lines = OrderedJson::array();
    for (const CartLine& line : item.lines) {
      lines.push_back(OrderedJson{{"optionId", line.option_id}, {"count", line.count}});
    }
    cart.push_back(
        OrderedJson{{"itemId", item.item_id}, {"gId", item.gid}, {"lines", std::move(lines)}});
  }
  json["cart"] = std::move(cart);
  OrderedJson receipts = OrderedJson::object();
  for (const auto& [request_id, receipt] : account.cart_receipts) {
    receipts[request_id] = OrderedJson{{"operation", receipt.operation},
                                       {"content", receipt.content},
                                       {"receipt", receipt.receipt}};
  }
  json["cartReceipts"] = std::move(receipts);
  OrderedJson temp_orders = OrderedJson::array();
  for (const TempOrder& order : account.temp_orders) {
    temp_orders.push_back(temp_order_json(order));
  }
  json["tempOrders"] = std::move(temp_orders);
  return json;
}

// Called with the state's lock held.
OrderedJson state_document(const State& state) {
  OrderedJson json = OrderedJson::object();
  json["format"] = kFormat;
  json["counters"] = OrderedJson{
      {"receivingId", state.next_receiving_id},  {"topOrderId", state.next_top_order_id},
      {"orderId", state.next_order_id},          {"cartItem", state.next_cart_item},
      {"tempOrderId", state.next_temp_order_id}, {"freightBill", state.next_freight_bill}};
  OrderedJson stock = OrderedJson::object();
  for (const auto& [gid, quantity] : state.stock) {
    stock[std::to_string(gid)] = quantity.to_string();
  }
  json["stock"] = std::move(stock);
  // Sorted by account, retired ones among the others, so that the file reads the same way
  // whichever accounts a start was given.
  std::map<std::string, OrderedJson> accounts = state.retired_accounts;
  for (const auto& [name, account] : state.accounts) {
    accounts[name] = account_json(account);
  }
  OrderedJson all = OrderedJson::object();
  for (auto& [name, account] : accounts) {
    all[name] = std::move(account);
  }
  json["accounts"] = std::move(all);
  return json;
}

// ---- Reading -------------------------------------------------------------------------------

// A state file that does not hold what this program writes; the text says where.
struct Damaged : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs `read`, prefixing the place to the message of a failure inside it.
template <class F>
auto within(const std::string& place, F read) -> decltype(read()) {
  try {
    return read();
  } catch (const Damaged& damaged) {
    throw Damaged(place + "." + damaged.what());
  }
}

const OrderedJson& member(const OrderedJson& object, const char* key) {
  if (!object.is_object()) {
    throw Damaged(std::string(key) + "：所在位置不是 JSON 对象");
  }
  auto it = object.find(key);
  if (it == object.end()) {
    throw Damaged(std::string(key) + "：缺少该字段");
  }
  return *it;
}

[[noreturn]] void wrong(const char* key, const char* expected) {
  throw Damaged(std::string(key) + "：应为" + expected);
}

std::string text_at(const OrderedJson& object, const char* key) {
  const OrderedJson& value = member(object, key);
  if (!value.is_string()) {
    wrong(key, "字符串");
  }
  return value.get<std::string>();
}

std::optional<std::string> optional_text_at(const OrderedJson& object, const char* key) {
  const OrderedJson& value = member(object, key);
  if (value.is_null()) {
    return std::nullopt;
  }
  return text_at(object, key);
}

std::uint64_t u64_at(const OrderedJson& object, const char* key) {
  const OrderedJson& value = member(object, key);
  if (!value.is_number_unsigned()) {
    wrong(key, "非负整数");
  }
  return value.get<std::uint64_t>();
}

std::int64_t i64_at(const OrderedJson& object, const char* key) {
  const OrderedJson& value = member(object, key);
  if (!value.is_number_integer() ||
      (value.is_number_unsigned() &&
       value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
    wrong(key, "整数");
  }
  return value.get<std::int64_t>();
}

bool bool_at(const OrderedJson& object, const char* key) {
  const OrderedJson& value = member(object, key);
  if (!value.is_boolean()) {
    wrong(key, "true 或 false");
  }
  return value.get<bool>();
}

Decimal decimal_at(const OrderedJson& object, const char* key) {
  auto value = Decimal::parse(text_at(object, key), 15, 8);
  if (!value) {
    wrong(key, "十进制数字字符串");
  }
  return *value;
}

const OrderedJson& array_at(const OrderedJson& object, const char* key) {
  const OrderedJson& value = member(object, key);
  if (!value.is_array()) {
    wrong(key, "数组");
  }
  return value;
}

const OrderedJson& object_at(const OrderedJson& object, const char* key) {
  const OrderedJson& value = member(object, key);
  if (!value.is_object()) {
    wrong(key, " JSON 对象");
  }
  return value;
}

// Each element of an array read by `read`, with its index in messages.
template <class T, class F>
std::vector<T> read_each(const OrderedJson& object, const char* key, F read) {
  std::vector<T> result;
  const OrderedJson& array = array_at(object, key);
  for (std::size_t i = 0; i < array.size(); ++i) {
    result.push_back(
        within(std::string(key) + "[" + std::to_string(i) + "]", [&] { return read(array[i]); }));
  }
  return result;
}

Address read_address(const OrderedJson& json) {
  Address address;
  address.receiving_id = u64_at(json, "receivingId");
  address.receiving_area = text_at(json, "receivingArea");
  const OrderedJson& region_ids = array_at(json, "regionIds");
  for (const OrderedJson& id : region_ids) {
    if (!id.is_string()) {
      wrong("regionIds", "字符串数组");
    }
    address.region_ids.push_back(id.get<std::string>());
  }
  // Province, city, district and street: answers show all four.
  if (address.region_ids.size() != 4) {
    wrong("regionIds", "四个地区编号");
  }
  address.detail_address = text_at(json, "detailAddress");
  address.consignee = text_at(json, "consignee");
  address.phone = text_at(json, "phone");
  address.custom_name = optional_text_at(json, "customName");
  address.is_default = bool_at(json, "isDefault");
  address.usable = bool_at(json, "usable");
  address.type = text_at(json, "type");
  return address;
}

OrderLine read_order_line(const OrderedJson& json) {
  OrderLine line;
  line.gid = u64_at(json, "gId");
  line.name = text_at(json, "name");
  line.unit = text_at(json, "unit");
  line.quantity = text_at(json, "quantity");
  line.unit_price = decimal_at(json, "unitPrice");
  line.amount = decimal_at(json, "amount");
  line.surcharge = decimal_at(json, "surcharge");
  return line;
}

FulfillmentOrder read_fulfillment_order(const OrderedJson& json) {
  FulfillmentOrder fo;
  fo.order_number = text_at(json, "orderNumber");
  fo.order_id = i64_at(json, "orderId");
  fo.fulfillment_status = text_at(json, "fulfillmentStatus");
  fo.warehouse_code = text_at(json, "warehouseCode");
  fo.warehouse_name = text_at(json, "warehouseName");
  fo.goods_amount = decimal_at(json, "goodsAmount");
  fo.freight_amount = decimal_at(json, "freightAmount");
  fo.lines = read_each<OrderLine>(json, "lines", read_order_line);
  return fo;
}

FreightBill read_freight_bill(const OrderedJson& json) {
  FreightBill bill;
  bill.bill_number = text_at(json, "billNumber");
  bill.order_number = text_at(json, "orderNumber");
  bill.base_freight = decimal_at(json, "baseFreight");
  bill.surcharge = decimal_at(json, "surcharge");
  bill.amount = decimal_at(json, "amount");
  return bill;
}

TradeOrderRecord read_order(const OrderedJson& json) {
  TradeOrderRecord order;
  order.trade_order_key = text_at(json, "tradeOrderKey");
  order.top_order_id = i64_at(json, "topOrderId");
  order.top_order_number = text_at(json, "topOrderNumber");
  order.upstream_order_no = text_at(json, "upstreamOrderNo");
  order.content = text_at(json, "content");
  order.reconcile_status = text_at(json, "reconcileStatus");
  order.submitted_ms = i64_at(json, "submittedMs");
  order.created_ms = i64_at(json, "createdMs");
  order.updated_ms = i64_at(json, "updatedMs");
  order.remark = optional_text_at(json, "remark");
  within("receiver", [&] {
    const OrderedJson& receiver = object_at(json, "receiver");
    if (!member(receiver, "receivingId").is_null()) {
      order.receiver.receiving_id = u64_at(receiver, "receivingId");
    }
    order.receiver.receiving_area = text_at(receiver, "receivingArea");
    order.receiver.detail_address = text_at(receiver, "detailAddress");
    order.receiver.consignee = text_at(receiver, "consignee");
    order.receiver.phone = text_at(receiver, "phone");
  });
  order.fulfillment_orders =
      read_each<FulfillmentOrder>(json, "fulfillmentOrders", read_fulfillment_order);
  order.freight_bills = read_each<FreightBill>(json, "freightBills", read_freight_bill);
  within("amounts", [&] {
    const OrderedJson& amounts = object_at(json, "amounts");
    order.goods_amount = decimal_at(amounts, "goods");
    order.discount_amount = decimal_at(amounts, "discount");
    order.freight_amount = decimal_at(amounts, "freight");
    order.return_goods_amount = decimal_at(amounts, "returnGoods");
    order.return_freight_amount = decimal_at(amounts, "returnFreight");
    order.net_payable_amount = decimal_at(amounts, "netPayable");
  });
  return order;
}

// Cart items name goods and purchase options of the catalogue, which answers look up.
CartItem read_cart_item(const OrderedJson& json) {
  CartItem item;
  item.item_id = text_at(json, "itemId");
  item.gid = u64_at(json, "gId");
  const Goods* goods = find_goods(item.gid);
  if (goods == nullptr) {
    wrong("gId", "目录中的商品编号");
  }
  item.lines = read_each<CartLine>(json, "lines", [&](const OrderedJson& line) {
    CartLine cart_line{text_at(line, "optionId"), u64_at(line, "count")};
    if (find_option(*goods, cart_line.option_id) == nullptr) {
      wrong("optionId", "该商品的购买选项");
    }
    return cart_line;
  });
  if (item.lines.empty()) {
    wrong("lines", "非空数组");
  }
  return item;
}

TempOrder read_temp_order(const OrderedJson& json) {
  TempOrder order;
  order.id = u64_at(json, "id");
  order.number = text_at(json, "number");
  order.type = text_at(json, "type");
  order.status = text_at(json, "status");
  order.created_ms = i64_at(json, "createdMs");
  order.expires_ms = i64_at(json, "expiresMs");
  order.lines = read_each<TempOrderLine>(json, "lines", [](const OrderedJson& line) {
    return TempOrderLine{u64_at(line, "gId"), text_at(line, "name"), decimal_at(line, "quantity"),
                         decimal_at(line, "unitPrice"), decimal_at(line, "amount")};
  });
  order.total = decimal_at(json, "total");
  return order;
}

AccountData read_account(const OrderedJson& json) {
  AccountData account;
  account.user_id = i64_at(json, "userId");
  account.addresses = read_each<Address>(json, "addresses", read_address);
  account.orders = read_each<TradeOrderRecord>(json, "orders", read_order);
  account.cart = read_each<CartItem>(json, "cart", read_cart_item);
  within("cartReceipts", [&] {
    const OrderedJson& receipts = object_at(json, "cartReceipts");
    for (auto it = receipts.begin(); it != receipts.end(); ++it) {
      within(it.key(), [&] {
        const OrderedJson& receipt = object_at(receipts, it.key().c_str());
        account.cart_receipts[it.key()] =
            CartReceipt{text_at(receipt, "operation"), text_at(receipt, "content"),
                        object_at(receipt, "receipt")};
      });
    }
  });
  account.temp_orders = read_each<TempOrder>(json, "tempOrders", read_temp_order);
  return account;
}

void read_state(const OrderedJson& document, State& state, const SandboxSettings& settings,
                std::int64_t now_ms) {
  if (!document.is_object()) {
    throw Damaged("文件内容不是 JSON 对象");
  }
  if (i64_at(document, "format") != kFormat) {
    throw Damaged("format：不认识的格式版本");
  }
  within("counters", [&] {
    const OrderedJson& counters = object_at(document, "counters");
    state.next_receiving_id = u64_at(counters, "receivingId");
    state.next_top_order_id = i64_at(counters, "topOrderId");
    state.next_order_id = i64_at(counters, "orderId");
    state.next_cart_item = u64_at(counters, "cartItem");
    state.next_temp_order_id = u64_at(counters, "tempOrderId");
    state.next_freight_bill = u64_at(counters, "freightBill");
  });
  within("stock", [&] {
    const OrderedJson& stock = object_at(document, "stock");
    // Every good of the catalogue has its stock, which orders and answers look up.
    for (const Goods& goods : goods_catalogue()) {
      state.stock[goods.gid] = decimal_at(stock, std::to_string(goods.gid).c_str());
    }
  });

  std::int64_t last_user_id = kFirstUserId - 1;
  within("accounts", [&] {
    const OrderedJson& accounts = object_at(document, "accounts");
    for (auto it = accounts.begin(); it != accounts.end(); ++it) {
      AccountData account = within(it.key(), [&] { return read_account(it.value()); });
      last_user_id = std::max(last_user_id, account.user_id);
      auto given = std::find_if(settings.accounts.begin(), settings.accounts.end(),
                                [&](const PartnerAccount& p) { return p.account == it.key(); });
      if (given == settings.accounts.end()) {
        state.retired_accounts[it.key()] = it.value();
        continue;
      }
      account.account = given->account;
      account.password = given->password;
      account.credit_limit = settings.credit_limit_of(given->account);
      state.accounts.emplace(it.key(), std::move(account));
    }
  });
  for (const PartnerAccount& partner : settings.accounts) {
    if (state.accounts.count(partner.account) == 0) {
      state.accounts.emplace(partner.account,
                             seed_account(state, partner, ++last_user_id,
                                          settings.credit_limit_of(partner.account), now_ms));
    }
  }
}

CliError state_error(const fs::path& file, const std::string& detail) {
  return CliError::invalid("sandbox_state_damaged",
                           "状态文件 " + path_to_utf8(file) + " 无法使用（" + detail +
                               "）；请修复，或移走该文件后重新启动（将从种子数据开始）");
}

}  // namespace

StateStore::StateStore(fs::path dir, PrivateFileLock lock)
    : dir_(std::move(dir)), state_file_(dir_ / kStateFileName), lock_(std::move(lock)) {}

Result<std::unique_ptr<StateStore>> StateStore::open(const fs::path& dir) {
  MIBU_TRY_STATUS(ensure_private_directory(dir));
  // The private login key is kept here: only where nobody else can have put or replaced a file,
  // as the client keeps its sessions. Checked before anything is written into it.
  if (std::optional<std::string> reason = untrusted_directory(dir)) {
    return CliError::invalid("sandbox_state_untrusted",
                             "状态目录 " + path_to_utf8(dir) + " 不可信：" + *reason);
  }
  MIBU_TRY(PrivateFileLock lock, lock_directory(dir));
  return std::unique_ptr<StateStore>(new StateStore(dir, std::move(lock)));
}

Result<LoginKeyPair> StateStore::login_key() const {
  fs::path file = dir_ / kKeyFileName;
  struct stat info {};
  if (::lstat(file.c_str(), &info) == 0) {
    return LoginKeyPair::load(file);
  }
  if (errno != ENOENT) {
    return CliError::invalid("sandbox_state_damaged", "无法读取登录私钥文件 " + path_to_utf8(file) +
                                                          "：" + std::strerror(errno));
  }
  auto key = LoginKeyPair::generate();
  if (!key.ok()) {
    return key;
  }
  MIBU_TRY(auto pem, key->private_key_pem());
  MIBU_TRY_STATUS(replace_file(file, pem, FileReaders::Owner));
  return key;
}

Status StateStore::load_or_seed(State& state, const SandboxSettings& settings,
                                std::int64_t now_ms) {
  struct stat info {};
  if (::lstat(state_file_.c_str(), &info) != 0) {
    if (errno != ENOENT) {
      return state_error(state_file_, std::strerror(errno));
    }
    seed_state(state, settings, now_ms);
    return save(state);
  }
  Result<std::string, ReadError> file = read_text_file(state_file_);
  if (!file.ok()) {
    return state_error(state_file_, file.error().reason);
  }
  try {
    read_state(OrderedJson::parse(*file), state, settings, now_ms);
  } catch (const Damaged& damaged) {
    return state_error(state_file_, damaged.what());
  } catch (const nlohmann::json::exception& error) {
    return state_error(state_file_, error.what());
  }
  return save(state);
}

Status StateStore::save(State& state) {
  std::lock_guard write(write_mutex_);
  auto render = [&] {
    std::lock_guard lock(state.mutex);
    return dump_json(state_document(state), JsonLayout::Pretty);
  };
  MIBU_TRY(std::string text, render());
  if (text == last_written_) {
    return {};
  }
  MIBU_TRY_STATUS(replace_file(state_file_, text, FileReaders::Owner));
  last_written_ = std::move(text);
  return {};
}

}  // namespace mibu::sandbox
