/*
 * Describes the arguments of the address, goods and cart groups without depending on the gateway
 * headers. A front end passes its registry to the three templates, which give it each command's
 * name, help text, binding and examples; no run function is named, so executing a parsed record is
 * left to the caller. Optional fields keep "not given" apart from an empty or zero value, a
 * difference several commands act on. Some of these types are also defined in address_commands.hpp
 * and cart_commands.hpp, so one translation unit can include this header or those, not both.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/option_sink.hpp"

namespace mibu {

// address regions
struct RegionsArgs {
  // An empty text is not the same as absent: address regions sends it as an empty parentId, and
  // only an absent one drops the query.
  std::optional<std::string> parent_id;
};

// address list
struct AddressListArgs {
  // The type admits 0, but run_address_list refuses it before calling the gateway.
  std::optional<std::uint64_t> receiving_id;
  bool only_usable = false;
};

// address create
struct AddressCreateArgs {
  // Must hold exactly four non-blank levels separated by ASCII semicolons; a full-width semicolon
  // does not split.
  std::string receiving_area;
  std::string detail_address;
  std::string consignee;
  std::string phone;
  // When absent, the request has no customName member at all.
  std::optional<std::string> custom_name;
  bool is_default = false;
};

// goods batch
struct GoodsBatchArgs {
  // Kept as text because an id may be a code such as A1001 as well as a number. Blank words are
  // dropped later, while order and repeats are kept.
  std::vector<std::string> goods_ids;
};

// goods categories
struct GoodsCategoriesArgs {
  // Trimmed, and blank means the top level, so here an empty text and an absent one give the same
  // request, unlike RegionsArgs.
  std::optional<std::string> parent_id;
};

// goods filters
struct GoodsFiltersArgs {
  // An empty keyword is still sent, whereas cart list drops a blank one.
  std::optional<std::string> keyword;
  std::optional<std::string> category_id;
  std::optional<std::string> supply_type;
  // One "key=val1,val2" text per option, merged by key: "brand=a" followed by "brand=b,a" gives
  // brand the values a and b. An empty vector leaves the filters member out.
  std::vector<std::string> filters;
};

// goods search
struct GoodsSearchArgs {
  // Bound to a positional word, not to a --keyword option as in goods filters.
  std::optional<std::string> keyword;
  std::optional<std::string> category_id;
  std::optional<std::string> supply_type;
  std::optional<std::string> sort;
  // Sent whenever given, so a typed 0 reaches the gateway, which judges the range; absent leaves
  // the member out.
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> page_size;
  std::vector<std::string> filters;
};

// goods detail
struct GoodsDetailArgs {
  // The default 0 is not a valid id: run_goods_detail rejects it.
  std::uint64_t gid = 0;
};

// cart list
struct CartListArgs {
  std::optional<std::string> keyword;
};

// cart preview
struct CartPreviewArgs {
  // At least one is required by the binding; the upper limit is the gateway's, unlike batch-add.
  std::vector<std::string> items;
};

// cart add
struct CartAddArgs {
  // Unlike goods detail, cart add performs no zero check on this value.
  std::uint64_t gid = 0;
  std::string option_id;
  std::uint64_t count = 0;
  // Give the id from the earlier error to repeat an uncertain write; when absent, a new one is
  // generated.
  std::optional<std::string> request_id;
  bool no_cart = false;
};

// cart batch-add
struct CartBatchAddArgs {
  // At most 50, counted after all the texts have parsed.
  std::vector<std::string> items;
  std::optional<std::string> request_id;
  bool no_cart = false;
};

// cart update
struct CartUpdateArgs {
  std::string item_id;
  std::string option_id;
  // Zero clears the purchase option, so it must not be treated as "missing".
  std::uint64_t count = 0;
  std::optional<std::string> request_id;
  bool no_cart = false;
};

// cart remove
struct CartRemoveArgs {
  // Passed on untrimmed and in the order typed.
  std::vector<std::string> item_ids;
  std::optional<std::string> request_id;
  bool no_cart = false;
};

// Each binding names its options and the fields that receive them, so a new field stays at its
// default until its binding mentions it.
void bind_regions(OptionSink& options, RegionsArgs& args);
void bind_address_list(OptionSink& options, AddressListArgs& args);
void bind_address_create(OptionSink& options, AddressCreateArgs& args);
void bind_goods_batch(OptionSink& options, GoodsBatchArgs& args);
void bind_goods_categories(OptionSink& options, GoodsCategoriesArgs& args);
void bind_goods_filters(OptionSink& options, GoodsFiltersArgs& args);
void bind_goods_search(OptionSink& options, GoodsSearchArgs& args);
void bind_goods_detail(OptionSink& options, GoodsDetailArgs& args);
void bind_cart_list(OptionSink& options, CartListArgs& args);
void bind_cart_preview(OptionSink& options, CartPreviewArgs& args);
void bind_cart_add(OptionSink& options, CartAddArgs& args);
void bind_cart_batch_add(OptionSink& options, CartBatchAddArgs& args);
void bind_cart_update(OptionSink& options, CartUpdateArgs& args);
void bind_cart_remove(OptionSink& options, CartRemoveArgs& args);

// The commands of the groups address, goods and cart, in help order. `registry` is the front
// end's: group() adds a group, command() a runnable command whose argument record its binding
// fills.
template <class Registry>
void register_address_commands(Registry& registry) {
  // Commands are added to the object group() returns, and the order of the calls is the order
  // shown in help.
  auto address = registry.group("address", "收货地址查询与新增（/open/v1/addresses）",
                                {"mibu-partner address list --only-usable"});
  address.command(
      "regions", "查询省份或指定区域的直接下级", bind_regions,
      {"mibu-partner address regions", "mibu-partner address regions --parent-id 440000"});
  address.command("list", "调用 GET /open/v1/addresses 查询当前账号收货地址列表", bind_address_list,
                  {"mibu-partner address list --only-usable",
                   "mibu-partner address list --receiving-id 5000001"});
  address.command(
      "create", "调用 POST /open/v1/addresses 新增收货地址", bind_address_create,
      {"mibu-partner address create --receiving-area '广东省;深圳市;南山区;粤海街道' "
       "--detail-address '科技园 1 号' --consignee 张三 --phone 13912345678 --default"});
}

template <class Registry>
void register_goods_commands(Registry& registry) {
  // The keyword in the search example has no option name because its binding is positional.
  auto goods = registry.group("goods", "商品批量信息、分类、筛选、搜索与详情（/open/v1/goods/*）",
                              {"mibu-partner goods search 洗衣液 --page-size 10"});
  goods.command("batch",
                "标准化批量查询商品价格、库存、包装选项与附加费（POST /open/v1/goods/batch）",
                bind_goods_batch, {"mibu-partner goods batch 200201 300101 A1001"});
  goods.command("categories", "查询商品分类（GET /open/v1/catalog/categories）",
                bind_goods_categories,
                {"mibu-partner goods categories", "mibu-partner goods categories --parent-id 1"});
  goods.command("filters", "查询筛选候选（POST /open/v1/goods/filters）", bind_goods_filters,
                {"mibu-partner goods filters --keyword 洗衣液",
                 "mibu-partner goods filters --category-id 2 --filter brand=蓝月亮"});
  goods.command("search", "搜索商品（POST /open/v1/goods/search）", bind_goods_search,
                {"mibu-partner goods search 洗衣液 --page-size 10",
                 "mibu-partner goods search --filter brand=蓝月亮 --filter spec=1kg"});
  goods.command("detail", "查询商品详情与购买选项（GET /open/v1/goods/detail）", bind_goods_detail,
                {"mibu-partner goods detail 200201"});
}

template <class Registry>
void register_cart_commands(Registry& registry) {
  // The quoted "$REQUEST_ID" in an example is literal text for the user's shell; nothing expands
  // it here.
  auto cart = registry.group("cart", "购物车查询、费用预览与幂等修改（/open/v1/cart/*）",
                             {"mibu-partner cart add --gid 200201 --option-id 200201-1 --count 2"});
  cart.command("list", "查询购物车", bind_cart_list,
               {"mibu-partner cart list", "mibu-partner cart list --keyword 洗衣液"});
  cart.command("preview", "费用预览（格式 <gId>:<optionId>:<count>，可重复）", bind_cart_preview,
               {"mibu-partner cart preview --item 200201:200201-1:2 --item 300101:300101-1:10"});
  cart.command("add", "加购（幂等）", bind_cart_add,
               {"mibu-partner cart add --gid 200201 --option-id 200201-1 --count 2",
                "mibu-partner cart add --gid 200201 --option-id 200201-1 --count 2 --request-id "
                "\"$REQUEST_ID\" --no-cart"});
  cart.command("batch-add", "批量加购（单请求幂等写入 1–50 项，格式 <gId>:<optionId>:<count>）",
               bind_cart_batch_add,
               {"mibu-partner cart batch-add --item 200201:200201-1:2 --item 300101:300101-1:10"});
  cart.command("update", "修改购物车份数（count=0 表示清除该购买选项）", bind_cart_update,
               {"mibu-partner cart update --item-id ci-1 --option-id 200201-1 --count 5",
                "mibu-partner cart update --item-id ci-1 --option-id 200201-1 --count 0"});
  cart.command("remove", "删除购物车项", bind_cart_remove, {"mibu-partner cart remove ci-1 ci-2"});
}

}  // namespace mibu
