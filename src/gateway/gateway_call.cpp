#include "gateway/gateway_call.hpp"

#include "core/not_implemented.hpp"

namespace mibu {

Result<Json> call_gateway(GatewayContext&, const GatewayRequest&, const std::optional<std::string>&,
                          const TypedData*) {
  return not_implemented();
}

std::string encode_query_value(std::string_view value) {
  return std::string(value);
}

}  // namespace mibu
