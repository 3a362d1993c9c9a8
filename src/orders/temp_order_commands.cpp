#include "orders/temp_order_commands.hpp"

#include "core/not_implemented.hpp"

namespace mibu {

Status run_temp_order_list(const TempOrderListArgs&, GatewayContext&, Output&) {
  return not_implemented();
}

Status run_temp_order_get(const TempOrderGetArgs&, GatewayContext&, Output&) {
  return not_implemented();
}

}  // namespace mibu
