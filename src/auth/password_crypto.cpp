#include "auth/password_crypto.hpp"

#include <istream>
#include <ostream>

#include "build_config.hpp"
#include "core/file_io.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace mibu {

std::string_view builtin_public_key_pem() {
  return build_config::kLoginPublicKeyPem;
}

Result<std::string> read_password_stdin(std::istream& in) {
  TextRead read = read_text_stream(in);
  if (!read.ok()) {
    return CliError::invalid("stdin_read_failed", "读取标准输入失败：" + *read.error);
  }
  std::string password = std::move(read.text);
  // Only the line end that a terminal or `echo` adds; every other character is the password.
  while (!password.empty() && (password.back() == '\n' || password.back() == '\r')) {
    password.pop_back();
  }
  if (password.empty()) {
    return CliError::invalid("empty_password", "标准输入中未读取到密码");
  }
  return password;
}

Status run_encrypt_password(const EncryptPasswordArgs& args, std::string_view public_key_pem,
                            const std::optional<std::string>& password_option, std::istream& in,
                            Output& output) {
  std::optional<std::string> password = password_option;
  if (args.password_stdin) {
    auto read = read_password_stdin(in);
    if (!read) {
      return std::move(read).error();
    }
    password = std::move(read).value();
  }
  if (!password) {
    return CliError::invalid(
        "missing_password",
        "请通过环境变量 MIBU_PARTNER_PASSWORD、--password 或 --password-stdin 提供密码");
  }
  auto ciphertext = encrypt_password(*password, public_key_pem);
  if (!ciphertext) {
    return std::move(ciphertext).error();
  }
  if (!output.json) {
    output.out << *ciphertext << '\n';
    output.out.flush();
    return {};
  }
  // keyBits names the login service's key size, whatever key file was supplied.
  Json document = {{"algorithm", "RSA/ECB/PKCS1Padding"},
                   {"ciphertext", std::move(ciphertext).value()},
                   {"keyBits", 2048}};
  return print_json(document, output);
}

}  // namespace mibu
