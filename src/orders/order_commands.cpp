#include "orders/order_commands.hpp"

#include "core/not_implemented.hpp"

namespace mibu {

Status run_order_create(const CreateOrderArgs&, GatewayContext&, Output&) {
  return not_implemented();
}

Status run_order_get(const OrderGetArgs&, GatewayContext&, Output&) {
  return not_implemented();
}

Status run_order_list(const OrderListArgs&, GatewayContext&, Output&) {
  return not_implemented();
}

}  // namespace mibu
