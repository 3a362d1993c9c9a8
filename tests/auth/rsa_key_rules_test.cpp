/*
 * Checks the rules for login keys at three levels. check_login_key gets bare numbers and bytes, so
 * sizes and exponents can be tried without making a key. encrypt_password then gets PEM keys that
 * differ only in their exponent, and finally the command line runs with an unusable key in a file.
 * The order of the rules decides which message a key with several faults produces: key size,
 * password length, exponent.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "auth/password_crypto.hpp"
#include "auth/rsa_key_rules.hpp"
#include "core/text.hpp"
#include "support/cli_harness.hpp"
#include "support/rsa_test_keys.hpp"
#include "support/test_gateway.hpp"

namespace mibu::testing {
namespace {

namespace fs = std::filesystem;

// The rules every RSA backend applies, fed with what the backend read from the key.
TEST(RsaKeyRules, SizePasswordLengthAndExponentInThatOrder) {
  using Bytes = std::vector<std::uint8_t>;
  const Bytes f4 = {0x01, 0x00, 0x01};
  struct Case {
    const char* name;
    std::size_t modulus_bits;
    // Big-endian, and leading zero bytes do not count: {0, 0, 1, 0, 1} is 65537 just as f4 is, and
    // {1, 0, 0} is 65536.
    Bytes exponent;
    std::size_t password_bytes;
    std::optional<std::string> code;  // nothing: accepted
    std::string message = "";
  };
  // The length limit is the modulus in whole bytes less 11, so 2041 bits allow 256 - 11 = 245.
  // Bytes(9, 0xFF) means nine equal bytes; with braces it would be the two bytes 9 and 0xFF. Nine
  // bytes of 0xFE make an even 72-bit number, which the message describes by its size and not its
  // value.
  const Case cases[] = {
      {"the usual key", 2048, f4, 245, std::nullopt},
      {"e = 3", 2048, {3}, 1, std::nullopt},
      {"leading zero bytes", 2048, {0, 0, 1, 0, 1}, 1, std::nullopt},
      {"a large odd exponent", 4096, Bytes(9, 0xFF), 1, std::nullopt},
      {"2041 bits are 256 whole bytes", 2041, f4, 245, std::nullopt},
      {"2040 bits", 2040, f4, 1, "weak_public_key",
       "RSA 公钥长度不足 2048 位（实际 2040 位），拒绝加密"},
      {"size before password length",
       1024,
       {1},
       500,
       "weak_public_key",
       "RSA 公钥长度不足 2048 位（实际 1024 位），拒绝加密"},
      {"password length before exponent",
       2048,
       {1},
       246,
       "password_too_long",
       "密码字节长度超过 RSA PKCS#1 v1.5 上限（最大 245 字节）"},
      {"e = 1",
       2048,
       {1},
       1,
       "rsa_encrypt_failed",
       "密码 RSA 加密失败：public exponent 1 is not usable for encryption (it must be odd and at "
       "least 3)"},
      {"e = 0",
       2048,
       {0},
       1,
       "rsa_encrypt_failed",
       "密码 RSA 加密失败：public exponent 0 is not usable for encryption (it must be odd and at "
       "least 3)"},
      {"no exponent bytes",
       2048,
       {},
       1,
       "rsa_encrypt_failed",
       "密码 RSA 加密失败：public exponent 0 is not usable for encryption (it must be odd and at "
       "least 3)"},
      {"e = 2",
       2048,
       {0, 2},
       1,
       "rsa_encrypt_failed",
       "密码 RSA 加密失败：public exponent 2 is not usable for encryption (it must be odd and at "
       "least 3)"},
      {"e = 65536",
       2048,
       {1, 0, 0},
       1,
       "rsa_encrypt_failed",
       "密码 RSA 加密失败：public exponent 65536 is not usable for encryption (it must be odd and "
       "at least 3)"},
      {"a large even exponent", 2048, Bytes(9, 0xFE), 1, "rsa_encrypt_failed",
       "密码 RSA 加密失败：public exponent of 72 bits is not usable for encryption (it must be odd "
       "and at least 3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status status =
        check_login_key(RsaPublicKeyShape{c.modulus_bits, c.exponent}, c.password_bytes);
    if (!c.code) {
      EXPECT_TRUE(status.ok()) << status.error();
      continue;
    }
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(status.error().code(), *c.code);
    EXPECT_EQ(status.error().message(), c.message);
  }
}

// Leading zero bytes are skipped and the top byte counts from its highest set bit: {0, 0x01, 0xFF}
// gives 1 + 8 = 9 and {0x80, 0} gives 8 + 8 = 16. Without a set bit the result is 0.
TEST(RsaKeyRules, ModulusBitsCountFromTheFirstSetBit) {
  using Bytes = std::vector<std::uint8_t>;
  EXPECT_EQ(modulus_bits_of(Bytes{}), 0u);
  EXPECT_EQ(modulus_bits_of(Bytes{0, 0}), 0u);
  EXPECT_EQ(modulus_bits_of(Bytes{0, 0x01, 0xFF}), 9u);
  EXPECT_EQ(modulus_bits_of(Bytes{0x80, 0}), 16u);
  EXPECT_EQ(modulus_bits_of(Bytes(256, 0xFF)), 2048u);
}

// A key with e = 1 "encrypts" to the padded password itself, and the login would send it.
TEST(RsaKeyRules, KeysWithAnUnusableExponentEncryptNothing) {
  const std::string modulus = modulus_hex(rsa_test_key(2048));
  // The strings are hexadecimal, so 10000 is 65536 and 10001 below is 65537. The modulus stays the
  // same throughout, which leaves the exponent as the cause of a refusal.
  for (const char* exponent : {"0", "1", "2", "4", "10000"}) {
    SCOPED_TRACE(exponent);
    auto result = encrypt_password("secret", public_key_pem_from_parts("RSA", modulus, exponent));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code(), "rsa_encrypt_failed");
    EXPECT_NE(result.error().message().find("is not usable for encryption"), std::string::npos)
        << result.error().message();
  }
  for (const char* exponent : {"3", "10001"}) {
    SCOPED_TRACE(exponent);
    auto result = encrypt_password("secret", public_key_pem_from_parts("RSA", modulus, exponent));
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result->size(), 344u);
  }
}

TEST(RsaKeyRules, NeitherLoginNorEncryptPasswordUsesSuchAKey) {
  TestGateway gw;
  TempDir dir;
  fs::path key =
      dir.write("e1.pem", public_key_pem_from_parts("RSA", modulus_hex(rsa_test_key(2048)), "1"));
  TestHost host;
  // Both commands run with this environment, so they meet the same key and password.
  host.env = {{"MIBU_PARTNER_PUBLIC_KEY_FILE", path_to_utf8(key)},
              {"MIBU_PARTNER_PASSWORD", "secret"},
              {"MIBU_PARTNER_ACCOUNT", "13800000000"}};
  CliRun login = host.run({"--base-url", gw.base_url(), "--no-persist", "auth", "login"});
  EXPECT_EQ(login.exit_code, 2);
  EXPECT_NE(login.err.find("错误 [rsa_encrypt_failed]"), std::string::npos) << login.err;
  // The refusal has to come before any request goes out.
  EXPECT_EQ(gw.count(), 0u);

  CliRun encrypt = host.run({"crypto", "encrypt-password"});
  EXPECT_EQ(encrypt.exit_code, 2);
  // Standard output stays empty on failure, so a script that captures it cannot take an error text
  // for a ciphertext.
  EXPECT_EQ(encrypt.out, "");
}

}  // namespace
}  // namespace mibu::testing
