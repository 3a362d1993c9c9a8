// The account's cart. Writes are idempotent by requestId: the first successful write with an id
// stores its receipt, and a later write with that id and the same content (operation and body,
// apart from includeCart) gets the same receipt back and changes nothing; one with other content
// is refused with IDEMPOTENCY_CONFLICT. A refused write stores nothing, so its id can be used
// again.

#include <algorithm>
#include <map>

#include "core/text.hpp"
#include "sandbox/beijing_time.hpp"
#include "sandbox/body_fields.hpp"
#include "sandbox/catalog.hpp"
#include "sandbox/handlers.hpp"
#include "sandbox/pricing.hpp"

namespace mibu::sandbox {

namespace {

// The refusal text in handle_cart_batch_add spells out the 50 as well, so the two have to change
// together.
constexpr std::size_t kBatchAddMax = 50;
// Keeps every count, sum and amount of the cart far from overflow.
constexpr std::uint64_t kMaxCount = 999'999;

// One requested line after its checks. read_spec_fields hands it out only with both pointers set
// and a count from 1 to kMaxCount, so later code dereferences them without looking. The struct
// does not own what they point to.
struct CartSpec {
  const Goods* goods = nullptr;
  const PurchaseOption* option = nullptr;
  std::uint64_t count = 0;
};

std::string field_name(const std::string& where, const char* key) {
  return where.empty() ? std::string(key) : where + "." + key;
}

// gId, optionId and count: at the top level of an add, inside each item of a batch or preview.
ApiResult<CartSpec> read_spec_fields(BodyFields& fields, const std::string& where) {
  // All three members are read before any result is judged, which also marks them as known for the
  // caller's only_known().
  auto gid = fields.u64("gId");
  auto option_id = fields.text("optionId");
  auto count = fields.u64("count");
  // Wrong types are reported first, in the order gId, optionId, count. Past this loop each result
  // holds an optional, so *gid is the optional and **gid the number itself.
  for (const ApiError* error :
       {gid.ok() ? nullptr : &gid.error(), option_id.ok() ? nullptr : &option_id.error(),
        count.ok() ? nullptr : &count.error()}) {
    if (error != nullptr) {
      return *error;
    }
  }
  if (!*gid || **gid == 0) {
    return invalid_argument(field_name(where, "gId") + " 必须为正整数");
  }
  if (!*option_id || trim(**option_id).empty()) {
    return param_missing(field_name(where, "optionId") + " 不能为空");
  }
  if (!*count || **count == 0) {
    return invalid_argument(field_name(where, "count") + " 必须为正整数");
  }
  if (**count > kMaxCount) {
    return invalid_argument(field_name(where, "count") + " 不能超过 999999");
  }
  CartSpec spec;
  spec.goods = find_goods(**gid);
  if (spec.goods == nullptr) {
    return invalid_argument("商品不存在：" + std::to_string(**gid));
  }
  // The option is looked up within the goods just found, so an optionId that belongs only to other
  // goods is refused. Surrounding blanks are ignored here, while the refusal below quotes the text
  // as it was sent.
  spec.option = find_option(*spec.goods, trim(**option_id));
  if (spec.option == nullptr) {
    return invalid_argument("商品 " + std::to_string(**gid) + " 没有购买选项：" + **option_id);
  }
  spec.count = **count;
  return spec;
}

// Reads a nested item through a BodyFields of its own, so a stray member is refused by its full
// name, such as items[0].color. A top-level add calls read_spec_fields directly instead, because
// its body also carries members that cart_write reads.
ApiResult<CartSpec> read_spec(const Json& value, const std::string& where) {
  MIBU_TRY(auto fields, BodyFields::of(value, where));
  auto spec = read_spec_fields(fields, where);
  if (!spec.ok()) {
    return spec;
  }
  MIBU_TRY_STATUS(fields.only_known());
  return spec;
}

Decimal line_amount(const PurchaseOption& option, std::uint64_t count) {
  return (*Decimal::parse(option.price) * Decimal::from_int(static_cast<std::int64_t>(count)))
      .rounded(2);
}

// Renders the cart from the stored ids and counts, taking names and prices from the catalogue at
// the time of the call. Both look-ups are dereferenced unchecked, which holds as long as the cart
// contains only ids that were found in the catalogue when they were added. The callers hold the
// state mutex meanwhile.
OrderedJson cart_json(const AccountData& account, const std::string& keyword = "") {
  OrderedJson items = OrderedJson::array();
  Decimal goods_amount = Decimal::from_int(0).rounded(2);
  std::uint64_t total_count = 0;
  for (const CartItem& item : account.cart) {
    const Goods& goods = *find_goods(item.gid);
    // A plain, case-sensitive substring match on the name. A skipped item is left out of
    // itemCount, totalCount and goodsAmount too, so the totals describe the filtered list and not
    // the whole cart.
    if (!keyword.empty() && goods.name.find(keyword) == std::string::npos) {
      continue;
    }
    OrderedJson options = OrderedJson::array();
    Decimal item_amount = Decimal::from_int(0).rounded(2);
    for (const CartLine& line : item.lines) {
      const PurchaseOption& option = *find_option(goods, line.option_id);
      Decimal amount = line_amount(option, line.count);
      OrderedJson json = OrderedJson::object();
      json["optionId"] = option.option_id;
      json["packaging"] = option.packaging;
      json["units"] = option.units;
      json["unitPrice"] = option.price;
      json["count"] = line.count;
      json["amount"] = amount.money();
      options.push_back(std::move(json));
      item_amount += amount;
      total_count += line.count;
    }
    OrderedJson json = OrderedJson::object();
    json["itemId"] = item.item_id;
    json["gId"] = item.gid;
    json["name"] = goods.name;
    json["unit"] = goods.unit;
    json["options"] = std::move(options);
    json["amount"] = item_amount.money();
    items.push_back(std::move(json));
    goods_amount += item_amount;
  }
  OrderedJson cart = OrderedJson::object();
  // The size has to be taken before items is moved from on the next line.
  cart["itemCount"] = items.size();
  cart["items"] = std::move(items);
  cart["totalCount"] = total_count;
  cart["goodsAmount"] = goods_amount.money();
  return cart;
}

// Finds the account's item for these goods or appends a new one. A new item has no lines yet, so
// the caller must follow with a change_line that adds a positive count, or an empty item would
// stay in the cart. Use the reference before the cart changes size again.
CartItem& item_for(State& state, AccountData& account, std::uint64_t gid) {
  for (CartItem& item : account.cart) {
    if (item.gid == gid) {
      return item;
    }
  }
  CartItem item;
  // The counter lives in the shared State, so ids do not repeat between accounts, and it is
  // advanced under the state mutex. With the counter at 7 the item becomes ci-7 and the counter
  // moves to 8.
  item.item_id = "ci-" + std::to_string(state.next_cart_item++);
  item.gid = gid;
  account.cart.push_back(std::move(item));
  return account.cart.back();
}

// Adds to (or, with `set`, replaces) the count of one option; a count of 0 removes the option and
// an item left without options. Returns the change as the receipt shows it.
OrderedJson change_line(AccountData& account, CartItem& item, const std::string& option_id,
                        std::uint64_t count, bool set) {
  auto line = std::find_if(item.lines.begin(), item.lines.end(),
                           [&](const CartLine& l) { return l.option_id == option_id; });
  // With 3 in the cart and a count of 2, adding gives 5 and setting gives 2. An option not in the
  // cart counts as 0 when adding.
  std::uint64_t new_count = set ? count : count + (line == item.lines.end() ? 0 : line->count);
  // Setting 0 for an option that has no line matches none of the three branches, so the lines stay
  // as they are and the change reports a count of 0.
  if (line == item.lines.end() && new_count > 0) {
    item.lines.push_back(CartLine{option_id, new_count});
  } else if (line != item.lines.end() && new_count > 0) {
    line->count = new_count;
  } else if (line != item.lines.end()) {
    item.lines.erase(line);
  }
  // The change is filled in before the clean-up below, because item refers to an element of the
  // cart and must not be used once that element is erased.
  OrderedJson change = OrderedJson::object();
  change["itemId"] = item.item_id;
  change["gId"] = item.gid;
  change["optionId"] = option_id;
  change["count"] = new_count;
  if (item.lines.empty()) {
    // A copy is needed: remove_if moves later items over the erased one, so comparing with
    // item.item_id itself could change the value in the middle of the scan.
    std::string id = item.item_id;
    account.cart.erase(std::remove_if(account.cart.begin(), account.cart.end(),
                                      [&](const CartItem& i) { return i.item_id == id; }),
                       account.cart.end());
  }
  return change;
}

// Gives the stored count of the spec's option, or 0 when the cart does not hold it. counts_fit
// starts its sums from this.
std::uint64_t count_in_cart(const AccountData& account, const CartSpec& spec) {
  for (const CartItem& item : account.cart) {
    for (const CartLine& line : item.lines) {
      if (item.gid == spec.goods->gid && line.option_id == spec.option->option_id) {
        return line.count;
      }
    }
  }
  return 0;
}

// Adding must not take an option's count in the cart above the maximum.
ApiStatus counts_fit(const AccountData& account, const std::vector<CartSpec>& specs) {
  std::map<std::string, std::uint64_t> totals;
  for (const CartSpec& spec : specs) {
    // Only the first spec of an option starts from the cart's count; later ones add to the running
    // total, so repeats within a batch are summed. With 999,990 in the cart and two specs of 5,
    // the first reaches 999,995 and passes, and the second reaches 1,000,000 and is refused.
    auto total = totals.try_emplace(spec.option->option_id, count_in_cart(account, spec)).first;
    total->second += spec.count;
    if (total->second > kMaxCount) {
      return invalid_argument("购物车中购买选项 " + spec.option->option_id +
                              " 的份数不能超过 999999");
    }
  }
  return {};
}

// One idempotent cart write. `apply` validates the rest of the body and changes the cart; it
// returns the receipt's change list or a refusal (and then must not have changed anything).
template <class Apply>
ApiResult<OrderedJson> cart_write(SandboxContext& context, const ApiRequest& request,
                                  const char* operation, Apply apply) {
  // requestId and includeCart are read here, so they already count as known when apply runs. apply
  // reads its own members and then has to call only_known() itself, as this function does not.
  MIBU_TRY(auto fields, BodyFields::parse(request.body));
  MIBU_TRY(auto request_id, fields.text("requestId"));
  if (!request_id || request_id->empty()) {
    return param_missing("requestId 不能为空");
  }
  MIBU_TRY(auto include_cart, fields.boolean("includeCart"));
  // includeCart only shapes the answer: a repeat may ask for the cart or not.
  std::string content = fields.content_without({"requestId", "includeCart"});

  // Held from the look-up to the store, so that two writes with one id cannot both apply.
  std::lock_guard lock(context.state.mutex);
  // The account must be set on the request and present in the state: an unset optional is
  // dereferenced unchecked, and at() throws for an unknown name.
  AccountData& account = context.state.accounts.at(*request.account);
  // A repeat is recognised before apply runs. Otherwise repeating an add would count twice, and
  // repeating a removal would report its items as not found.
  if (auto it = account.cart_receipts.find(*request_id); it != account.cart_receipts.end()) {
    const CartReceipt& earlier = it->second;
    if (earlier.operation != operation || earlier.content != content) {
      return idempotency_conflict("requestId " + *request_id + " 已用于另一次购物车操作（" +
                                  earlier.operation +
                                  "，内容不同）；重试请原样提交，新的操作请使用新的 requestId");
    }
    // The receipt goes back as stored, with the time of the first write and the cart as it stood
    // then, if that write included it.
    return earlier.receipt;
  }
  // A refusal leaves the function here, before a receipt exists. apply runs with the state mutex
  // held, which covers both its cart changes and the shared item counter.
  MIBU_TRY(auto changes, apply(fields, account));
  OrderedJson receipt = OrderedJson::object();
  receipt["requestId"] = *request_id;
  receipt["operation"] = operation;
  receipt["processedAt"] = beijing_timestamp(context.clock.now_unix_ms());
  // The operation's own members go in after the common ones, which fixes their place in the
  // ordered JSON: changedItems for adds and updates, the two id lists for a removal.
  for (auto it = changes.begin(); it != changes.end(); ++it) {
    receipt[it.key()] = it.value();
  }
  // Leaving includeCart out, or sending null, means true. The cart is rendered after the change
  // and without a keyword, so it shows every item.
  if (include_cart.value_or(true)) {
    receipt["cart"] = cart_json(account);
  }
  // content can be moved because the comparison above was its last use; receipt is copied because
  // it is also the return value.
  account.cart_receipts.emplace(*request_id, CartReceipt{operation, std::move(content), receipt});
  return receipt;
}

OrderedJson changes_of(OrderedJson changed) {
  OrderedJson result = OrderedJson::object();
  result["changedItems"] = std::move(changed);
  return result;
}

}  // namespace

ApiResult<OrderedJson> handle_cart_list(SandboxContext& context, const ApiRequest& request) {
  MIBU_TRY(auto fields, BodyFields::parse(request.body));
  MIBU_TRY(auto keyword, fields.text("keyword"));
  MIBU_TRY_STATUS(fields.only_known());
  // The body is checked before the lock is taken. The lock then stays until the cart is rendered,
  // so no write can change the items during the loop.
  std::lock_guard lock(context.state.mutex);
  // A missing, null or blank keyword ends up empty, which cart_json takes as no filter.
  return cart_json(context.state.accounts.at(*request.account), trim_copy(keyword.value_or("")));
}

// Prices the lines given in the body, not those in the cart. It uses the catalogue and no account
// state, so it takes no lock and needs no requestId. The same option listed twice stays two lines.
ApiResult<OrderedJson> handle_cart_preview(SandboxContext&, const ApiRequest& request) {
  MIBU_TRY(auto fields, BodyFields::parse(request.body));
  MIBU_TRY(auto items, fields.array("items"));
  MIBU_TRY_STATUS(fields.only_known());
  if (!items || items->empty()) {
    return param_missing("items 不能为空");
  }
  OrderedJson lines = OrderedJson::array();
  // Freight is worked out per warehouse on the sum of its goods, so the sums must be complete
  // before base_freight is called. Lines of 30.00 and 40.00 from one warehouse give
  // base_freight(70.00); from two warehouses they give base_freight(30.00) + base_freight(40.00).
  std::map<std::string, Decimal> goods_by_warehouse;
  Decimal goods_amount = Decimal::from_int(0).rounded(2);
  Decimal surcharge_amount = Decimal::from_int(0).rounded(2);
  for (std::size_t i = 0; i < items->size(); ++i) {
    MIBU_TRY(auto spec, read_spec((*items)[i], "items[" + std::to_string(i) + "]"));
    Decimal amount = line_amount(*spec.option, spec.count);
    // The surcharge goes by units, not by packages: a count of 3 of an option with 12 units is
    // passed on as 36.
    Decimal surcharge = surcharge_for(
        *spec.goods, Decimal::from_int(static_cast<std::int64_t>(spec.count) * spec.option->units));
    OrderedJson line = OrderedJson::object();
    line["gId"] = spec.goods->gid;
    line["name"] = spec.goods->name;
    line["optionId"] = spec.option->option_id;
    line["packaging"] = spec.option->packaging;
    line["units"] = spec.option->units;
    line["count"] = spec.count;
    line["unitPrice"] = spec.option->price;
    line["amount"] = amount.money();
    line["surchargeAmount"] = surcharge.money();
    line["warehouseCode"] = spec.goods->warehouse_code;
    lines.push_back(std::move(line));
    goods_by_warehouse[spec.goods->warehouse_code] += amount;
    goods_amount += amount;
    surcharge_amount += surcharge;
  }
  Decimal freight = Decimal::from_int(0).rounded(2);
  for (const auto& [warehouse, amount] : goods_by_warehouse) {
    freight += base_freight(amount);
  }
  OrderedJson data = OrderedJson::object();
  data["items"] = std::move(lines);
  data["goodsAmount"] = goods_amount.money();
  data["freightAmount"] = freight.money();
  data["surchargeAmount"] = surcharge_amount.money();
  data["totalAmount"] = (goods_amount + freight + surcharge_amount).money();
  return data;
}

ApiResult<OrderedJson> handle_cart_add(SandboxContext& context, const ApiRequest& request) {
  return cart_write(
      context, request, "ADD",
      [&](BodyFields& fields, AccountData& account) -> ApiResult<OrderedJson> {
        MIBU_TRY(auto spec, read_spec_fields(fields, ""));
        MIBU_TRY_STATUS(fields.only_known());
        // This has to come before item_for, which may append an empty item: a refusal after that
        // point would leave the cart changed.
        MIBU_TRY_STATUS(counts_fit(account, {spec}));
        CartItem& item = item_for(context.state, account, spec.goods->gid);
        OrderedJson changed = OrderedJson::array();
        changed.push_back(change_line(account, item, spec.option->option_id, spec.count, false));
        return changes_of(std::move(changed));
      });
}

ApiResult<OrderedJson> handle_cart_batch_add(SandboxContext& context, const ApiRequest& request) {
  return cart_write(
      context, request, "BATCH_ADD",
      [&](BodyFields& fields, AccountData& account) -> ApiResult<OrderedJson> {
        MIBU_TRY(auto items, fields.array("items"));
        MIBU_TRY_STATUS(fields.only_known());
        if (!items) {
          return param_missing("items 不能为空");
        }
        // An absent or null items is a missing parameter, while an empty array is a size refusal
        // like one with 51 entries.
        if (items->empty() || items->size() > kBatchAddMax) {
          return batch_size_exceeded("items 需要 1–50 项，当前 " + std::to_string(items->size()) +
                                     " 项");
        }
        // Every item is checked before the first one is applied: a batch applies whole or not
        // at all.
        std::vector<CartSpec> specs;
        for (std::size_t i = 0; i < items->size(); ++i) {
          MIBU_TRY(auto spec, read_spec((*items)[i], "items[" + std::to_string(i) + "]"));
          specs.push_back(spec);
        }
        MIBU_TRY_STATUS(counts_fit(account, specs));
        OrderedJson changed = OrderedJson::array();
        for (const CartSpec& spec : specs) {
          // The item is looked up anew for each spec, so specs of the same goods share one item
          // and no reference is kept while the cart grows. Each spec gets its own entry with the
          // running count: 2 and then 3 of one option in an empty cart are reported as 2 and 5.
          CartItem& item = item_for(context.state, account, spec.goods->gid);
          changed.push_back(change_line(account, item, spec.option->option_id, spec.count, false));
        }
        return changes_of(std::move(changed));
      });
}

ApiResult<OrderedJson> handle_cart_update(SandboxContext& context, const ApiRequest& request) {
  return cart_write(
      context, request, "UPDATE",
      [&](BodyFields& fields, AccountData& account) -> ApiResult<OrderedJson> {
        auto item_id = fields.text("itemId");
        auto option_id = fields.text("optionId");
        auto count = fields.u64("count");
        for (const ApiError* error : {item_id.ok() ? nullptr : &item_id.error(),
                                      option_id.ok() ? nullptr : &option_id.error(),
                                      count.ok() ? nullptr : &count.error()}) {
          if (error != nullptr) {
            return *error;
          }
        }
        MIBU_TRY_STATUS(fields.only_known());
        if (!*item_id || (*item_id)->empty()) {
          return param_missing("itemId 不能为空");
        }
        if (!*option_id || trim(**option_id).empty()) {
          return param_missing("optionId 不能为空");
        }
        // Only an absent count is refused. Unlike in an add, 0 is a valid value here and removes
        // the option.
        if (!*count) {
          return param_missing("count 不能为空");
        }
        if (**count > kMaxCount) {
          return invalid_argument("count 不能超过 999999");
        }
        // Only this account's cart is searched, and the id must match exactly, without trimming.
        auto item = std::find_if(account.cart.begin(), account.cart.end(),
                                 [&](const CartItem& i) { return i.item_id == **item_id; });
        if (item == account.cart.end()) {
          return invalid_argument("购物车项不存在：" + **item_id);
        }
        // The goods come from the cart item, so the option must be one of theirs. It need not be
        // in the cart yet: change_line then adds a line for it.
        const PurchaseOption* option = find_option(*find_goods(item->gid), trim(**option_id));
        if (option == nullptr) {
          return invalid_argument("商品 " + std::to_string(item->gid) + " 没有购买选项：" +
                                  **option_id);
        }
        OrderedJson changed = OrderedJson::array();
        // Setting the last option to 0 erases the item from the cart, so the iterator must not be
        // used after this call.
        changed.push_back(change_line(account, *item, option->option_id, **count, true));
        return changes_of(std::move(changed));
      });
}

ApiResult<OrderedJson> handle_cart_remove(SandboxContext& context, const ApiRequest& request) {
  return cart_write(context, request, "REMOVE",
                    [&](BodyFields& fields, AccountData& account) -> ApiResult<OrderedJson> {
                      MIBU_TRY(auto item_ids, fields.array("itemIds"));
                      MIBU_TRY_STATUS(fields.only_known());
                      if (!item_ids || item_ids->empty()) {
                        return param_missing("itemIds 不能为空");
                      }
                      // All ids are checked before the first erase, because a refusal must leave
                      // the cart untouched.
                      for (const Json& id : *item_ids) {
                        if (!id.is_string()) {
                          return invalid_argument("itemIds 的每一项必须为字符串");
                        }
                      }
                      OrderedJson removed = OrderedJson::array();
                      OrderedJson missing = OrderedJson::array();
                      for (const Json& value : *item_ids) {
                        std::string id = value.get<std::string>();
                        auto item =
                            std::find_if(account.cart.begin(), account.cart.end(),
                                         [&](const CartItem& i) { return i.item_id == id; });
                        // An unknown id is reported, not refused, so the write succeeds and stores
                        // a receipt even when nothing was removed. An id given twice appears in
                        // both lists: the first pass erases the item and the second no longer
                        // finds it.
                        if (item == account.cart.end()) {
                          missing.push_back(id);
                        } else {
                          account.cart.erase(item);
                          removed.push_back(id);
                        }
                      }
                      OrderedJson result = OrderedJson::object();
                      result["removedItemIds"] = std::move(removed);
                      result["notFoundItemIds"] = std::move(missing);
                      return result;
                    });
}

}  // namespace mibu::sandbox
