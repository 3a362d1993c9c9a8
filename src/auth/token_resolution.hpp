#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/host.hpp"
#include "core/json.hpp"
#include "core/output.hpp"
#include "core/result.hpp"
#include "gateway/dry_run.hpp"
#include "gateway/gateway_call.hpp"
#include "gateway/gateway_context.hpp"
#include "gateway/partner_session.hpp"

namespace mibu {

// The current session at set-up, without network: the --token, else a cached session.
Result<std::optional<PartnerSession>> resolve_initial_session(
    const std::string& base_url, const std::optional<Credentials>& credentials,
    const std::optional<std::filesystem::path>& session_path, const Clock& clock);

// Whether a login is possible: a password is known (and then an account too). A --token never
// comes with a password, so with a token no login ever happens.
bool can_login(const GatewayContext& ctx);

// A session expiring within the next 60 seconds is not used any more.
bool is_expiring(const PartnerSession& session, const Clock& clock);

// Auth not_logged_in: no usable token and no way to log in.
CliError not_logged_in();

// The token to send: the current session unless it expires within 60 seconds, else a login.
// Contexts sharing a session (session_share) decide this one at a time: one logs in, the others
// then use its session.
Result<std::string> ensure_token(GatewayContext& ctx);

// The login that follows a refused token (refusal is the gateway's Auth error), with the
// --verbose notes; the new session's token. When a context sharing the session has already
// replaced the refused token by a usable one, that one is returned without a login, so that
// the workers of a batch re-login once. Used by with_relogin only.
Result<std::string> relogin_after_refusal(GatewayContext& ctx, const CliError& refusal,
                                          const std::string& refused_token);

// The one re-login rule of every authenticated call: attempt(token) with the token of
// ensure_token; when that fails with an Auth error and a password is available, one fresh login
// and one identical repetition, whose outcome is final. attempt returns a Result of any value.
template <class Attempt>
auto with_relogin(GatewayContext& ctx, Attempt&& attempt) -> decltype(attempt(std::string())) {
  MIBU_TRY(std::string token, ensure_token(ctx));
  auto result = attempt(token);
  if (result || !is_auth_error(result.error()) || !can_login(ctx)) {
    return result;
  }
  MIBU_TRY(std::string fresh, relogin_after_refusal(ctx, result.error(), token));
  return attempt(fresh);
}

// call_gateway with a token, and one login plus one identical repetition after an Auth failure
// when a password is available.
Result<JsonValue> call_authenticated(GatewayContext& ctx, const GatewayRequest& request,
                                     const TypedData* typed = nullptr);

// call_authenticated for a data of record type T.
template <class T>
Result<T> call_authenticated_as(GatewayContext& ctx, const GatewayRequest& request,
                                const DataReader<T>& reader) {
  return with_relogin(
      ctx, [&](const std::string& token) { return call_gateway_as(ctx, request, token, reader); });
}

// The request marked as a write, retry-safe when it carries its key.
void mark_write(GatewayRequest& request, const WriteKey& key);

// The one road of every write command: the request sent as a write (call_authenticated_as with
// is_write set, and retry_safe when it has a key), then its receipt printed by `print`
// (print_receipt). Whatever fails, from the token to the printing, comes back with the write's key.
// A dry run (--dry-run) stops here, before any token is resolved: the request is printed and
// nothing is sent.
template <class T, class Print>
Status write_authenticated_as(GatewayContext& ctx, GatewayRequest request, const WriteKey& key,
                              const DataReader<T>& reader, Print&& print) {
  mark_write(request, key);
  if (ctx.dry_run != nullptr) {
    return print_dry_run(request, key, *ctx.dry_run);
  }
  return print_receipt(call_authenticated_as(ctx, request, reader), key, print);
}

// write_authenticated_as for an answer printed as it came (print_json of its data).
Status write_authenticated(GatewayContext& ctx, GatewayRequest request, const WriteKey& key,
                           Output& output);

// Anonymous when there is no current session and no login is possible; otherwise as
// call_authenticated.
Result<JsonValue> call_optionally_authenticated(GatewayContext& ctx, const GatewayRequest& request,
                                                const TypedData* typed = nullptr);

}  // namespace mibu
