#pragma once

#include <ostream>

#include "orders/order_request.hpp"

namespace mibu {

// Test diagnostics show an order as its wire body, which keeps absent apart from empty.
inline void PrintTo(const CreateOrderRequest& request, std::ostream* os) {
  auto text = dump_json(order_wire_body(request), JsonLayout::Compact);
  *os << (text ? *text : std::string("<not printable>"));
}

}  // namespace mibu
