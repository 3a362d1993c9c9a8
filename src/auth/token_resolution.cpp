#include "auth/token_resolution.hpp"

#include "core/not_implemented.hpp"

namespace mibu {

Result<std::optional<PartnerSession>> resolve_initial_session(
    const std::string&, const std::optional<Credentials>&,
    const std::optional<std::filesystem::path>&, const Clock&) {
  return std::optional<PartnerSession>();
}

Result<std::string> ensure_token(GatewayContext&) {
  return not_implemented();
}

Result<Json> call_authenticated(GatewayContext&, const GatewayRequest&, const TypedData*) {
  return not_implemented();
}

Result<Json> call_optionally_authenticated(GatewayContext&, const GatewayRequest&,
                                           const TypedData*) {
  return not_implemented();
}

}  // namespace mibu
