#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mibu {

// address regions
struct RegionsArgs {
  std::optional<std::string> parent_id;
};

// address list
struct AddressListArgs {
  std::optional<std::uint64_t> receiving_id;
  bool only_usable = false;
};

// address create
struct AddressCreateArgs {
  std::string receiving_area;
  std::string detail_address;
  std::string consignee;
  std::string phone;
  std::optional<std::string> custom_name;
  bool is_default = false;
};

// goods batch
struct GoodsBatchArgs {
  std::vector<std::string> goods_ids;
};

// goods categories
struct GoodsCategoriesArgs {
  std::optional<std::string> parent_id;
};

// goods filters
struct GoodsFiltersArgs {
  std::optional<std::string> keyword;
  std::optional<std::string> category_id;
  std::optional<std::string> supply_type;
  std::vector<std::string> filters;
};

// goods search
struct GoodsSearchArgs {
  std::optional<std::string> keyword;
  std::optional<std::string> category_id;
  std::optional<std::string> supply_type;
  std::optional<std::string> sort;
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> page_size;
  std::vector<std::string> filters;
};

// goods detail
struct GoodsDetailArgs {
  std::uint64_t gid = 0;
};

// cart list
struct CartListArgs {
  std::optional<std::string> keyword;
};

// cart preview
struct CartPreviewArgs {
  std::vector<std::string> items;
};

// cart add
struct CartAddArgs {
  std::uint64_t gid = 0;
  std::string option_id;
  std::uint64_t count = 0;
  std::optional<std::string> request_id;
  bool no_cart = false;
};

// cart batch-add
struct CartBatchAddArgs {
  std::vector<std::string> items;
  std::optional<std::string> request_id;
  bool no_cart = false;
};

// cart update
struct CartUpdateArgs {
  std::string item_id;
  std::string option_id;
  std::uint64_t count = 0;
  std::optional<std::string> request_id;
  bool no_cart = false;
};

// cart remove
struct CartRemoveArgs {
  std::vector<std::string> item_ids;
  std::optional<std::string> request_id;
  bool no_cart = false;
};

}  // namespace mibu
