/*
 * Declares the list and detail commands for temporary orders, which query the gateway and print to
 * the given Output.
 */
#pragma once

#include "core/output.hpp"
#include "core/result.hpp"
#include "gateway/gateway_context.hpp"
#include "orders/order_args.hpp"

namespace mibu {

Status run_temp_order_list(const TempOrderListArgs& args, GatewayContext& ctx, Output& output);
Status run_temp_order_get(const TempOrderGetArgs& args, GatewayContext& ctx, Output& output);

}  // namespace mibu
