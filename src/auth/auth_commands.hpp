#pragma once

#include "core/option_sink.hpp"
#include "core/output.hpp"
#include "core/result.hpp"
#include "gateway/command_setup.hpp"
#include "gateway/gateway_context.hpp"

namespace mibu {

// auth login
struct LoginArgs {
  bool password_stdin = false;
};

// auth status, auth permission, auth logout
struct AuthStatusArgs {
  bool check = false;  // --check: the gateway confirms the token (the permission call)
};
struct AuthPermissionArgs {};
struct AuthLogoutArgs {};
// auth switch: the account is the global --account / MIBU_PARTNER_ACCOUNT.
struct AuthSwitchArgs {};
// auth token
struct AuthTokenArgs {};

// crypto encrypt-password
struct EncryptPasswordArgs {
  bool password_stdin = false;
};

void bind_login(OptionSink& options, LoginArgs& args);
void bind_auth_status(OptionSink& options, AuthStatusArgs& args);
void bind_encrypt_password(OptionSink& options, EncryptPasswordArgs& args);

// auth login reports whether the session was kept ("persisted": no --no-persist).
Status run_auth_login(const LoginArgs& args, LoginContext& login, Output& output);
Status run_auth_status(const AuthStatusArgs& args, GatewayContext& ctx, Output& output);
Status run_auth_permission(const AuthPermissionArgs& args, GatewayContext& ctx, Output& output);
Status run_auth_logout(const AuthLogoutArgs& args, GatewayContext& ctx, Output& output);
// Makes the account of --account the current one of this gateway for commands without one.
Status run_auth_switch(const AuthSwitchArgs& args, GatewayContext& ctx, Output& output);
// The token a command would use, on standard output: the only place the program prints one.
Status run_auth_token(const AuthTokenArgs& args, GatewayContext& ctx, Output& output);
// crypto encrypt-password: the password of --password / MIBU_PARTNER_PASSWORD or standard input.
Status run_encrypt_password(const EncryptPasswordArgs& args, const LoginKey& key, Output& output);

// The commands of the groups auth and crypto, in help order. `registry` is the front end's:
// group() adds a group, command() a runnable command: the argument record its binding fills and
// the handler that runs on it.
template <class Registry>
void register_auth_commands(Registry& registry) {
  auto auth =
      registry.group("auth", "登录、状态与权限检查",
                     {"mibu-partner --account 13912345678 auth login", "mibu-partner auth status"});
  auth.command("login", "使用内置 2048 位 RSA 公钥执行标准登录并缓存会话 Token", bind_login,
               run_auth_login,
               {"printf '%s\\n' \"$PARTNER_PASSWORD\" | mibu-partner --account 13912345678 auth "
                "login --password-stdin",
                "mibu-partner --account 13912345678 auth login    # 在终端中提示输入密码"});
  auth.command("status", "查看当前本地缓存的会话状态（不输出完整 Token）", bind_auth_status,
               run_auth_status,
               {"mibu-partner auth status", "mibu-partner --json auth status",
                "mibu-partner auth status --check"});
  auth.command("switch",
               "将 --account 指定的已登录账号设为本网关的当前账号（未指定 --account 的命令使用它）",
               no_options<AuthSwitchArgs>, run_auth_switch,
               {"mibu-partner --account 13912345678 auth switch"});
  auth.command("permission", "调用 /login/permission 校验当前会话并获取账号权限信息",
               no_options<AuthPermissionArgs>, run_auth_permission,
               {"mibu-partner auth permission"});
  auth.command("token", "在标准输出上打印当前会话的 Token（供调试时单独调用，如 curl）",
               no_options<AuthTokenArgs>, run_auth_token, {"mibu-partner auth token"});
  auth.command("logout", "吊销服务端会话并清除本地缓存", no_options<AuthLogoutArgs>,
               run_auth_logout, {"mibu-partner auth logout", "mibu-partner --json auth logout"});
}

template <class Registry>
void register_crypto_commands(Registry& registry) {
  auto crypto = registry.group("crypto", "密码 RSA 加密辅助工具（与商城登录保持一致）",
                               {"printf '%s' \"$PARTNER_PASSWORD\" | mibu-partner crypto "
                                "encrypt-password --password-stdin"});
  crypto.command("encrypt-password",
                 "使用商城 2048 位 RSA 公钥输出 Base64 密文（便于第三方语言联调对照）",
                 bind_encrypt_password, run_encrypt_password,
                 {"printf '%s' \"$PARTNER_PASSWORD\" | mibu-partner crypto encrypt-password "
                  "--password-stdin",
                  "mibu-partner --json --public-key-file login.pem crypto encrypt-password"});
}

}  // namespace mibu
