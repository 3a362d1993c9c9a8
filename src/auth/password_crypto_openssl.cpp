#include "auth/password_crypto.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>
#include <vector>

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
  // Key size counts whole bytes of the modulus, so a 2041-bit modulus is a 2048-bit key.
  int k = EVP_PKEY_get_size(key->get());
  if (k * 8 < 2048) {
    return CliError::invalid("weak_public_key", "RSA 公钥长度不足 2048 位（实际 " +
                                                    std::to_string(k * 8) + " 位），拒绝加密");
  }
  auto max_bytes = static_cast<std::size_t>(k - 11);
  if (password.size() > max_bytes) {
    return CliError::invalid("password_too_long", "密码字节长度超过 RSA PKCS#1 v1.5 上限（最大 " +
                                                      std::to_string(max_bytes) + " 字节）");
  }

  auto encrypt_failed = [] {
    return CliError::invalid("rsa_encrypt_failed", "密码 RSA 加密失败：" + take_openssl_error());
  };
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
  return base64(ciphertext);
}

}  // namespace mibu
