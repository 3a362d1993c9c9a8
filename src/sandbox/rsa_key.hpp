#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace mibu::sandbox {

// The RSA private key behind the login keys, with the few operations the sandbox needs. One
// implementation per platform, chosen by its file's name: rsa_key_openssl.cpp (OpenSSL) and
// rsa_key_cng.cpp (Windows CNG). Failures are the library's own description of what went wrong;
// login_keys.cpp turns them into the sandbox's messages.
struct KeyFailure {
  std::string reason;
};

class RsaKey {
 public:
  virtual ~RsaKey() = default;

  // The modulus size in bits; 0 when the key read is not an RSA key.
  virtual int bits() const = 0;
  // The size in bytes of one ciphertext block (the modulus size).
  virtual std::size_t block_size() const = 0;
  // SubjectPublicKeyInfo PEM ("-----BEGIN PUBLIC KEY-----").
  virtual Result<std::string, KeyFailure> public_key_pem() const = 0;
  // PKCS#8 PEM ("-----BEGIN PRIVATE KEY-----").
  virtual Result<std::string, KeyFailure> private_key_pem() const = 0;
  // The plaintext of one RSAES-PKCS1-v1_5 block; absent when it does not decrypt.
  virtual std::optional<std::string> decrypt_pkcs1(std::span<const std::uint8_t> block) const = 0;
};

// A fresh key of `bits` bits.
Result<std::shared_ptr<const RsaKey>, KeyFailure> generate_rsa_key(int bits);
// A PEM private key (PKCS#8 or traditional RSA). A key of another kind is read (bits() is 0).
Result<std::shared_ptr<const RsaKey>, KeyFailure> read_private_key_pem(std::string_view pem);

}  // namespace mibu::sandbox
