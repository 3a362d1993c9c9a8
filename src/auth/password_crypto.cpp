#include "auth/password_crypto.hpp"

#include "build_config.hpp"
#include "core/not_implemented.hpp"

namespace mibu {

std::string_view builtin_public_key_pem() {
  return build_config::kLoginPublicKeyPem;
}

Result<std::string> encrypt_password(std::string_view, std::string_view) {
  return not_implemented();
}

Result<std::string> read_password_stdin(std::istream&) {
  return not_implemented();
}

Status run_encrypt_password(const EncryptPasswordArgs&, std::string_view,
                            const std::optional<std::string>&, std::istream&, Output&) {
  return not_implemented();
}

}  // namespace mibu
