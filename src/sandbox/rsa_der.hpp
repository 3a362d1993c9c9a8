#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "sandbox/rsa_key.hpp"

namespace mibu::sandbox {

// The numbers of an RSA private key, each big-endian without leading zero bytes.
struct RsaNumbers {
  using Bytes = std::vector<std::uint8_t>;
  Bytes modulus, public_exponent, private_exponent, prime1, prime2, exponent1, exponent2,
      coefficient;
};

// A PEM private key read into its numbers: PKCS#8 ("PRIVATE KEY") or traditional RSA ("RSA
// PRIVATE KEY"). `rsa` is false (and the numbers empty) for a PKCS#8 key of another algorithm.
// Used where the crypto library reads no PEM itself (rsa_key_cng.cpp).
struct PemPrivateKey {
  bool rsa = false;
  RsaNumbers numbers;
};
Result<PemPrivateKey, KeyFailure> parse_private_key_pem(std::string_view pem);

// SubjectPublicKeyInfo PEM of the key's public half, and the key as PKCS#8 PEM, in the form
// OpenSSL writes them (lines of 64 characters).
std::string encode_public_key_pem(const RsaNumbers& key);
std::string encode_private_key_pem(const RsaNumbers& key);

}  // namespace mibu::sandbox
