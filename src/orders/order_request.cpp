#include "orders/order_request.hpp"

#include "core/not_implemented.hpp"

namespace mibu {

Status run_order_prepare(const CreateOrderArgs&, Host&, Output&) {
  return not_implemented();
}

}  // namespace mibu
