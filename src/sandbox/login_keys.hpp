#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "sandbox/rsa_key.hpp"

namespace mibu::sandbox {

// The login service's RSA key pair: the client encrypts the password with the public half
// (RSAES-PKCS1-v1_5, Base64), the login service decrypts it with the private half.
class LoginKeyPair {
 public:
  // A fresh 2048-bit key.
  static Result<LoginKeyPair> generate();
  // A PEM private key (PKCS#8 or traditional RSA); refused unless RSA of at least 2048 bits.
  // Only a regular file is read: a FIFO or a device is refused without being opened.
  static Result<LoginKeyPair> load(const std::filesystem::path& private_key_file);

  // SubjectPublicKeyInfo PEM ("-----BEGIN PUBLIC KEY-----"), as the client reads it.
  const std::string& public_key_pem() const { return public_pem_; }
  // The private key as PKCS#8 PEM, for keeping it between runs.
  Result<std::string> private_key_pem() const;
  // Writes public_key_pem() to the file as a new file renamed over the old one: a symbolic link
  // at that name is replaced, never written through.
  Status write_public_key(const std::filesystem::path& file) const;

  // The password bytes inside a Base64 ciphertext; absent when the text is not standard Base64
  // of exactly one key-sized block or the block does not decrypt.
  std::optional<std::string> decrypt_password(std::string_view base64_ciphertext) const;

 private:
  static Result<LoginKeyPair> from_key(std::shared_ptr<const RsaKey> key);

  std::shared_ptr<const RsaKey> key_;
  std::string public_pem_;
};

}  // namespace mibu::sandbox
