#include "auth/password_crypto.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>
#include <istream>
#include <memory>
#include <ostream>
#include <vector>

#include "auth/rsa_key_rules.hpp"
#include "build_config.hpp"
#include "core/file_io.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace mibu {

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct OpensslFree {
  void operator()(void* p) const { OPENSSL_free(p); }
};
struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The earliest queued OpenSSL error as text; the queue is left empty either way.
std::string take_openssl_error() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    return "OpenSSL reported no further detail";
  }
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

CliError key_parse_error(const std::string& detail) {
  return CliError::invalid("invalid_public_key", "解析 RSA 公钥失败：" + detail);
}

// Reads the first PEM block of the text (explanatory lines before it are skipped, as OpenSSL
// does) and accepts it only as a SubjectPublicKeyInfo holding an rsaEncryption key. OpenSSL's
// own PUBKEY readers also take a PKCS#1 "RSA PUBLIC KEY" block or skip over other blocks to a
// later one, so the block type and the key type are checked here explicitly.
Result<PkeyPtr> read_rsa_public_key(std::string_view pem) {
  if (pem.size() > static_cast<std::size_t>(INT_MAX)) {
    return key_parse_error("key text too large");
  }
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) {
    return key_parse_error(take_openssl_error());
  }
  char* raw_name = nullptr;
  char* raw_header = nullptr;
  unsigned char* raw_data = nullptr;
  long length = 0;
  int read = PEM_read_bio_ex(bio.get(), &raw_name, &raw_header, &raw_data, &length, 0);
  std::unique_ptr<char, OpensslFree> name(raw_name);
  std::unique_ptr<char, OpensslFree> header(raw_header);
  std::unique_ptr<unsigned char, OpensslFree> data(raw_data);
  if (read != 1) {
    return key_parse_error(take_openssl_error());
  }
  if (std::string_view(name.get()) != PEM_STRING_PUBLIC) {
    return key_parse_error("PEM block \"" + std::string(name.get()) + "\" is not a \"" +
                           PEM_STRING_PUBLIC + "\" (SubjectPublicKeyInfo) block");
  }
  const unsigned char* cursor = data.get();
  PkeyPtr key(d2i_PUBKEY(nullptr, &cursor, length));
  if (!key) {
    return key_parse_error(take_openssl_error());
  }
  if (cursor != data.get() + length) {
    return key_parse_error("unexpected data after the SubjectPublicKeyInfo structure");
  }
  if (!EVP_PKEY_is_a(key.get(), "RSA")) {
    const char* type = EVP_PKEY_get0_type_name(key.get());
    return key_parse_error("key algorithm " + std::string(type ? type : "unknown") +
                           " is not rsaEncryption");
  }
  return key;
}

std::string base64(const std::vector<unsigned char>& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

}  // namespace

std::string_view builtin_public_key_pem() {
  return build_config::kLoginPublicKeyPem;
}

Result<std::string> encrypt_password(std::string_view password, std::string_view public_key_pem) {
  if (password.empty()) {
    return CliError::invalid("empty_password", "登录密码不能为空");
  }
  std::string_view pem = trim(public_key_pem);
  if (pem.empty()) {
    return CliError::invalid("invalid_public_key", "RSA 公钥不能为空");
  }
  ERR_clear_error();
  auto key = read_rsa_public_key(pem);
  if (!key) {
    return std::move(key).error();
  }
  auto encrypt_failed = [] {
    return CliError::invalid("rsa_encrypt_failed", "密码 RSA 加密失败：" + take_openssl_error());
  };
  // The key rules are shared with every RSA backend; this one reads n's size and e for them.
  BIGNUM* raw_exponent = nullptr;
  if (EVP_PKEY_get_bn_param(key->get(), OSSL_PKEY_PARAM_RSA_E, &raw_exponent) != 1) {
    return encrypt_failed();
  }
  std::unique_ptr<BIGNUM, BnFree> exponent(raw_exponent);
  std::vector<std::uint8_t> exponent_bytes(static_cast<std::size_t>(BN_num_bytes(exponent.get())));
  BN_bn2bin(exponent.get(), exponent_bytes.data());
  int modulus_bits = EVP_PKEY_get_bits(key->get());
  if (modulus_bits <= 0) {
    return encrypt_failed();
  }
  if (Status usable =
          check_login_key(RsaPublicKeyShape{static_cast<std::size_t>(modulus_bits), exponent_bytes},
                          password.size());
      !usable) {
    return std::move(usable).error();
  }

  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
      EVP_PKEY_CTX_new_from_pkey(nullptr, key->get(), nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
    return encrypt_failed();
  }
  // The padding bytes come from OpenSSL's generator, which draws on the operating system.
  const auto* message = reinterpret_cast<const unsigned char*>(password.data());
  std::size_t out_length = 0;
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &out_length, message, password.size()) <= 0) {
    return encrypt_failed();
  }
  std::vector<unsigned char> ciphertext(out_length);
  if (EVP_PKEY_encrypt(ctx.get(), ciphertext.data(), &out_length, message, password.size()) <= 0) {
    return encrypt_failed();
  }
  ciphertext.resize(out_length);
  // Whoever holds the ciphertext can log in with it, like with the password itself.
  std::string text = base64(ciphertext);
  OPENSSL_cleanse(ciphertext.data(), ciphertext.size());
  return text;
}

Result<SecretString> read_password_stdin(std::istream& in) {
  SecretRead read = read_secret_stream(in);
  if (!read.ok()) {
    return CliError::invalid("stdin_read_failed", "读取标准输入失败：" + *read.error);
  }
  SecretString password = std::move(read.text);
  // Only the line end that a terminal or `echo` adds; every other character is the password.
  std::string_view text = password.view();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  password.truncate(text.size());
  if (password.empty()) {
    return CliError::invalid("empty_password", "标准输入中未读取到密码");
  }
  return password;
}

Status run_encrypt_password(const EncryptPasswordArgs& args, std::string_view public_key_pem,
                            const std::optional<std::string>& password_option, std::istream& in,
                            Output& output) {
  std::optional<SecretString> password;
  if (password_option) {
    password = *password_option;
  }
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
  auto ciphertext = encrypt_password(password->view(), public_key_pem);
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
