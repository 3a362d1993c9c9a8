#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>
#include <optional>
#include <vector>

#include "auth/rsa_public_key.hpp"

namespace mibu {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};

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

// One number of an RSA key (OSSL_PKEY_PARAM_RSA_E, _N) as big-endian bytes; nothing when
// OpenSSL does not give it, with the reason queued.
std::optional<std::vector<std::uint8_t>> key_number(const EVP_PKEY* key, const char* name) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) {
    return std::nullopt;
  }
  std::unique_ptr<BIGNUM, BnFree> number(raw);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(BN_num_bytes(number.get())));
  BN_bn2bin(number.get(), bytes.data());
  return bytes;
}

}  // namespace

struct RsaPublicKey::Impl {
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
};

RsaPublicKey::RsaPublicKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it. A
// moved-from object holds a null impl_, so its accessors and encrypt_pkcs1 must not be called.
RsaPublicKey::~RsaPublicKey() = default;
RsaPublicKey::RsaPublicKey(RsaPublicKey&&) noexcept = default;
RsaPublicKey& RsaPublicKey::operator=(RsaPublicKey&&) noexcept = default;

Result<RsaPublicKey> RsaPublicKey::import(std::span<const std::uint8_t> spki_der) {
  ERR_clear_error();
  if (spki_der.size() > static_cast<std::size_t>(LONG_MAX)) {
    return public_key_parse_error("key text too large");
  }
  auto impl = std::make_unique<Impl>();
  const unsigned char* cursor = spki_der.data();
  impl->key.reset(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(spki_der.size())));
  if (!impl->key) {
    return public_key_parse_error(take_openssl_error());
  }
  if (!EVP_PKEY_is_a(impl->key.get(), "RSA")) {
    return public_key_parse_error("key algorithm is not rsaEncryption");
  }
  auto exponent = key_number(impl->key.get(), OSSL_PKEY_PARAM_RSA_E);
  if (!exponent) {
    return rsa_encrypt_error(take_openssl_error());
  }
  auto modulus = key_number(impl->key.get(), OSSL_PKEY_PARAM_RSA_N);
  if (!modulus) {
    return rsa_encrypt_error(take_openssl_error());
  }
  RsaPublicKey key(std::move(impl));
  key.set_numbers(*modulus, *exponent);
  return key;
}

Result<std::vector<std::uint8_t>> RsaPublicKey::encrypt_pkcs1(std::string_view message) const {
  ERR_clear_error();
  auto failed = [] { return rsa_encrypt_error(take_openssl_error()); };
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
      EVP_PKEY_CTX_new_from_pkey(nullptr, impl_->key.get(), nullptr));
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) <= 0) {
    return failed();
  }
  // The padding bytes come from OpenSSL's generator, which draws on the operating system.
  const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
  // With a null output the first call yields just the buffer size, 256 bytes for a 2048-bit key;
  // the second sets out_length to the bytes written.
  std::size_t out_length = 0;
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &out_length, bytes, message.size()) <= 0) {
    return failed();
  }
  std::vector<std::uint8_t> ciphertext(out_length);
  if (EVP_PKEY_encrypt(ctx.get(), ciphertext.data(), &out_length, bytes, message.size()) <= 0) {
    return failed();
  }
  ciphertext.resize(out_length);
  return ciphertext;
}

}  // namespace mibu
