#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <array>
#include <vector>

#include "sandbox/rsa_key.hpp"

namespace mibu::sandbox {

namespace {

std::string openssl_error() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    return "unknown OpenSSL error";
  }
  std::array<char, 256> buffer{};
  ERR_error_string_n(code, buffer.data(), buffer.size());
  return buffer.data();
}

// The text a memory BIO holds.
std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;

class OpenSslRsaKey final : public RsaKey {
 public:
  explicit OpenSslRsaKey(EVP_PKEY* key) : key_(key, EVP_PKEY_free) {}

  int bits() const override {
    return EVP_PKEY_get_base_id(key_.get()) == EVP_PKEY_RSA ? EVP_PKEY_get_bits(key_.get()) : 0;
  }
  std::size_t block_size() const override {
    return static_cast<std::size_t>(EVP_PKEY_get_size(key_.get()));
  }

  Result<std::string, KeyFailure> public_key_pem() const override {
    Bio bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), key_.get()) != 1) {
      return KeyFailure{openssl_error()};
    }
    return bio_text(bio.get());
  }

  Result<std::string, KeyFailure> private_key_pem() const override {
    Bio bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr,
                                         nullptr) != 1) {
      return KeyFailure{openssl_error()};
    }
    return bio_text(bio.get());
  }

  std::optional<std::string> decrypt_pkcs1(std::span<const std::uint8_t> block) const override {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new(key_.get(), nullptr), EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
      ERR_clear_error();
      return std::nullopt;
    }
    std::size_t out_size = 0;
    if (EVP_PKEY_decrypt(ctx.get(), nullptr, &out_size, block.data(), block.size()) != 1) {
      ERR_clear_error();
      return std::nullopt;
    }
    std::vector<unsigned char> out(out_size);
    if (EVP_PKEY_decrypt(ctx.get(), out.data(), &out_size, block.data(), block.size()) != 1) {
      ERR_clear_error();
      return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(out.data()), out_size);
  }

 private:
  std::shared_ptr<EVP_PKEY> key_;
};

}  // namespace

Result<std::shared_ptr<const RsaKey>, KeyFailure> generate_rsa_key(int bits) {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
  if (key == nullptr) {
    return KeyFailure{openssl_error()};
  }
  return std::shared_ptr<const RsaKey>(std::make_shared<OpenSslRsaKey>(key));
}

Result<std::shared_ptr<const RsaKey>, KeyFailure> read_private_key_pem(std::string_view pem) {
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (key == nullptr) {
    return KeyFailure{openssl_error()};
  }
  return std::shared_ptr<const RsaKey>(std::make_shared<OpenSslRsaKey>(key));
}

}  // namespace mibu::sandbox
