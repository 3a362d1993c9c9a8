/*
 * Works out the freight for an amount of goods and the surcharges for a quantity, both in decimal
 * arithmetic.
 */
#include "sandbox/pricing.hpp"

namespace mibu::sandbox {

namespace {

const Decimal& free_freight_from() {
  static const Decimal kValue = *Decimal::parse("99.00");
  return kValue;
}

const Decimal& flat_freight() {
  static const Decimal kValue = *Decimal::parse("6.00");
  return kValue;
}

}  // namespace

// The limit itself is free: 99.00 costs nothing, 98.99 costs 6.00.
Decimal base_freight(const Decimal& goods_amount) {
  return goods_amount >= free_freight_from() ? Decimal::from_int(0).rounded(2) : flat_freight();
}

Decimal surcharge_for(const Goods& goods, const Decimal& base_units) {
  Decimal total = Decimal::from_int(0).rounded(2);
  for (const Surcharge& surcharge : goods.surcharges) {
    // Rounded per surcharge, so the total equals the sum of the rounded parts.
    total += (*Decimal::parse(surcharge.amount) * base_units).rounded(2);
  }
  return total;
}

}  // namespace mibu::sandbox
