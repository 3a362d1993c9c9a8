#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/json_document.hpp"
#include "core/result.hpp"
#include "gateway/gateway_context.hpp"
#include "gateway/mall_json_result.hpp"
#include "gateway/partner_session.hpp"

namespace mibu {

// POST /login with the context's credentials. On success the session is also recorded in the
// session file (when there is one) and becomes the context's current session; when the file
// cannot be written the login fails and the current session stays as it was.
Result<PartnerSession> login_partner(GatewayContext& ctx);

// GET /login/permission: the summary {absoluteExpiresAt, authenticated, monthlyOrderingEnabled}.
Result<Json> query_permission(GatewayContext& ctx, const std::string& token);

// POST /login/logout. A failure does not stop a logout, which forgets the token locally anyway,
// but the user is told: the reason the gateway may not have revoked it (no answer, or an HTTP
// status other than 2xx and 401), nothing when it did.
std::optional<std::string> revoke_remote_session(GatewayContext& ctx, const std::string& token);

}  // namespace mibu
