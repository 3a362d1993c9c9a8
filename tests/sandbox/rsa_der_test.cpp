// The PEM and DER forms of the login key that the Windows sandbox writes and reads itself (CNG
// reads and writes no PEM), checked here against OpenSSL's own, which the Linux sandbox uses.

// The sandbox's tests run on Linux.
#ifdef MIBU_SANDBOX_BINARY_PATH

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>

#include "sandbox/rsa_der.hpp"
#include "sandbox/rsa_key.hpp"
#include "support/rsa_test_keys.hpp"

namespace mibu::sandbox::testing {
namespace {

using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Key openssl_key(std::string_view pem) {
  Bio in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  return Key(PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// The key in OpenSSL's traditional form ("RSA PRIVATE KEY"), or an EC key as PKCS#8.
std::string traditional_pem(EVP_PKEY* key) {
  Bio out(BIO_new(BIO_s_mem()), BIO_free);
  std::unique_ptr<OSSL_ENCODER_CTX, decltype(&OSSL_ENCODER_CTX_free)> ctx(
      OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_KEYPAIR, "PEM", "type-specific", nullptr),
      OSSL_ENCODER_CTX_free);
  EXPECT_EQ(OSSL_ENCODER_to_bio(ctx.get(), out.get()), 1);
  return bio_text(out.get());
}

std::string ec_key_pem() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
  Bio out(BIO_new(BIO_s_mem()), BIO_free);
  EXPECT_EQ(PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr),
            1);
  return bio_text(out.get());
}

// Every size of the fixed keys (2040 and 2041 bits: a modulus whose top byte is not full), in
// both forms: read into the same numbers, written back as OpenSSL writes them.
TEST(SandboxRsaDer, KeysReadAndWrittenAsOpenSslDoes) {
  for (const char* name :
       {"rsa-1024", "rsa-2040", "rsa-2041", "rsa-2048", "rsa-4096", "sandbox-login"}) {
    SCOPED_TRACE(name);
    const std::string pkcs8(mibu::testing::fixed_test_key_pem(name));
    Key key = openssl_key(pkcs8);
    ASSERT_NE(key, nullptr);
    auto ours = parse_private_key_pem(pkcs8);
    ASSERT_TRUE(ours.ok()) << ours.error().reason;
    ASSERT_TRUE(ours->rsa);
    EXPECT_EQ(static_cast<int>(ours->numbers.modulus.size()), EVP_PKEY_get_size(key.get()));

    auto traditional = parse_private_key_pem(traditional_pem(key.get()));
    ASSERT_TRUE(traditional.ok()) << traditional.error().reason;
    ASSERT_TRUE(traditional->rsa);
    EXPECT_EQ(encode_private_key_pem(traditional->numbers), encode_private_key_pem(ours->numbers));

    auto openssl = read_private_key_pem(pkcs8);
    ASSERT_TRUE(openssl.ok());
    EXPECT_EQ(encode_private_key_pem(ours->numbers), *(*openssl)->private_key_pem());
    EXPECT_EQ(encode_public_key_pem(ours->numbers), *(*openssl)->public_key_pem());
  }
}

TEST(SandboxRsaDer, OtherTextsAreRefusedAndOtherKeysTold) {
  const std::string pkcs8(mibu::testing::fixed_test_key_pem("rsa-2048"));
  // The first ten lines of the body: Base64 of a DER element that is cut short.
  std::size_t line_end = 0;
  for (int line = 0; line <= 10; ++line) {
    line_end = pkcs8.find('\n', line_end) + 1;
  }
  const std::string body_cut = pkcs8.substr(0, line_end) + "-----END PRIVATE KEY-----\n";
  std::string bad_character = pkcs8;
  bad_character[40] = '#';
  struct Case {
    const char* what;
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {"empty", "", "no PEM private key found"},
      {"a public key", std::string(*(*read_private_key_pem(pkcs8))->public_key_pem()),
       "no PEM private key found"},
      {"no end line", pkcs8.substr(0, pkcs8.find("-----END")), "no PEM private key found"},
      {"cut short", body_cut, "malformed PKCS#8 private key"},
      {"not Base64", bad_character, "no PEM private key found"},
      {"not DER", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
       "malformed PKCS#8 private key"},
      {"traditional, not DER",
       "-----BEGIN RSA PRIVATE KEY-----\nMAA=\n-----END RSA PRIVATE KEY-----\n",
       "malformed RSA private key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto parsed = parse_private_key_pem(c.text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().reason, c.reason);
  }
  // An EC key is read and told apart, so that the sandbox can say it is not RSA.
  auto ec = parse_private_key_pem(ec_key_pem());
  ASSERT_TRUE(ec.ok()) << ec.error().reason;
  EXPECT_FALSE(ec->rsa);
}

}  // namespace
}  // namespace mibu::sandbox::testing

#endif  // MIBU_SANDBOX_BINARY_PATH
