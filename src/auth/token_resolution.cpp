#include "auth/token_resolution.hpp"

#include <cstdint>
#include <mutex>
#include <utility>

#include "auth/login_service.hpp"
#include "auth/session_store.hpp"
#include "core/text.hpp"
#include "core/time_format.hpp"
#include "gateway/wire_log.hpp"

namespace mibu {

namespace {

// The note in ensure_token spells this out as 60 秒, so the two must change together.
constexpr std::int64_t kExpiryMarginMs = 60'000;

// "账号 A，有效期至 T" for the --verbose notes on the session choice.
std::string session_text(const PartnerSession& session) {
  std::string_view account = session.account;
  if (account.empty()) {
    account = "（未指定）";
  }
  // Zero or negative counts as no expiry, the same rule as in is_expiring.
  if (session.absolute_expires_at_ms && *session.absolute_expires_at_ms > 0) {
    return concat({"账号 ", account, "，有效期至 ",
                   format_beijing_time(*session.absolute_expires_at_ms / 1000)});
  }
  return concat({"账号 ", account, "，无过期时间"});
}

// Logs in, with the --verbose notes of why and of the outcome.
Result<PartnerSession> login_noted(GatewayContext& ctx, const std::string& why) {
  // Reads ctx.credentials unchecked: ensure_token and with_relogin both test can_login before they
  // get here.
  verbose_note(ctx, concat({"会话：", why, "，以账号 ", trim(ctx.credentials->account), " 登录"}));
  auto session = login_partner(ctx);
  if (session) {
    verbose_note(ctx, concat({"会话：已登录（", session_text(*session), "）",
                              ctx.session_path ? "，已写入会话文件" : "，未写入会话文件"}));
  }
  return session;
}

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
    // Nobody named: the account `auth switch` made current, else whoever logged in most
    // recently on this gateway.
    MIBU_TRY(CurrentSession current, load_current_session(*session_path, base_url));
    return std::move(current.session);
  }
  if (trim(credentials->account).empty()) {
    return Found();
  }
  if (auto fault = session_account_fault(credentials->account)) {
    return std::move(*fault);
  }
  return load_session(*session_path, session_key(base_url, credentials->account));
}

bool can_login(const GatewayContext& ctx) {
  return ctx.credentials && ctx.credentials->password && !ctx.credentials->password->empty();
}

bool is_expiring(const PartnerSession& session, const Clock& clock) {
  // Past this check the expiry is at least 1, so taking off the margin cannot underflow. An expiry
  // of 1000000 ms gives a limit of 940000: second 939 is still usable, second 940 is not.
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
  std::lock_guard login_lock(ctx.session_share()->login_lock());
  std::optional<PartnerSession> current = ctx.current_session();
  bool expiring = current && !current->token.empty() && is_expiring(*current, ctx.host.clock);
  if (current && !current->token.empty() && !expiring) {
    if (verbose(ctx)) {
      bool given = ctx.credentials && ctx.credentials->token;
      verbose_note(
          ctx, given ? std::string("会话：使用 --token / MIBU_PARTNER_TOKEN 给出的 Token，不会登录")
                     : concat({"会话：使用缓存的会话（", session_text(*current), "）"}));
    }
    return std::move(current->token);
  }
  std::string why = expiring ? concat({"缓存的会话（", session_text(*current), "）60 秒内过期"})
                             : std::string("没有可用的缓存会话");
  if (!can_login(ctx)) {
    verbose_note(ctx, concat({"会话：", why, "，且未提供密码，无法登录"}));
    return not_logged_in();
  }
  MIBU_TRY(auto session, login_noted(ctx, why));
  return std::move(session.token);
}

Result<std::string> relogin_after_refusal(GatewayContext& ctx, const CliError& refusal,
                                          const std::string& refused_token) {
  std::lock_guard login_lock(ctx.session_share()->login_lock());
  if (std::optional<PartnerSession> current = ctx.current_session();
      current && !current->token.empty() && current->token != refused_token &&
      !is_expiring(*current, ctx.host.clock)) {
    verbose_note(ctx, "会话：网关拒绝的 Token 已由并行的请求重新登录替换，使用新的会话");
    return std::move(current->token);
  }
  // The token was refused although it looked valid (revoked, or expired early).
  MIBU_TRY(
      PartnerSession session,
      login_noted(ctx, concat({"网关拒绝了 Token（", refusal.code(), "），重新登录后重试一次"})));
  return std::move(session.token);
}

Result<JsonValue> call_authenticated(GatewayContext& ctx, const GatewayRequest& request,
                                     const TypedData* typed) {
  // The lambda may run twice; request and typed are only read, so the repetition is identical.
  return with_relogin(
      ctx, [&](const std::string& token) { return call_gateway(ctx, request, token, typed); });
}

void mark_write(GatewayRequest& request, const WriteKey& key) {
  request.is_write = true;
  // The key is already in the body: a repetition sends it again, so the gateway sees one write.
  request.retry_safe = key.name != WriteKey::Name::None;
}

Status write_authenticated(GatewayContext& ctx, GatewayRequest request, const WriteKey& key,
                           Output& output) {
  mark_write(request, key);
  if (ctx.dry_run != nullptr) {
    return print_dry_run(request, key, *ctx.dry_run);
  }
  return print_receipt(call_authenticated(ctx, request), key,
                       [&output](const JsonValue& data) { return print_json(data, output); });
}

Result<JsonValue> call_optionally_authenticated(GatewayContext& ctx, const GatewayRequest& request,
                                                const TypedData* typed) {
  // An expiring session without a password still takes the authenticated way and ends in
  // not_logged_in, not in an anonymous call.
  if (!ctx.current_session() && !can_login(ctx)) {
    verbose_note(ctx, "会话：没有会话，也无法登录，匿名调用");
    return call_gateway(ctx, request, std::nullopt, typed);
  }
  return call_authenticated(ctx, request, typed);
}

}  // namespace mibu
