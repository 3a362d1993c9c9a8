/*
 * Each command takes its bound arguments, checks them where a local rule exists, calls the gateway
 * and prints the returned data; failures come back in the Status.
 */
#pragma once

#include "catalog/catalog_args.hpp"
#include "core/output.hpp"
#include "core/result.hpp"
#include "gateway/gateway_context.hpp"

namespace mibu {

Status run_address_regions(const RegionsArgs& args, GatewayContext& ctx, Output& output);
Status run_address_list(const AddressListArgs& args, GatewayContext& ctx, Output& output);
Status run_address_create(const AddressCreateArgs& args, GatewayContext& ctx, Output& output);

}  // namespace mibu
