/*
 * Runs the auth commands on a shared GatewayContext and prints their results through Output. Login
 * goes through login_partner, which sets the context's current session; status only reads that
 * session, and logout revokes its token at the gateway before dropping the local copies. The
 * permission query runs inside with_relogin and prints JSON in both output modes.
 */
#include "auth/auth_commands.hpp"

#include <ostream>
#include <utility>

#include "auth/login_service.hpp"
#include "auth/session_store.hpp"
#include "auth/token_resolution.hpp"
#include "core/text.hpp"
#include "core/time_format.hpp"
#include "gateway/wire_log.hpp"

namespace mibu {

namespace {

// absoluteExpiresAt as shown: Beijing time of the whole seconds, null when unknown.
Json expires_at_json(const PartnerSession& session) {
  if (!session.absolute_expires_at_ms) {
    return Json(nullptr);
  }
  // The division drops the milliseconds: 1765873800999 becomes 1765873800.
  return format_beijing_time(*session.absolute_expires_at_ms / 1000);
}

Json user_id_json(const PartnerSession& session) {
  return session.user_id ? Json(*session.user_id) : Json(nullptr);
}

}  // namespace

Status run_auth_login(const LoginArgs&, GatewayContext& ctx, Output& output, bool no_persist) {
  // Always a fresh login, even when a cached session would still do.
  verbose_note(ctx, "会话：auth login 总是重新登录");
  MIBU_TRY(PartnerSession session, login_partner(ctx));
  if (!output.json) {
    return print_text("登录成功：" + session.account + "\n", output);
  }
  // "persisted" reflects the flag alone; a failed store_session has already ended the command
  // through MIBU_TRY.
  return print_json(Json{{"absoluteExpiresAt", expires_at_json(session)},
                         {"account", session.account},
                         {"baseUrl", session.base_url},
                         {"ok", true},
                         {"persisted", !no_persist},
                         {"userId", user_id_json(session)}},
                    output);
}

Status run_auth_status(GatewayContext& ctx, Output& output) {
  // The session as set-up found it; whether it has expired is not this command's question.
  std::optional<PartnerSession> session = ctx.current_session();
  // Having no session is a normal answer, not an error, and the address then comes from the
  // context.
  if (!session) {
    if (!output.json) {
      return print_text("状态：未登录（网关 " + ctx.base_url + "）\n", output);
    }
    return print_json(Json{{"baseUrl", ctx.base_url}, {"loggedIn", false}}, output);
  }
  if (!output.json) {
    std::string text =
        "状态：已登录\n网关：" + session->base_url + "\n账号：" + session->account + "\n";
    // Text output leaves the line out when the id is unknown, whereas JSON output prints null.
    if (session->user_id) {
      text += "客户 ID：" + std::to_string(*session->user_id) + "\n";
    }
    text += "更新时间：" + format_beijing_time(session->updated_at_unix) + "\n";
    return print_text(text, output);
  }
  // Never the token: this output ends up in logs and terminals.
  return print_json(Json{{"absoluteExpiresAt", expires_at_json(*session)},
                         {"account", session->account},
                         {"baseUrl", session->base_url},
                         {"loggedIn", true},
                         {"updatedAt", format_beijing_time(session->updated_at_unix)},
                         {"userId", user_id_json(*session)}},
                    output);
}

Status run_auth_permission(GatewayContext& ctx, Output& output) {
  // The token arrives as a parameter, so the query is not tied to the session held when the
  // command started.
  MIBU_TRY(Json summary, with_relogin(ctx, [&](const std::string& token) {
             return query_permission(ctx, token);
           }));
  return print_json(summary, output);
}

Status run_auth_logout(GatewayContext& ctx, Output& output) {
  std::optional<PartnerSession> session = ctx.current_session();
  if (session) {
    // Revoking returns nothing, so a gateway that cannot be reached does not stop the local
    // clean-up.
    revoke_remote_session(ctx, session->token);
    if (ctx.session_path) {
      remove_session(*ctx.session_path, ctx.base_url, session->account);
    }
  }
  // `session` is a copy, so it still tells below whether there was one after the context is
  // cleared.
  ctx.set_current_session(std::nullopt);
  if (output.json) {
    return print_json(Json{{"hadSession", session.has_value()}, {"ok", true}}, output);
  }
  return print_text(
      session ? "已退出当前合作方会话并清除本地 Token 缓存。\n" : "当前无本地会话缓存。\n", output);
}

}  // namespace mibu
