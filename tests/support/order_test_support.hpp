#pragma once

#include <algorithm>
#include <ostream>
#include <string_view>

#include "orders/order_request.hpp"

namespace mibu {

// Test diagnostics show an order as its wire body, which keeps absent apart from empty.
inline void PrintTo(const CreateOrderRequest& request, std::ostream* os) {
  auto text = dump_json(order_wire_body(request), JsonLayout::Compact);
  *os << (text ? *text : std::string("<not printable>"));
}

// Whether the text is a generated order number, "PARTNER-<14 digits>-<8 lower-case hex>", with
// the given time stamp unless that is empty.
inline bool is_generated_order_no(std::string_view text, std::string_view stamp = {}) {
  auto all_of = [](std::string_view part, std::string_view allowed) {
    return std::all_of(part.begin(), part.end(),
                       [&](char c) { return allowed.find(c) != std::string_view::npos; });
  };
  constexpr std::string_view kPrefix = "PARTNER-";
  if (text.size() != 31 || text.substr(0, kPrefix.size()) != kPrefix || text[22] != '-') {
    return false;
  }
  std::string_view time = text.substr(8, 14);
  return all_of(time, "0123456789") && (stamp.empty() || time == stamp) &&
         all_of(text.substr(23), "0123456789abcdef");
}

}  // namespace mibu
