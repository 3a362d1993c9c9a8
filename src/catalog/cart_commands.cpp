#include "catalog/cart_commands.hpp"

#include "core/not_implemented.hpp"

namespace mibu {

Status run_cart_list(const CartListArgs&, GatewayContext&, Output&) {
  return not_implemented();
}

Status run_cart_preview(const CartPreviewArgs&, GatewayContext&, Output&) {
  return not_implemented();
}

Status run_cart_add(const CartAddArgs&, GatewayContext&, Output&) {
  return not_implemented();
}

Status run_cart_batch_add(const CartBatchAddArgs&, GatewayContext&, Output&) {
  return not_implemented();
}

Status run_cart_update(const CartUpdateArgs&, GatewayContext&, Output&) {
  return not_implemented();
}

Status run_cart_remove(const CartRemoveArgs&, GatewayContext&, Output&) {
  return not_implemented();
}

}  // namespace mibu
