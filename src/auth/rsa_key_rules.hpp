#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/result.hpp"

namespace mibu {

// What the password encryption needs to know of an RSA public key, however the key was read
// (OpenSSL, or Windows CNG): the number of significant bits of the modulus and the public
// exponent as big-endian bytes (leading zero bytes allowed).
struct RsaPublicKeyShape {
  std::size_t modulus_bits = 0;
  std::span<const std::uint8_t> public_exponent;
};

// The number of significant bits of a modulus given as big-endian bytes (leading zero bytes
// allowed), for backends that see the modulus itself.
std::size_t modulus_bits_of(std::span<const std::uint8_t> big_endian);

// The key size the rules and messages count: the modulus length in whole bytes times 8 (a
// 2041-bit modulus is a 2048-bit key).
std::size_t rsa_key_bits(std::size_t modulus_bits);

// The rules a login key must meet before a password is encrypted with it, checked in this
// order: a key size of at least 2048 bits (weak_public_key); a password of at most k - 11
// bytes, k being the modulus length in bytes (password_too_long); a public exponent that is
// odd and at least 3 (rsa_encrypt_failed): with an exponent of 1 the "ciphertext" is the padded
// password itself, with 0 it is always 1, and an even exponent gives no RSA key at all.
Status check_login_key(const RsaPublicKeyShape& key, std::size_t password_bytes);

}  // namespace mibu
