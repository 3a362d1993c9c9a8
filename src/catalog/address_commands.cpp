#include "catalog/address_commands.hpp"

#include "core/not_implemented.hpp"

namespace mibu {

Status run_address_regions(const RegionsArgs&, GatewayContext&, Output&) {
  return not_implemented();
}

Status run_address_list(const AddressListArgs&, GatewayContext&, Output&) {
  return not_implemented();
}

Status run_address_create(const AddressCreateArgs&, GatewayContext&, Output&) {
  return not_implemented();
}

}  // namespace mibu
