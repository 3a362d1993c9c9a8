/*
 * Declares one entry point per goods command; each reads its own const argument record, takes the
 * gateway context and output by mutable reference, and returns a Status the caller can check.
 */
#pragma once

#include "catalog/catalog_args.hpp"
#include "core/output.hpp"
#include "core/result.hpp"
#include "gateway/gateway_context.hpp"

namespace mibu {

Status run_goods_batch(const GoodsBatchArgs& args, GatewayContext& ctx, Output& output);
Status run_goods_categories(const GoodsCategoriesArgs& args, GatewayContext& ctx, Output& output);
Status run_goods_filters(const GoodsFiltersArgs& args, GatewayContext& ctx, Output& output);
Status run_goods_search(const GoodsSearchArgs& args, GatewayContext& ctx, Output& output);
Status run_goods_detail(const GoodsDetailArgs& args, GatewayContext& ctx, Output& output);

}  // namespace mibu
