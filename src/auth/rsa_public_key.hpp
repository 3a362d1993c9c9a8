#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace mibu {

// The login key as the platform's crypto library holds it: OpenSSL on POSIX systems, CNG on
// Windows (one file each). Reading the PEM text and the rules on the key are shared
// (password_crypto.cpp); only importing the DER structure and the RSA operation differ.
class RsaPublicKey {
 public:
  ~RsaPublicKey();
  RsaPublicKey(RsaPublicKey&&) noexcept;
  RsaPublicKey& operator=(RsaPublicKey&&) noexcept;

  // Imports a DER SubjectPublicKeyInfo whose structure and rsaEncryption algorithm were already
  // checked. invalid_public_key when the library cannot decode it, rsa_encrypt_failed when it
  // decodes but the library refuses to use the key.
  static Result<RsaPublicKey> import(std::span<const std::uint8_t> spki_der);

  // Significant bits of the modulus, and the public exponent as big-endian bytes (no leading
  // zeros), as the library sees them.
  std::size_t modulus_bits() const { return modulus_bits_; }
  const std::vector<std::uint8_t>& exponent() const { return exponent_; }

  // RSAES-PKCS1-v1_5 of the message, padding from the operating system's random source;
  // rsa_encrypt_failed when the library refuses.
  Result<std::vector<std::uint8_t>> encrypt_pkcs1(std::string_view message) const;

 private:
  struct Impl;
  explicit RsaPublicKey(std::unique_ptr<Impl> impl);
  // What the accessors give, from the modulus and the exponent as big-endian bytes (leading
  // zeros allowed) as the backend's library exported them; shared by both backends.
  void set_numbers(std::span<const std::uint8_t> modulus, std::span<const std::uint8_t> exponent);

  std::unique_ptr<Impl> impl_;
  std::size_t modulus_bits_ = 0;
  std::vector<std::uint8_t> exponent_;
};

// Failures of the key's decoding or of the RSA operation, as every backend reports them.
CliError public_key_parse_error(const std::string& detail);
CliError rsa_encrypt_error(const std::string& detail);

}  // namespace mibu
