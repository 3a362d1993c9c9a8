/*
 * Builds the sandbox's region, category and goods tables and answers lookups over them by linear
 * scan. Each table is a function-local constant built on the first call and kept until the program
 * exits, so the pointers handed out into it stay valid for the whole run. Regions and categories
 * are flat lists turned into trees by parent_id: the receiving-area resolver walks down from the
 * provinces, while the category helpers walk up from a given node. Goods refer to categories by id
 * and get their purchase option ids while the table is built. Failed lookups give null or an empty
 * list; only the resolver reports an error.
 */
#include "sandbox/catalog.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace mibu::sandbox {

// The tree hangs on parent_id alone; the digits of an id are never compared by prefix. A new row
// must name the id of its parent exactly, or the walk from the provinces cannot reach it. Row
// order is also the order in which children are listed.
const std::vector<Region>& regions() {
  static const std::vector<Region> kRegions = {
      {"440000", "广东省", 1, ""},
      {"440300", "深圳市", 2, "440000"},
      {"440305", "南山区", 3, "440300"},
      {"440305001", "粤海街道", 4, "440305"},
      {"440305002", "蛇口街道", 4, "440305"},
      {"440305003", "西丽街道", 4, "440305"},
      {"440304", "福田区", 3, "440300"},
      {"440304001", "华富街道", 4, "440304"},
      {"440304002", "沙头街道", 4, "440304"},
      {"440100", "广州市", 2, "440000"},
      {"440106", "天河区", 3, "440100"},
      {"440106001", "石牌街道", 4, "440106"},
      {"440106002", "天河南街道", 4, "440106"},
      {"110000", "北京市", 1, ""},
      {"110100", "北京市", 2, "110000"},
      {"110105", "朝阳区", 3, "110100"},
      {"110105001", "建外街道", 4, "110105"},
      {"110105002", "望京街道", 4, "110105"},
      {"110108", "海淀区", 3, "110100"},
      {"110108001", "中关村街道", 4, "110108"},
      {"330000", "浙江省", 1, ""},
      {"330100", "杭州市", 2, "330000"},
      {"330106", "西湖区", 3, "330100"},
      {"330106001", "北山街道", 4, "330106"},
      {"330106002", "西溪街道", 4, "330106"},
      {"310000", "上海市", 1, ""},
      {"310100", "上海市", 2, "310000"},
      {"310115", "浦东新区", 3, "310100"},
      {"310115001", "陆家嘴街道", 4, "310115"},
  };
  return kRegions;
}

const Region* find_region(std::string_view id) {
  for (const Region& region : regions()) {
    if (region.id == id) {
      return &region;
    }
  }
  return nullptr;
}

// Children come back in table order. A street and an unknown id both give an empty list, so the
// result does not tell whether the parent exists.
std::vector<const Region*> region_children(std::string_view parent_id) {
  std::vector<const Region*> children;
  for (const Region& region : regions()) {
    if (region.parent_id == parent_id) {
      children.push_back(&region);
    }
  }
  return children;
}

// Works in two passes: first the text is split into trimmed pieces, then the tree is descended one
// level per piece. Nothing is looked up until the count is known to be four, so a wrong count and
// an unknown name give different errors.
ApiResult<std::array<const Region*, 4>> resolve_receiving_area(std::string_view area) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    std::size_t end = area.find(';', start);
    // For the last piece end is npos, and substr cuts the oversized length at the end of the text.
    // After a trailing ';' start equals the text's size, which substr still accepts and answers
    // with an empty view.
    std::string piece = trim_copy(area.substr(start, end - start));
    // Blank pieces are dropped before the count, so a trailing ';' after four names does not make
    // a fifth piece.
    if (!piece.empty()) {
      pieces.push_back(std::move(piece));
    }
    if (end == std::string_view::npos) {
      break;
    }
    start = end + 1;
  }
  if (pieces.size() != 4) {
    return invalid_argument(
        "receivingArea 必须是英文分号分隔的四级非空区域（如 广东省;深圳市;南山区;粤海街道）");
  }
  std::array<const Region*, 4> path{};
  // Starts empty because provinces have an empty parent_id, which lets the first level use the
  // same lookup as the others.
  std::string parent;
  for (std::size_t level = 0; level < 4; ++level) {
    const Region* match = nullptr;
    // Only children of the region matched before are considered. Names alone are ambiguous: 北京市 is
    // both province 110000 and city 110100, and the level decides which one is meant.
    for (const Region* child : region_children(parent)) {
      if (child->name == pieces[level]) {
        match = child;
      }
    }
    if (match == nullptr) {
      // The level is counted from 1 for the reader: with a valid province and city but an unknown
      // district, level is 2 and the message names level 3.
      return invalid_argument("receivingArea 中的第 " + std::to_string(level + 1) +
                              " 级区域不存在：" + pieces[level]);
    }
    path[level] = match;
    parent = match->id;
  }
  return path;
}

// Same layout as the regions: parent_id links the rows, and the walks up from a category rely on
// these links having no cycle.
const std::vector<Category>& categories() {
  static const std::vector<Category> kCategories = {
      {"1", "食品饮料", ""},   {"11", "粮油调味", "1"}, {"111", "食用油", "11"},
      {"112", "米面", "11"},   {"12", "饮料冲调", "1"}, {"121", "饮用水", "12"},
      {"2", "家居清洁", ""},   {"21", "纸品湿巾", "2"}, {"211", "抽纸", "21"},
      {"22", "衣物清洁", "2"}, {"221", "洗衣液", "22"}, {"3", "办公耗材", ""},
      {"31", "包装用品", "3"}, {"311", "打包绳", "31"}, {"32", "纸张", "3"},
      {"321", "复印纸", "32"},
  };
  return kCategories;
}

const Category* find_category(std::string_view id) {
  for (const Category& category : categories()) {
    if (category.id == id) {
      return &category;
    }
  }
  return nullptr;
}

std::vector<const Category*> category_children(std::string_view parent_id) {
  std::vector<const Category*> children;
  for (const Category& category : categories()) {
    if (category.parent_id == parent_id) {
      children.push_back(&category);
    }
  }
  return children;
}

// Climbs from the category to the top, testing the category itself first. For 111 and ancestor 1
// it visits 111, 11 and 1, then returns true. The climb ends when the empty parent of a top
// category finds no row; an unknown category_id ends it at once with false.
bool category_within(std::string_view category_id, std::string_view ancestor_id) {
  for (const Category* category = find_category(category_id); category != nullptr;
       category = find_category(category->parent_id)) {
    if (category->id == ancestor_id) {
      return true;
    }
  }
  return false;
}

std::vector<std::string> category_path(std::string_view category_id) {
  std::vector<std::string> names;
  for (const Category* category = find_category(category_id); category != nullptr;
       category = find_category(category->parent_id)) {
    // The climb meets the deepest name first, so each further name goes in front: 111 yields 食品饮料,
    // 粮油调味, 食用油. An unknown id leaves the list empty.
    names.insert(names.begin(), category->name);
  }
  return names;
}

namespace {

// Assembles one catalogue row and derives what the table does not spell out: the warehouse name
// and the option ids. The lists packs and pack_prices run in parallel, so a row needs one price
// for each pack, in the same order.
Goods make_goods(std::uint64_t gid, std::string spu, std::string name, std::string category,
                 std::string brand, std::string spec, std::string unit, std::string price,
                 bool decimal_quantity, std::string supply_type, std::string warehouse,
                 std::string stock, int sales,
                 std::vector<std::pair<std::string, int>> packs,  // packaging, units
                 std::vector<std::string> pack_prices, std::vector<Surcharge> surcharges = {}) {
  static const std::pair<const char*, const char*> kWarehouses[] = {
      {"WH-SZ", "深圳中心仓"}, {"WH-GZ", "广州供应商仓"}, {"WH-HZ", "杭州供应商仓"}};
  Goods goods;
  goods.gid = gid;
  goods.spu_code = std::move(spu);
  goods.name = std::move(name);
  goods.category_id = std::move(category);
  goods.brand = std::move(brand);
  goods.spec = std::move(spec);
  goods.unit = std::move(unit);
  goods.price = std::move(price);
  goods.decimal_quantity = decimal_quantity;
  goods.supply_type = std::move(supply_type);
  // Copied rather than moved, because the loop below still compares warehouse with the known
  // codes. A code missing from kWarehouses would leave the name empty.
  goods.warehouse_code = warehouse;
  for (const auto& [code, label] : kWarehouses) {
    if (warehouse == code) {
      goods.warehouse_name = label;
    }
  }
  goods.initial_stock = std::move(stock);
  goods.sales = sales;
  for (std::size_t i = 0; i < packs.size(); ++i) {
    // The option id joins the gid and the units per pack, so the six-bottle case of 100101 becomes
    // 100101-6. Two packs of one goods must therefore differ in units, or find_option would only
    // reach the first.
    goods.options.push_back(
        PurchaseOption{std::to_string(gid) + "-" + std::to_string(packs[i].second), packs[i].first,
                       packs[i].second, pack_prices[i]});
  }
  goods.surcharges = std::move(surcharges);
  return goods;
}

}  // namespace

const std::vector<Goods>& goods_catalogue() {
  static const Surcharge kOverweight{"OVERWEIGHT", "超重附加费", "2.00"};
  // Pack prices are set by hand and not computed from the base price: six bottles of 100101 cost
  // 155.40 singly but 150.00 as a case. Prices and stock are kept as decimal text, so no binary
  // rounding enters here.
  static const std::vector<Goods> kGoods = {
      make_goods(100101, "A1001", "金龙鱼 菜籽油 1.8L", "111", "金龙鱼", "1.8L", "瓶", "25.90",
                 false, "SELF", "WH-SZ", "500", 820, {{"单瓶", 1}, {"整箱（6瓶）", 6}},
                 {"25.90", "150.00"}),
      make_goods(100102, "A1001", "金龙鱼 菜籽油 5L", "111", "金龙鱼", "5L", "桶", "59.90", false,
                 "SELF", "WH-SZ", "200", 640, {{"单桶", 1}, {"整箱（4桶）", 4}},
                 {"59.90", "235.00"}, {kOverweight}),
      make_goods(100103, "A1002", "福临门 大豆油 5L", "111", "福临门", "5L", "桶", "56.00", false,
                 "SUPPLIER", "WH-GZ", "150", 310, {{"单桶", 1}, {"整箱（4桶）", 4}},
                 {"56.00", "220.00"}, {kOverweight}),
      make_goods(100201, "A1003", "五常 散装大米（按千克）", "112", "五常", "散装", "千克", "6.80",
                 true, "SELF", "WH-SZ", "1000", 450, {{"按千克", 1}, {"整袋（25千克）", 25}},
                 {"6.80", "165.00"}),
      make_goods(100301, "A1004", "农夫山泉 饮用天然水 550ml", "121", "农夫山泉", "550ml", "瓶",
                 "1.50", false, "SELF", "WH-SZ", "5000", 2300, {{"单瓶", 1}, {"整箱（24瓶）", 24}},
                 {"1.50", "32.00"}),
      make_goods(100302, "A1004", "农夫山泉 饮用天然水 4L", "121", "农夫山泉", "4L", "桶", "8.50",
                 false, "SELF", "WH-SZ", "800", 900, {{"单桶", 1}, {"整箱（6桶）", 6}},
                 {"8.50", "48.00"}),
      make_goods(200101, "A2001", "维达 抽纸 3层100抽", "211", "维达", "100抽", "包", "3.20", false,
                 "SELF", "WH-SZ", "3000", 1500, {{"单包", 1}, {"整提（10包）", 10}},
                 {"3.20", "29.90"}),
      make_goods(200201, "A2002", "蓝月亮 洗衣液 1kg", "221", "蓝月亮", "1kg", "瓶", "12.50", false,
                 "SELF", "WH-SZ", "600", 700, {{"单瓶", 1}, {"整箱（12瓶）", 12}},
                 {"12.50", "138.00"}),
      make_goods(200202, "A2002", "蓝月亮 洗衣液 3kg", "221", "蓝月亮", "3kg", "瓶", "32.90", false,
                 "SELF", "WH-SZ", "300", 380, {{"单瓶", 1}, {"整箱（4瓶）", 4}},
                 {"32.90", "125.00"}),
      make_goods(300101, "A3001", "得力 打包绳（按米）", "311", "得力", "按米", "米", "0.10", true,
                 "SUPPLIER", "WH-HZ", "100000", 260, {{"按米", 1}, {"整卷（500米）", 500}},
                 {"0.10", "45.00"}),
      make_goods(300201, "A3002", "得力 A4 复印纸 70g 500张", "321", "得力", "70g", "包", "22.00",
                 false, "SUPPLIER", "WH-HZ", "400", 990, {{"单包", 1}, {"整箱（5包）", 5}},
                 {"22.00", "105.00"}),
      make_goods(300202, "A3002", "得力 A4 复印纸 80g 500张", "321", "得力", "80g", "包", "26.00",
                 false, "SUPPLIER", "WH-HZ", "0", 120, {{"单包", 1}, {"整箱（5包）", 5}},
                 {"26.00", "125.00"}),
  };
  return kGoods;
}

const Goods* find_goods(std::uint64_t gid) {
  for (const Goods& goods : goods_catalogue()) {
    if (goods.gid == gid) {
      return &goods;
    }
  }
  return nullptr;
}

// Variants are returned in catalogue order; A1001, for instance, gives 100101 and then 100102. An
// unknown code gives an empty list.
std::vector<const Goods*> goods_of_spu(std::string_view spu_code) {
  std::vector<const Goods*> found;
  for (const Goods& goods : goods_catalogue()) {
    if (goods.spu_code == spu_code) {
      found.push_back(&goods);
    }
  }
  return found;
}

// Searches only the options of the goods passed in, so an option id belonging to another goods
// gives null. The result points into that object and lives no longer than it does.
const PurchaseOption* find_option(const Goods& goods, std::string_view option_id) {
  for (const PurchaseOption& option : goods.options) {
    if (option.option_id == option_id) {
      return &option;
    }
  }
  return nullptr;
}

// The lambdas capture nothing, which is what lets them convert to the plain function pointer in
// value_of. Supporting another filter takes one more row here.
const std::vector<FilterAttribute>& filter_attributes() {
  static const std::vector<FilterAttribute> kAttributes = {
      {"brand", "品牌", [](const Goods& g) { return g.brand; }},
      {"spec", "规格", [](const Goods& g) { return g.spec; }},
  };
  return kAttributes;
}

const FilterAttribute* find_filter_attribute(std::string_view key) {
  for (const FilterAttribute& attribute : filter_attributes()) {
    if (attribute.key == key) {
      return &attribute;
    }
  }
  return nullptr;
}

}  // namespace mibu::sandbox
