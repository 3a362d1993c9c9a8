/*
 * Judges whether an RSA public key may encrypt a password of a given length, by plain arithmetic
 * and without a crypto library. The helpers that read bytes skip leading zeros first, so a DER
 * integer with its sign byte gives the same result as a stripped one. check_login_key stops at the
 * first broken rule.
 */
#include "auth/rsa_key_rules.hpp"

#include <string>

namespace mibu {

namespace {

constexpr std::size_t kMinimumKeyBits = 2048;
// PKCS#1 v1.5 spends two leading bytes, at least eight padding bytes and a zero separator.
constexpr std::size_t kPkcs1Overhead = 11;

// The exponent for a message: its decimal value when it fits 64 bits, else its size.
std::string describe_exponent(std::span<const std::uint8_t> exponent) {
  while (!exponent.empty() && exponent.front() == 0) {
    exponent = exponent.subspan(1);
  }
  if (exponent.size() > 8) {
    return "of " + std::to_string(exponent.size() * 8) + " bits";
  }
  std::uint64_t value = 0;
  for (std::uint8_t byte : exponent) {
    value = (value << 8) | byte;
  }
  return std::to_string(value);
}

bool usable_exponent(std::span<const std::uint8_t> exponent) {
  while (!exponent.empty() && exponent.front() == 0) {
    exponent = exponent.subspan(1);
  }
  if (exponent.empty() || (exponent.back() & 1) == 0) {
    return false;  // 0 or even
  }
  // An odd number of two or more bytes is at least 257, so just the single byte 1 is left to
  // refuse.
  return exponent.size() > 1 || exponent.back() >= 3;
}

}  // namespace

std::size_t modulus_bits_of(std::span<const std::uint8_t> big_endian) {
  while (!big_endian.empty() && big_endian.front() == 0) {
    big_endian = big_endian.subspan(1);
  }
  if (big_endian.empty()) {
    return 0;
  }
  std::size_t bits = big_endian.size() * 8;
  // The first byte is nonzero here, so the loop ends; 07 FF starts at 16 and drops five leading
  // zero bits to give 11.
  for (std::uint8_t top = big_endian.front(); (top & 0x80) == 0; top <<= 1) {
    --bits;
  }
  return bits;
}

std::size_t rsa_key_bits(std::size_t modulus_bits) {
  return (modulus_bits + 7) / 8 * 8;
}

Status check_login_key(const RsaPublicKeyShape& key, std::size_t password_bytes) {
  const std::size_t bits = rsa_key_bits(key.modulus_bits);
  if (bits < kMinimumKeyBits) {
    return CliError::invalid("weak_public_key", "RSA 公钥长度不足 2048 位（实际 " +
                                                    std::to_string(bits) + " 位），拒绝加密");
  }
  // The size rule above keeps this subtraction from wrapping; 2048 bits leave 256 - 11 = 245
  // bytes.
  const std::size_t max_bytes = bits / 8 - kPkcs1Overhead;
  if (password_bytes > max_bytes) {
    return CliError::invalid("password_too_long", "密码字节长度超过 RSA PKCS#1 v1.5 上限（最大 " +
                                                      std::to_string(max_bytes) + " 字节）");
  }
  if (!usable_exponent(key.public_exponent)) {
    return CliError::invalid("rsa_encrypt_failed",
                             "密码 RSA 加密失败：public exponent " +
                                 describe_exponent(key.public_exponent) +
                                 " is not usable for encryption (it must be odd and at least 3)");
  }
  return {};
}

}  // namespace mibu
