#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sandbox/api.hpp"

namespace mibu::sandbox {

// The fixed reference data of the sandbox: the administrative region tree, the goods categories
// and the goods catalogue. Nothing here changes while the sandbox runs (stock lives in State).

struct Region {
  std::string id;
  std::string name;
  int level = 1;          // 1 province, 2 city, 3 district, 4 street
  std::string parent_id;  // empty for provinces
};

struct Category {
  std::string id;
  std::string name;
  std::string parent_id;  // empty at the top
};

struct PurchaseOption {
  std::string option_id;
  std::string packaging;
  int units = 1;      // base units per package
  std::string price;  // price of one package
};

// Charged per base unit ordered, on top of the freight.
struct Surcharge {
  std::string type;
  std::string name;
  std::string amount;
};

struct Goods {
  std::uint64_t gid = 0;
  std::string spu_code;  // "A..." aggregate code shared by the variants of one product
  std::string name;
  std::string category_id;
  std::string brand;
  std::string spec;
  std::string unit;
  std::string price;              // of one base unit
  bool decimal_quantity = false;  // sold by weight or length: fractional quantities allowed
  std::string supply_type;        // SELF or SUPPLIER
  std::string warehouse_code;     // orders are split into one fulfilment order per warehouse
  std::string warehouse_name;
  std::string initial_stock;
  int sales = 0;
  std::vector<PurchaseOption> options;
  std::vector<Surcharge> surcharges;
};

const std::vector<Region>& regions();
const Region* find_region(std::string_view id);
// Direct children; the provinces for an empty parent id.
std::vector<const Region*> region_children(std::string_view parent_id);
// The four regions a receiving area names ("广东省;深圳市;南山区;粤海街道"): exactly four pieces
// that are non-empty after trimming, forming a path from a province down to a street.
ApiResult<std::array<const Region*, 4>> resolve_receiving_area(std::string_view area);

const std::vector<Category>& categories();
const Category* find_category(std::string_view id);
std::vector<const Category*> category_children(std::string_view parent_id);
// Whether `category_id` is `ancestor_id` or lies below it.
bool category_within(std::string_view category_id, std::string_view ancestor_id);
// Names from the top category down to this one.
std::vector<std::string> category_path(std::string_view category_id);

const std::vector<Goods>& goods_catalogue();
const Goods* find_goods(std::uint64_t gid);
std::vector<const Goods*> goods_of_spu(std::string_view spu_code);
const PurchaseOption* find_option(const Goods& goods, std::string_view option_id);

// Attribute filters the catalogue supports: key and display name.
struct FilterAttribute {
  std::string key;
  std::string name;
  std::string (*value_of)(const Goods&);
};
const std::vector<FilterAttribute>& filter_attributes();
const FilterAttribute* find_filter_attribute(std::string_view key);

}  // namespace mibu::sandbox
