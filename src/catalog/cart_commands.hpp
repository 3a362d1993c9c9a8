/*
 * List and preview send no request id, while the four writes settle one before sending and attach
 * it to a failure of the call or of printing the receipt.
 */
#pragma once

#include "catalog/catalog_args.hpp"
#include "core/output.hpp"
#include "core/result.hpp"
#include "gateway/gateway_context.hpp"

namespace mibu {

Status run_cart_list(const CartListArgs& args, GatewayContext& ctx, Output& output);
Status run_cart_preview(const CartPreviewArgs& args, GatewayContext& ctx, Output& output);
Status run_cart_add(const CartAddArgs& args, GatewayContext& ctx, Output& output);
Status run_cart_batch_add(const CartBatchAddArgs& args, GatewayContext& ctx, Output& output);
Status run_cart_update(const CartUpdateArgs& args, GatewayContext& ctx, Output& output);
Status run_cart_remove(const CartRemoveArgs& args, GatewayContext& ctx, Output& output);

}  // namespace mibu
