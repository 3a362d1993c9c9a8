/*
 * Pairs a bind and a run function for the goods commands, joined by one argument record per
 * command. Registration hands each pair to the registry, which creates the record and lets bind
 * tie options to its fields. After a parse the converters fill those fields, and only then does
 * the run function get the record as const. Taking GatewayContext& as second parameter is what
 * makes run_handler go through with_gateway.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/option_sink.hpp"
#include "core/output.hpp"
#include "core/result.hpp"
#include "gateway/gateway_context.hpp"

namespace mibu {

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
  // Optional, so that a page that was not given stays distinct from page 0.
  std::optional<std::uint32_t> page;
  std::optional<std::uint32_t> page_size;
  std::vector<std::string> filters;
};

// goods detail
struct GoodsDetailArgs {
  // Holds 0 until a converter writes the parsed number.
  std::uint64_t gid = 0;
};

// The sink's converters keep references to fields of args, so the record must stay at its address
// until they have run; add_command holds it in a shared_ptr for that.
void bind_goods_batch(OptionSink& options, GoodsBatchArgs& args);
void bind_goods_categories(OptionSink& options, GoodsCategoriesArgs& args);
void bind_goods_filters(OptionSink& options, GoodsFiltersArgs& args);
void bind_goods_search(OptionSink& options, GoodsSearchArgs& args);
void bind_goods_detail(OptionSink& options, GoodsDetailArgs& args);

// These records have no dry_run member, so run_handler leaves ctx.dry_run untouched for them.
Status run_goods_batch(const GoodsBatchArgs& args, GatewayContext& ctx, Output& output);
Status run_goods_categories(const GoodsCategoriesArgs& args, GatewayContext& ctx, Output& output);
Status run_goods_filters(const GoodsFiltersArgs& args, GatewayContext& ctx, Output& output);
Status run_goods_search(const GoodsSearchArgs& args, GatewayContext& ctx, Output& output);
Status run_goods_detail(const GoodsDetailArgs& args, GatewayContext& ctx, Output& output);

// The commands of the group goods, in help order (see register_auth_commands).
template <class Registry>
void register_goods_commands(Registry& registry) {
  // In a partial tree that leaves out goods, this wraps a null level and the command() calls below
  // add nothing.
  auto goods = registry.group("goods", "商品批量信息、分类、筛选、搜索与详情（/open/v1/goods/*）",
                              {"mibu-partner goods search 洗衣液 --page-size 10"});
  goods.command(
      "batch", "标准化批量查询商品价格、库存、包装选项与附加费（POST /open/v1/goods/batch）",
      bind_goods_batch, run_goods_batch, {"mibu-partner goods batch 200201 300101 A1001"});
  goods.command("categories", "查询商品分类（GET /open/v1/catalog/categories）",
                bind_goods_categories, run_goods_categories,
                {"mibu-partner goods categories", "mibu-partner goods categories --parent-id 1"});
  goods.command("filters", "查询筛选候选（POST /open/v1/goods/filters）", bind_goods_filters,
                run_goods_filters,
                {"mibu-partner goods filters --keyword 洗衣液",
                 "mibu-partner goods filters --category-id 2 --filter brand=蓝月亮"});
  goods.command("search", "搜索商品（POST /open/v1/goods/search）", bind_goods_search,
                run_goods_search,
                {"mibu-partner goods search 洗衣液 --page-size 10",
                 "mibu-partner goods search --filter brand=蓝月亮 --filter spec=1kg"});
  goods.command("detail", "查询商品详情与购买选项（GET /open/v1/goods/detail）", bind_goods_detail,
                run_goods_detail, {"mibu-partner goods detail 200201"});
}

}  // namespace mibu
