/*
 * Binds the --password-stdin flag of the login and encrypt-password commands to their argument
 * records, with one help text shared by both.
 */
#include "auth/auth_args.hpp"

namespace mibu {

namespace {

constexpr char kPasswordStdinHelp[] = "从标准输入读取密码（避免密码出现在命令行参数中）";

}  // namespace

void bind_login(OptionSink& options, LoginArgs& args) {
  options.flag("--password-stdin", kPasswordStdinHelp, args.password_stdin);
}

void bind_encrypt_password(OptionSink& options, EncryptPasswordArgs& args) {
  options.flag("--password-stdin", kPasswordStdinHelp, args.password_stdin);
}

}  // namespace mibu
