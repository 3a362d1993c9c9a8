// The goods catalogue: batch lookup, categories, attribute filters, search and detail.

#include <algorithm>
#include <map>

#include "core/text.hpp"
#include "sandbox/body_fields.hpp"
#include "sandbox/catalog.hpp"
#include "sandbox/handlers.hpp"

namespace mibu::sandbox {

namespace {

// The refusal text in handle_goods_batch spells out this limit, so the two have to change
// together.
constexpr std::size_t kBatchMax = 200;
// Bounds the page a client may ask for; the pageSize refusal in handle_goods_search repeats the
// number as text.
constexpr std::uint64_t kPageSizeMax = 100;
constexpr std::uint64_t kDefaultPageSize = 20;

// The supplyType refusal in read_query lists these values by hand, as the sort refusal does for
// kSorts.
const char* const kSupplyTypes[] = {"SELF", "SUPPLIER"};
const char* const kSorts[] = {"DEFAULT", "PRICE_ASC", "PRICE_DESC", "SALES_DESC"};

// N is deduced from the array, so a list can grow without a separate count. The elements compare
// with a std::string by content, not by pointer, and case matters.
template <std::size_t N>
bool one_of(const std::string& value, const char* const (&allowed)[N]) {
  return std::find(std::begin(allowed), std::end(allowed), value) != std::end(allowed);
}

// The stock comes in as a parameter because it lives in the shared state: the caller reads it
// under the state mutex, and this function touches only the goods. The status is derived from that
// same stock, so the two fields cannot disagree within one answer.
OrderedJson goods_summary(const Goods& goods, const Decimal& stock) {
  OrderedJson json = OrderedJson::object();
  json["gId"] = goods.gid;
  json["spuCode"] = goods.spu_code;
  json["name"] = goods.name;
  json["categoryId"] = goods.category_id;
  json["brand"] = goods.brand;
  json["spec"] = goods.spec;
  json["unit"] = goods.unit;
  json["price"] = goods.price;
  json["stock"] = stock.plain();
  json["status"] = stock.is_zero() ? "SOLD_OUT" : "ON_SALE";
  json["decimalQuantity"] = goods.decimal_quantity;
  json["supplyType"] = goods.supply_type;
  json["warehouseCode"] = goods.warehouse_code;
  json["warehouseName"] = goods.warehouse_name;
  json["sales"] = goods.sales;
  return json;
}

// Extends the summary, so a field added to goods_summary shows up in search, batch and detail
// answers alike.
OrderedJson goods_detail(const Goods& goods, const Decimal& stock) {
  OrderedJson json = goods_summary(goods, stock);
  json["categoryPath"] = category_path(goods.category_id);
  OrderedJson options = OrderedJson::array();
  for (const PurchaseOption& option : goods.options) {
    OrderedJson item = OrderedJson::object();
    item["optionId"] = option.option_id;
    item["packaging"] = option.packaging;
    item["units"] = option.units;
    item["price"] = option.price;
    options.push_back(std::move(item));
  }
  json["options"] = std::move(options);
  OrderedJson surcharges = OrderedJson::array();
  for (const Surcharge& surcharge : goods.surcharges) {
    OrderedJson item = OrderedJson::object();
    item["type"] = surcharge.type;
    item["name"] = surcharge.name;
    item["amount"] = surcharge.amount;
    // A surcharge has no unit of its own here; each one is quoted per unit of the goods.
    item["per"] = goods.unit;
    surcharges.push_back(std::move(item));
  }
  json["surcharges"] = std::move(surcharges);
  return json;
}

using FilterMap = std::map<std::string, std::vector<std::string>>;

// What a client asked for, after read_query has checked it. An unset optional or an empty keyword
// means no restriction. Each key in `filters` is a known filter attribute, which matches() relies
// on.
struct GoodsQuery {
  std::string keyword;
  std::optional<std::string> category_id;
  FilterMap filters;
  std::optional<std::string> supply_type;
};

bool contains_ignoring_ascii_case(const std::string& haystack, const std::string& needle) {
  return to_lower_ascii(haystack).find(to_lower_ascii(needle)) != std::string::npos;
}

// `ignored` leaves one attribute's own selection out, so that its candidates stay visible.
bool matches(const Goods& goods, const GoodsQuery& query, const std::string& ignored = "") {
  // The keyword may appear anywhere in the name, brand or SPU code, but a gId has to equal it
  // whole: "12" finds gId 12 and not gId 123, unless one of the text fields of 123 contains "12".
  if (!query.keyword.empty() && !contains_ignoring_ascii_case(goods.name, query.keyword) &&
      !contains_ignoring_ascii_case(goods.brand, query.keyword) &&
      !contains_ignoring_ascii_case(goods.spu_code, query.keyword) &&
      std::to_string(goods.gid) != query.keyword) {
    return false;
  }
  if (query.category_id && !category_within(goods.category_id, *query.category_id)) {
    return false;
  }
  if (query.supply_type && goods.supply_type != *query.supply_type) {
    return false;
  }
  // Attributes combine with "and", the values of one attribute with "or": brand [A, B] with spec
  // [X] keeps goods of brand A or B that also have spec X.
  for (const auto& [key, values] : query.filters) {
    // An attribute listed without values does not narrow the result.
    if (key == ignored || values.empty()) {
      continue;
    }
    // The lookup result is used without a null check because read_query has already refused
    // unknown keys. A GoodsQuery built any other way must keep to that rule.
    std::string value = find_filter_attribute(key)->value_of(goods);
    if (std::find(values.begin(), values.end(), value) == values.end()) {
      return false;
    }
  }
  return true;
}

// Reads the fields that the filter and search handlers share and stops at the first bad one. It
// does not call only_known() itself: a caller may still have fields of its own to read, as search
// does with sort and paging, and makes that check after its last read.
ApiResult<GoodsQuery> read_query(BodyFields& fields, std::optional<std::string> keyword_key) {
  GoodsQuery query;
  if (keyword_key) {
    MIBU_TRY(auto keyword, fields.text(*keyword_key));
    query.keyword = trim_copy(keyword.value_or(""));
  }
  MIBU_TRY(auto category, fields.text("categoryId"));
  // A blank category counts as none. Any other has to exist, so a mistyped id is refused instead
  // of giving an empty result.
  if (category && !trim(*category).empty()) {
    query.category_id = trim_copy(*category);
    if (find_category(*query.category_id) == nullptr) {
      return invalid_argument("分类不存在：" + *query.category_id);
    }
  }
  MIBU_TRY(auto supply_type, fields.text("supplyType"));
  // An empty string means no restriction; anything else must equal a listed value exactly, so
  // "self" is refused.
  if (supply_type && !supply_type->empty()) {
    if (!one_of(*supply_type, kSupplyTypes)) {
      return invalid_argument("supplyType 取值非法：" + *supply_type + "（支持 SELF、SUPPLIER）");
    }
    query.supply_type = *supply_type;
  }
  MIBU_TRY(auto filters, fields.object("filters"));
  if (filters) {
    for (auto it = filters->begin(); it != filters->end(); ++it) {
      if (find_filter_attribute(it.key()) == nullptr) {
        return invalid_argument("不支持的筛选属性：" + it.key() + "（支持 brand、spec）");
      }
      if (!it->is_array()) {
        return invalid_argument("filters." + it.key() + " 必须为字符串数组");
      }
      // Creates the entry even when the array is empty; matches() then skips it, so an empty list
      // restricts nothing.
      std::vector<std::string>& values = query.filters[it.key()];
      for (const Json& value : *it) {
        if (!value.is_string()) {
          return invalid_argument("filters." + it.key() + " 必须为字符串数组");
        }
        values.push_back(value.get<std::string>());
      }
    }
  }
  return query;
}

// The caller must hold the state mutex. at() does not create a missing entry, so the state needs a
// stock entry for each goods that can be answered.
Decimal stock_of(const State& state, const Goods& goods) {
  return state.stock.at(goods.gid);
}

}  // namespace

// Resolves ids of two kinds, a plain gId or an SPU code that may stand for several goods, into one
// list without repeats. A malformed id refuses the whole batch, while a well-formed one that
// matches nothing is reported in notFound and the rest is still answered.
ApiResult<OrderedJson> handle_goods_batch(SandboxContext& context, const ApiRequest& request) {
  MIBU_TRY(auto fields, BodyFields::parse(request.body));
  MIBU_TRY(auto ids, fields.array("goodsIds"));
  MIBU_TRY_STATUS(fields.only_known());
  if (!ids) {
    return param_missing("goodsIds 不能为空");
  }
  // Counts the ids as sent, so repeated ids use up the limit too.
  if (ids->empty() || ids->size() > kBatchMax) {
    return batch_size_exceeded("goodsIds 需要 1–200 项，当前 " + std::to_string(ids->size()) +
                               " 项");
  }
  std::vector<const Goods*> found;
  OrderedJson not_found_ids = OrderedJson::array();
  for (const Json& value : *ids) {
    if (!value.is_string()) {
      return invalid_argument("goodsIds 的每一项必须为字符串");
    }
    std::string id = trim_copy(value.get<std::string>());
    std::vector<const Goods*> matched;
    // Zero and a leading plus sign are ruled out here, so "0" and "+5" end in the refusal below.
    // "A12" goes to the SPU lookup, while "A" alone and "A+1" are refused.
    if (auto gid = parse_u64(id); gid && *gid > 0 && id.front() != '+') {
      if (const Goods* goods = find_goods(*gid)) {
        matched.push_back(goods);
      }
    } else if (id.size() > 1 && id.front() == 'A' && parse_u64(id.substr(1)) && id[1] != '+') {
      matched = goods_of_spu(id);
    } else {
      return invalid_argument("商品 ID 格式非法：" + id +
                              "（应为纯数字 gId 或 A 开头的 SPU 聚合编码）");
    }
    // Repeats are not removed here: an unknown id sent twice is listed twice, in its trimmed form.
    if (matched.empty()) {
      not_found_ids.push_back(id);
    }
    for (const Goods* goods : matched) {
      // Goods are compared by address, which works because the lookups hand out pointers to
      // catalogue entries. Goods named both by gId and through their SPU code are answered once,
      // at the place of their first mention.
      if (std::find(found.begin(), found.end(), goods) == found.end()) {
        found.push_back(goods);
      }
    }
  }
  // Taken only after the ids are resolved, since just the stock needs it, and held over the whole
  // loop so that all items show the stock of one moment.
  std::lock_guard lock(context.state.mutex);
  OrderedJson items = OrderedJson::array();
  for (const Goods* goods : found) {
    items.push_back(goods_detail(*goods, stock_of(context.state, *goods)));
  }
  OrderedJson data = OrderedJson::object();
  data["items"] = std::move(items);
  data["notFound"] = std::move(not_found_ids);
  return data;
}

// Lists one level of the category tree. A missing or blank parentId asks for the categories whose
// parent id is empty, and those answer with a null parentId. No state is read, so no lock is
// taken.
ApiResult<OrderedJson> handle_categories(SandboxContext&, const ApiRequest& request) {
  MIBU_TRY(auto parent, request.param("parentId"));
  std::string parent_id = trim_copy(parent.value_or(""));
  if (!parent_id.empty() && find_category(parent_id) == nullptr) {
    return not_found("分类不存在：" + parent_id);
  }
  OrderedJson list = OrderedJson::array();
  for (const Category* category : category_children(parent_id)) {
    OrderedJson json = OrderedJson::object();
    json["categoryId"] = category->id;
    json["name"] = category->name;
    json["parentId"] =
        category->parent_id.empty() ? OrderedJson(nullptr) : OrderedJson(category->parent_id);
    // The level is the length of the category's path, so it follows from the tree and is not
    // stored separately.
    json["level"] = category_path(category->id).size();
    json["hasChildren"] = !category_children(category->id).empty();
    list.push_back(std::move(json));
  }
  return list;
}

// Counts, for each filter attribute, how many goods each value would give. The total applies every
// filter, but an attribute's own counts leave its own selection out: with brand A selected, brand
// B is still listed with its count, while the total and the spec counts cover only brand A.
ApiResult<OrderedJson> handle_goods_filters(SandboxContext&, const ApiRequest& request) {
  MIBU_TRY(auto fields, BodyFields::parse(request.body));
  MIBU_TRY(auto query, read_query(fields, "keyword"));
  MIBU_TRY_STATUS(fields.only_known());
  std::size_t total = 0;
  for (const Goods& goods : goods_catalogue()) {
    total += matches(goods, query) ? 1 : 0;
  }
  OrderedJson attributes = OrderedJson::array();
  for (const FilterAttribute& attribute : filter_attributes()) {
    // A vector and not a map, so that the values keep the order in which the catalogue first shows
    // them. A value without any matching goods gets no entry, even if the client selected it.
    std::vector<std::pair<std::string, int>> counts;
    for (const Goods& goods : goods_catalogue()) {
      if (!matches(goods, query, attribute.key)) {
        continue;
      }
      std::string value = attribute.value_of(goods);
      auto it = std::find_if(counts.begin(), counts.end(),
                             [&](const auto& entry) { return entry.first == value; });
      if (it == counts.end()) {
        counts.emplace_back(value, 1);
      } else {
        ++it->second;
      }
    }
    const auto selected = query.filters.find(attribute.key);
    OrderedJson values = OrderedJson::array();
    for (const auto& [value, count] : counts) {
      OrderedJson entry = OrderedJson::object();
      entry["value"] = value;
      entry["count"] = count;
      // The end() test comes first because an attribute the client did not filter by has no entry
      // to look into.
      entry["selected"] = selected != query.filters.end() &&
                          std::find(selected->second.begin(), selected->second.end(), value) !=
                              selected->second.end();
      values.push_back(std::move(entry));
    }
    OrderedJson json = OrderedJson::object();
    json["key"] = attribute.key;
    json["name"] = attribute.name;
    json["values"] = std::move(values);
    attributes.push_back(std::move(json));
  }
  OrderedJson data = OrderedJson::object();
  data["total"] = total;
  data["filters"] = std::move(attributes);
  return data;
}

ApiResult<OrderedJson> handle_goods_search(SandboxContext& context, const ApiRequest& request) {
  MIBU_TRY(auto fields, BodyFields::parse(request.body));
  MIBU_TRY(auto query, read_query(fields, "keyword"));
  auto sort = fields.text("sort");
  auto page = fields.u64("page");
  auto page_size = fields.u64("pageSize");
  // Reports the first error in the order sort, page, pageSize. Past this loop all three results
  // hold a value, which the dereferences below depend on.
  for (const ApiError* error :
       {sort.ok() ? nullptr : &sort.error(), page.ok() ? nullptr : &page.error(),
        page_size.ok() ? nullptr : &page_size.error()}) {
    if (error != nullptr) {
      return *error;
    }
  }
  MIBU_TRY_STATUS(fields.only_known());
  std::string sort_by = sort->value_or("DEFAULT");
  if (sort_by.empty()) {
    sort_by = "DEFAULT";
  }
  if (!one_of(sort_by, kSorts)) {
    return invalid_argument("sort 取值非法：" + sort_by +
                            "（支持 DEFAULT、PRICE_ASC、PRICE_DESC、SALES_DESC）");
  }
  std::uint64_t page_number = page->value_or(1);
  std::uint64_t size = page_size->value_or(kDefaultPageSize);
  if (page_number < 1) {
    return invalid_argument("page 必须从 1 开始");
  }
  if (size < 1 || size > kPageSizeMax) {
    return invalid_argument("pageSize 必须为 1-100");
  }

  std::vector<const Goods*> hits;
  for (const Goods& goods : goods_catalogue()) {
    if (matches(goods, query)) {
      hits.push_back(&goods);
    }
  }
  // Prices are stored as text and compared as decimals, because as text "10.00" would sort before
  // "9.50". The parse result is dereferenced unchecked, so each catalogue price must be a valid
  // decimal.
  auto price = [](const Goods* goods) { return *Decimal::parse(goods->price); };
  // The sorts are stable so that goods with equal keys keep catalogue order and successive pages
  // neither repeat nor skip them. DEFAULT matches no branch and leaves the catalogue order as it
  // is.
  if (sort_by == "PRICE_ASC") {
    std::stable_sort(hits.begin(), hits.end(),
                     [&](const Goods* a, const Goods* b) { return price(a) < price(b); });
  } else if (sort_by == "PRICE_DESC") {
    // Swaps the operands instead of reversing an ascending list, which would also turn round goods
    // of equal price.
    std::stable_sort(hits.begin(), hits.end(),
                     [&](const Goods* a, const Goods* b) { return price(b) < price(a); });
  } else if (sort_by == "SALES_DESC") {
    std::stable_sort(hits.begin(), hits.end(),
                     [](const Goods* a, const Goods* b) { return a->sales > b->sales; });
  }

  std::lock_guard lock(context.state.mutex);
  OrderedJson items = OrderedJson::array();
  // A page beyond the hits is empty; checking the page first keeps the offset from overflowing.
  if (page_number <= hits.size()) {
    // With 45 hits, page 3 of size 20 skips 40 and returns the five hits at 40 to 44.
    std::uint64_t skip = (page_number - 1) * size;
    for (std::uint64_t i = skip; i < hits.size() && i < skip + size; ++i) {
      items.push_back(goods_summary(*hits[i], stock_of(context.state, *hits[i])));
    }
  }
  OrderedJson data = OrderedJson::object();
  data["items"] = std::move(items);
  // Counts all hits and not just this page, so a client can work out the number of pages.
  data["total"] = hits.size();
  data["page"] = page_number;
  data["pageSize"] = size;
  return data;
}

ApiResult<OrderedJson> handle_goods_detail(SandboxContext& context, const ApiRequest& request) {
  MIBU_TRY(auto gid_text, request.param("gId"));
  if (!gid_text) {
    return param_missing("缺少查询参数 gId");
  }
  auto gid = parse_u64(*gid_text);
  if (!gid || *gid == 0) {
    return invalid_argument("gId 必须为正整数");
  }
  // The goods are looked up before the lock is taken; only the stock read below needs it.
  const Goods* goods = find_goods(*gid);
  if (goods == nullptr) {
    return not_found("商品不存在：" + std::to_string(*gid));
  }
  std::lock_guard lock(context.state.mutex);
  return goods_detail(*goods, stock_of(context.state, *goods));
}

}  // namespace mibu::sandbox
