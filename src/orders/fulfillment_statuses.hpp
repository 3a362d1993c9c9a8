#pragma once

#include <string>
#include <vector>

namespace mibu {

// The fulfilment statuses the gateway documents for a sub-order (fulfillmentStatus), in the order
// of an order's life: sorting, shipping, then delivery, pick-up or a transfer.
inline const std::vector<std::string>& fulfillment_statuses() {
  static const std::vector<std::string> statuses = {
      "PENDING_SORTING", "SORTING",   "READY_TO_SHIP", "SHIPPED",
      "DELIVERED",       "PICKED_UP", "TRANSFERRING",  "TRANSFER_COMPLETED"};
  return statuses;
}

}  // namespace mibu
