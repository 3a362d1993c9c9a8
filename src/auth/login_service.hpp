#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/json_document.hpp"
#include "core/result.hpp"
#include "gateway/gateway_context.hpp"
#include "gateway/partner_session.hpp"

namespace mibu {

// The envelope of every login-service answer body.
struct MallJsonResult {
  std::int32_t code = 0;               // 0 is success
  std::optional<std::string> err_msg;  // a null errMsg counts as absent
  std::optional<JsonValue> data;       // a null data counts as absent; shares the body's document
};

// Reads a body strictly as the envelope: a member given twice at the envelope level, a missing
// code, a code that is not a signed 32-bit integer, or an errMsg that is neither a string nor
// null make it unreadable. Unknown members are ignored; inside data a repeated member is the
// later one. The error says why the body is not an envelope.
Result<MallJsonResult, std::string> read_mall_json_result(std::string body);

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
