#pragma once

#include "sandbox/catalog.hpp"
#include "sandbox/decimal.hpp"

namespace mibu::sandbox {

// Freight is charged per warehouse shipment: free from kFreeFreightFrom of goods, kBaseFreight
// below it. Surcharges (per base unit) come on top.
Decimal base_freight(const Decimal& goods_amount);
Decimal surcharge_for(const Goods& goods, const Decimal& base_units);

}  // namespace mibu::sandbox
