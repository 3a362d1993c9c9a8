#pragma once

#include "core/host.hpp"
#include "core/output.hpp"
#include "core/result.hpp"
#include "orders/order_args.hpp"

namespace mibu {

// order prepare: builds and validates the order offline and prints its settled upstreamOrderNo.
Status run_order_prepare(const CreateOrderArgs& args, Host& host, Output& output);

}  // namespace mibu
