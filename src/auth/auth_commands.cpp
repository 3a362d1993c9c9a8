#include "auth/auth_commands.hpp"

#include <ostream>
#include <utility>

#include "auth/login_service.hpp"
#include "auth/password_crypto.hpp"
#include "auth/session_store.hpp"
#include "auth/token_resolution.hpp"
#include "core/text.hpp"
#include "core/time_format.hpp"
#include "gateway/wire_log.hpp"

namespace mibu {

namespace {

constexpr char kPasswordStdinHelp[] = "从标准输入读取密码（避免密码出现在命令行参数中）";

// absoluteExpiresAt as shown: Beijing time of the whole seconds, null when unknown.
Json expires_at_json(const PartnerSession& session) {
  if (!session.absolute_expires_at_ms) {
    return Json(nullptr);
  }
  // The division drops the milliseconds: 1765873800999 becomes 1765873800.
  return format_beijing_time(*session.absolute_expires_at_ms / 1000);
}

// Which account a command without --account uses, and why: given (--account or --token),
// switched (auth switch), newest (the most recent login on this gateway).
struct CurrentAccount {
  const char* reason;
  std::optional<std::string> account;
  std::optional<std::string> switched;
};

Result<CurrentAccount> current_account(const GatewayContext& ctx,
                                       const std::optional<PartnerSession>& session) {
  CurrentAccount current{"newest", std::nullopt, std::nullopt};
  if (ctx.session_path) {
    MIBU_TRY(CurrentSession stored, load_current_session(*ctx.session_path, ctx.base_url));
    current.switched = std::move(stored.switched);
  }
  if (ctx.credentials) {
    current.reason = "given";
    current.account = ctx.credentials->account;
  } else if (current.switched) {
    current.reason = "switched";
    current.account = current.switched;
  } else if (session) {
    current.account = session->account;
  }
  return current;
}

std::string current_account_line(const CurrentAccount& current) {
  std::string why;
  if (std::string_view(current.reason) == "switched") {
    why = "由 auth switch 指定";
  } else if (std::string_view(current.reason) == "given") {
    why = "由 --account / --token 指定";
    if (current.switched) {
      why += "；auth switch 指定的是 " + one_line_text(*current.switched);
    }
  } else {
    why = "本网关最近登录的会话";
  }
  return "当前账号：" + one_line_text(current.account.value_or("")) + "（" + why + "）\n";
}

Json current_account_json(const CurrentAccount& current) {
  return Json{{"account", or_null<Json>(current.account)},
              {"reason", current.reason},
              {"switchedAccount", or_null<Json>(current.switched)}};
}

}  // namespace

Status run_auth_login(const LoginArgs&, LoginContext& login, Output& output) {
  GatewayContext& ctx = login.gateway;
  // Always a fresh login, even when a cached session would still do.
  verbose_note(ctx, "会话：auth login 总是重新登录");
  MIBU_TRY(PartnerSession session, login_partner(ctx));
  if (!output.structured()) {
    return print_text("登录成功：" + one_line_text(session.account) + "\n", output);
  }
  return print_json(Json{{"absoluteExpiresAt", expires_at_json(session)},
                         {"account", session.account},
                         {"baseUrl", session.base_url},
                         {"ok", true},
                         {"persisted", login.persist},
                         {"userId", or_null<Json>(session.user_id)}},
                    output);
}

Status run_auth_status(const AuthStatusArgs& args, GatewayContext& ctx, Output& output) {
  // The session as set-up found it; whether it has expired is not this command's question.
  std::optional<PartnerSession> session = ctx.current_session();
  MIBU_TRY(CurrentAccount current, current_account(ctx, session));
  // Which account is current is shown once auth switch has chosen one on this gateway, or when
  // asked to check; before, the output is what it always was.
  const bool show_current = current.switched.has_value() || args.check;
  if (args.check) {
    // A health check: no session, or a token the gateway refuses, is the command's error. It
    // never logs in: the question is whether the session in use still works.
    if (!session || session->token.empty()) {
      return not_logged_in();
    }
    MIBU_TRY_STATUS(query_permission(ctx, session->token));
  }
  if (!session) {
    if (!output.structured()) {
      return print_text("状态：未登录（网关 " + one_line_text(ctx.base_url) + "）\n" +
                            (show_current ? current_account_line(current) : std::string()),
                        output);
    }
    Json result{{"baseUrl", ctx.base_url}, {"loggedIn", false}};
    if (show_current) {
      result["current"] = current_account_json(current);
    }
    return print_json(result, output);
  }
  if (!output.structured()) {
    // The address and the account come from the session file: each stays within its line.
    std::string text = "状态：已登录\n网关：" + one_line_text(session->base_url) + "\n账号：" +
                       one_line_text(session->account) + "\n";
    if (session->user_id) {
      text += "客户 ID：" + std::to_string(*session->user_id) + "\n";
    }
    text += "更新时间：" + format_beijing_time(session->updated_at_unix) + "\n";
    if (show_current) {
      text += current_account_line(current);
    }
    if (args.check) {
      text += "校验：网关确认会话有效\n";
    }
    return print_text(text, output);
  }
  // Never the token: this output ends up in logs and terminals.
  Json result{{"absoluteExpiresAt", expires_at_json(*session)},
              {"account", session->account},
              {"baseUrl", session->base_url},
              {"loggedIn", true},
              {"updatedAt", format_beijing_time(session->updated_at_unix)},
              {"userId", or_null<Json>(session->user_id)}};
  if (show_current) {
    result["current"] = current_account_json(current);
  }
  if (args.check) {
    result["checked"] = true;
  }
  return print_json(result, output);
}

Status run_auth_token(const AuthTokenArgs&, GatewayContext& ctx, Output& output) {
  MIBU_TRY(std::string token, ensure_token(ctx));
  if (!output.structured()) {
    return print_text(token + "\n", output);
  }
  std::optional<PartnerSession> session = ctx.current_session();
  return print_json(Json{{"account", session ? Json(session->account) : Json(nullptr)},
                         {"baseUrl", ctx.base_url},
                         {"token", token}},
                    output);
}

Status run_auth_switch(const AuthSwitchArgs&, GatewayContext& ctx, Output& output) {
  if (!ctx.credentials || trim(ctx.credentials->account).empty()) {
    return CliError::invalid("missing_account",
                             "auth switch 需要通过 --account / MIBU_PARTNER_ACCOUNT 指定账号");
  }
  if (!ctx.session_path) {
    return CliError::invalid("switch_needs_session_file",
                             "无状态模式（--no-persist）下没有会话文件，无法切换当前账号");
  }
  const std::string account(trim(ctx.credentials->account));
  MIBU_TRY_STATUS(
      switch_account(*ctx.session_path, ctx.base_url, account, ctx.host.clock.now_unix_ms()));
  if (!output.structured()) {
    return print_text("已切换当前账号：" + one_line_text(account) + "（网关 " +
                          one_line_text(ctx.base_url) + "）\n",
                      output);
  }
  return print_json(Json{{"account", account}, {"baseUrl", ctx.base_url}, {"ok", true}}, output);
}

Status run_auth_permission(const AuthPermissionArgs&, GatewayContext& ctx, Output& output) {
  MIBU_TRY(Json summary, with_relogin(ctx, [&](const std::string& token) {
             return query_permission(ctx, token);
           }));
  return print_json(summary, output);
}

Status run_auth_logout(const AuthLogoutArgs&, GatewayContext& ctx, Output& output) {
  std::optional<PartnerSession> session = ctx.current_session();
  std::optional<std::string> revoke_failure;
  if (session) {
    revoke_failure = revoke_remote_session(ctx, session->token);
    ctx.set_current_session(std::nullopt);
    if (ctx.session_path) {
      // A token left in the file would be used by the next command: not forgetting it is an
      // error, whatever the gateway said.
      MIBU_TRY_STATUS(remove_session(*ctx.session_path, ctx.base_url, session->account,
                                     ctx.host.clock.now_unix_ms()));
    }
  }
  ctx.set_current_session(std::nullopt);
  if (output.structured()) {
    Json result{{"hadSession", session.has_value()}, {"ok", true}};
    if (revoke_failure) {
      result["remoteRevoked"] = false;
    }
    return print_json(result, output);
  }
  if (!session) {
    return print_text("当前无本地会话缓存。\n", output);
  }
  std::string text = "已退出当前合作方会话并清除本地 Token 缓存。\n";
  if (revoke_failure) {
    text += "注意：网关未确认吊销（" + one_line_text(*revoke_failure) +
            "），该 Token 在网关可能仍然有效。\n";
  }
  return print_text(text, output);
}

Status run_encrypt_password(const EncryptPasswordArgs& args, const LoginKey& key, Output& output) {
  std::optional<SecretString> password;
  if (key.password_option) {
    password = *key.password_option;
  }
  if (args.password_stdin) {
    MIBU_TRY(auto read, read_password_stdin(key.host.in));
    password = std::move(read);
  }
  if (!password) {
    return CliError::invalid(
        "missing_password",
        "请通过环境变量 MIBU_PARTNER_PASSWORD、--password 或 --password-stdin 提供密码");
  }
  MIBU_TRY(auto ciphertext, encrypt_password(password->view(), key.public_key_pem));
  if (!output.structured()) {
    output.out << ciphertext << '\n';
    output.out.flush();
    return {};
  }
  // keyBits names the login service's key size, whatever key file was supplied.
  Json document = {{"algorithm", "RSA/ECB/PKCS1Padding"},
                   {"ciphertext", std::move(ciphertext)},
                   {"keyBits", 2048}};
  return print_json(document, output);
}

void bind_login(OptionSink& options, LoginArgs& args) {
  options.flag("--password-stdin", kPasswordStdinHelp, args.password_stdin);
}

void bind_auth_status(OptionSink& options, AuthStatusArgs& args) {
  options.flag("--check",
               "向网关（/login/permission）确认会话有效；无会话或 Token 被拒绝时以非零退出码结束",
               args.check);
}

void bind_encrypt_password(OptionSink& options, EncryptPasswordArgs& args) {
  options.flag("--password-stdin", kPasswordStdinHelp, args.password_stdin);
}

}  // namespace mibu
