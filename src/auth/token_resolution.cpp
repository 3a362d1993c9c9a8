#include "auth/token_resolution.hpp"

#include <cstdint>
#include <utility>

#include "auth/login_service.hpp"
#include "auth/session_store.hpp"
#include "core/text.hpp"

namespace mibu {

namespace {

constexpr std::int64_t kExpiryMarginMs = 60'000;

}  // namespace

Result<std::optional<PartnerSession>> resolve_initial_session(
    const std::string& base_url, const std::optional<Credentials>& credentials,
    const std::optional<std::filesystem::path>& session_path, const Clock& clock) {
  using Found = std::optional<PartnerSession>;
  if (credentials && credentials->token) {
    std::string token = trim_copy(*credentials->token);
    if (!token.empty()) {
      // Used for this invocation only: the session file is neither read nor written for it.
      PartnerSession session;
      session.base_url = base_url;
      session.account = credentials->account;
      session.token = std::move(token);
      session.updated_at_unix = clock.now_unix_seconds();
      return Found(std::move(session));
    }
  }
  if (!session_path) {
    return Found();
  }
  if (!credentials) {
    // Nobody named: whoever logged in most recently on this gateway.
    return load_newest_session(*session_path, base_url);
  }
  if (trim(credentials->account).empty()) {
    return Found();
  }
  return load_session(*session_path, session_key(base_url, credentials->account));
}

bool can_login(const GatewayContext& ctx) {
  return ctx.credentials && ctx.credentials->password && !ctx.credentials->password->empty();
}

bool is_expiring(const PartnerSession& session, const Clock& clock) {
  if (!session.absolute_expires_at_ms || *session.absolute_expires_at_ms <= 0) {
    return false;
  }
  // Compared this way round so that no sum can overflow, whatever the stored value.
  return clock.now_unix_seconds() * 1000 >= *session.absolute_expires_at_ms - kExpiryMarginMs;
}

CliError not_logged_in() {
  return CliError::auth("not_logged_in",
                        "尚未登录或会话已过期，请先执行 login 或提供账号密码环境变量");
}

Result<std::string> ensure_token(GatewayContext& ctx) {
  std::optional<PartnerSession> current = ctx.current_session();
  if (current && !current->token.empty() && !is_expiring(*current, ctx.host.clock)) {
    return std::move(current->token);
  }
  if (!can_login(ctx)) {
    return not_logged_in();
  }
  auto session = login_partner(ctx);
  if (!session) {
    return std::move(session).error();
  }
  return std::move(session->token);
}

Result<JsonValue> call_authenticated(GatewayContext& ctx, const GatewayRequest& request,
                                     const TypedData* typed) {
  auto token = ensure_token(ctx);
  if (!token) {
    return std::move(token).error();
  }
  auto result = call_gateway(ctx, request, *token, typed);
  if (result || !is_auth_error(result.error()) || !can_login(ctx)) {
    return result;
  }
  // The token was refused although it looked valid (revoked, or expired early): one fresh
  // login and one identical repetition, whose outcome is final.
  auto session = login_partner(ctx);
  if (!session) {
    return std::move(session).error();
  }
  return call_gateway(ctx, request, session->token, typed);
}

Result<JsonValue> call_optionally_authenticated(GatewayContext& ctx, const GatewayRequest& request,
                                                const TypedData* typed) {
  if (!ctx.current_session() && !can_login(ctx)) {
    return call_gateway(ctx, request, std::nullopt, typed);
  }
  return call_authenticated(ctx, request, typed);
}

}  // namespace mibu
