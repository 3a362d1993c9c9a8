/*
 * Runs order create, get and list from filled argument records, calling the gateway and returning
 * failures through the Status.
 */
#pragma once

#include "core/output.hpp"
#include "core/result.hpp"
#include "gateway/gateway_context.hpp"
#include "orders/order_args.hpp"

namespace mibu {

Status run_order_create(const CreateOrderArgs& args, GatewayContext& ctx, Output& output);
Status run_order_get(const OrderGetArgs& args, GatewayContext& ctx, Output& output);
Status run_order_list(const OrderListArgs& args, GatewayContext& ctx, Output& output);

}  // namespace mibu
