/*
 * Runs encrypt_password with RSA test keys of several sizes and read_password_stdin with in-memory
 * streams. Accepted keys go through a parameterised suite that encrypts, checks the Base64 form
 * and, where can_decrypt permits, decrypts again with the same key. Refused keys come from a table
 * of small functions that build PEM texts, and one test compares the resulting error codes and
 * messages. Message texts are compared literally, so a change of wording in the program has to be
 * made here too.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>

#include "auth/password_crypto.hpp"
#include "support/rsa_test_keys.hpp"

namespace mibu::testing {
namespace {

// Checks the form only and decodes nothing: whole groups of four, alphabet characters, then at
// most two '=' at the end. An '=' further in fails as a character outside the alphabet, as in
// "ab=c", where the padding count is 0.
bool is_base64_text(const std::string& text) {
  if (text.empty() || text.size() % 4 != 0) {
    return false;
  }
  // For text made of '=' alone, find_last_not_of returns npos and the unsigned arithmetic wraps to
  // the full size: "====" gives a padding of 4, the loop runs zero times and the last line refuses
  // it.
  std::size_t padding = text.size() - text.find_last_not_of('=') - 1;
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    char c = text[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/';
    if (!ok) {
      return false;
    }
  }
  return padding <= 2;
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) {
    out += piece;
  }
  return out;
}

// ---- Keys that are used: the ciphertext decrypts to the password's bytes ---------------------

struct UsableKey {
  int bits;
  // The modulus size rounded up to whole bytes, so 2041 bits give 256. The password limit and the
  // ciphertext length are both derived from it.
  std::size_t modulus_bytes;
  // GoogleTest finds this by argument-dependent lookup and uses it to print the parameter in place
  // of a dump of its raw bytes.
  friend void PrintTo(const UsableKey& key, std::ostream* os) { *os << key.bits << "-bit key"; }
};

class EncryptWithUsableKey : public ::testing::TestWithParam<UsableKey> {};

TEST_P(EncryptWithUsableKey, CiphertextDecryptsToThePasswordBytes) {
  const UsableKey& param = GetParam();
  RsaTestKey* key = rsa_test_key(param.bits);
  std::string pem = public_key_pem(key);
  // PKCS#1 v1.5 encryption padding takes at least 11 bytes of the block, which leaves 256 - 11 =
  // 245 or 512 - 11 = 501 for the password.
  const std::size_t max = param.modulus_bytes - 11;
  // Base64 turns each started group of three bytes into four characters: 256 bytes make 86 groups
  // and 344 characters, 512 bytes make 171 groups and 684.
  const std::size_t base64_length = 4 * ((param.modulus_bytes + 2) / 3);

  for (const std::string& password :
       {std::string("secret"), std::string(" "), std::string("密码 with spaces\tand\nbreaks🔑"),
        std::string(max, 'x')}) {
    auto ciphertext = encrypt_password(password, pem);
    ASSERT_TRUE(ciphertext) << ciphertext.error();
    EXPECT_EQ(ciphertext->size(), base64_length);
    EXPECT_TRUE(is_base64_text(*ciphertext)) << *ciphertext;
    if (can_decrypt(key)) {
      EXPECT_EQ(decrypt_base64(key, *ciphertext), password);
    }
  }

  // Random padding: the same password never gives the same ciphertext twice.
  auto first = encrypt_password("secret", pem);
  auto second = encrypt_password("secret", pem);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);

  // 'x' is a single byte, so this is exactly one byte past the longest password accepted in the
  // loop above: 246 for a 256-byte modulus.
  auto too_long = encrypt_password(std::string(max + 1, 'x'), pem);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().code(), "password_too_long");
  EXPECT_EQ(too_long.error().message(),
            "密码字节长度超过 RSA PKCS#1 v1.5 上限（最大 " + std::to_string(max) + " 字节）");
}

// A 2041-bit modulus still takes 256 whole bytes, which is what the size rule counts.
INSTANTIATE_TEST_SUITE_P(Keys, EncryptWithUsableKey,
                         ::testing::Values(UsableKey{2048, 256}, UsableKey{4096, 512},
                                           UsableKey{2041, 256}),
                         [](const auto& info) { return "Rsa" + std::to_string(info.param.bits); });

// Decrypting with the matching key shows that the block between the extra lines was the one used.
TEST(EncryptPassword, ToleratesExplanatoryTextAroundTheKeyBlock) {
  RsaTestKey* key = rsa_test_key(2048);
  std::string pem = "Login public key of the mall\nissued 2024\n" + public_key_pem(key) +
                    "\nkeep this file next to the job\n";
  auto ciphertext = encrypt_password("secret", pem);
  ASSERT_TRUE(ciphertext) << ciphertext.error();
  EXPECT_EQ(decrypt_base64(key, *ciphertext), "secret");
}

TEST(EncryptPassword, BuiltInKeyIsA2048BitKeyWithA245ByteLimit) {
  std::string_view pem = builtin_public_key_pem();
  EXPECT_EQ(pem.size(), 451u);

  struct Case {
    std::string password;
    bool accepted;
  };
  const Case cases[] = {
      {std::string(245, 'a'), true},
      {std::string(246, 'a'), false},
      {repeat("密", 81), true},   // 243 bytes
      {repeat("密", 82), false},  // 246 bytes: counted in UTF-8, not in characters
  };
  for (const Case& c : cases) {
    auto ciphertext = encrypt_password(c.password, pem);
    // EXPECT lets the loop go on after a mismatch, so the branch below has to follow the actual
    // outcome and not c.accepted; otherwise a failed result could be dereferenced.
    EXPECT_EQ(ciphertext.ok(), c.accepted) << c.password.size() << " bytes";
    if (ciphertext) {
      EXPECT_EQ(ciphertext->size(), 344u);
      EXPECT_TRUE(is_base64_text(*ciphertext));
    } else {
      EXPECT_EQ(ciphertext.error().message(),
                "密码字节长度超过 RSA PKCS#1 v1.5 上限（最大 245 字节）");
    }
  }
}

// ---- Keys that are refused -------------------------------------------------------------------

struct RefusedKey {
  const char* name;
  // A function and not a string, so building the table makes no keys; each PEM text is produced
  // when its case runs, under that case's trace.
  std::function<std::string()> pem;
  const char* code;
  // The whole message, or (when prefix_only) its fixed beginning before the reader's or library's
  // description.
  std::string message;
  bool prefix_only = false;
  // Searched for in the whole message, fixed beginning included, so it should be text that the
  // beginning lacks: "RSA" alone already occurs in kParseFailed and would match without any
  // description.
  const char* detail_contains = "";
};

constexpr char kParseFailed[] = "解析 RSA 公钥失败：";

// Fields are filled by position, and the last two are left out where the whole message is known.
// The parse failures share one prefix and differ in the detail that tells what was wrong.
std::vector<RefusedKey> refused_keys() {
  return {
      {"Rsa1024", [] { return public_key_pem(rsa_test_key(1024)); }, "weak_public_key",
       "RSA 公钥长度不足 2048 位（实际 1024 位），拒绝加密"},
      {"Rsa2040", [] { return public_key_pem(rsa_test_key(2040)); }, "weak_public_key",
       "RSA 公钥长度不足 2048 位（实际 2040 位），拒绝加密"},
      {"Pkcs1RsaPublicKeyBlock", [] { return pkcs1_public_key_pem(rsa_test_key(2048)); },
       "invalid_public_key", kParseFailed, true, "RSA PUBLIC KEY"},
      {"PrivateKey", [] { return private_key_pem(rsa_test_key(2048)); }, "invalid_public_key",
       kParseFailed, true, "PRIVATE KEY"},
      {"Certificate", [] { return self_signed_certificate_pem(rsa_test_key(2048)); },
       "invalid_public_key", kParseFailed, true, "CERTIFICATE"},
      // Only the first block counts; a public key further down does not make it acceptable.
      {"PrivateKeyBeforePublicKey",
       [] { return private_key_pem(rsa_test_key(2048)) + public_key_pem(rsa_test_key(2048)); },
       "invalid_public_key", kParseFailed, true, "PRIVATE KEY"},
      {"RsaPssKey",
       [] {
         // The modulus is long enough and the exponent is 65537, hexadecimal 010001, which leaves
         // the algorithm name as the reason to refuse.
         return public_key_pem_from_parts("RSA-PSS", modulus_hex(rsa_test_key(2048)), "010001");
       },
       "invalid_public_key", kParseFailed, true, "RSA-PSS"},
      {"NoPemBlock", [] { return std::string("this is not a key"); }, "invalid_public_key",
       kParseFailed, true, "PEM"},
      {"BadDer",
       [] { return std::string("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"); },
       "invalid_public_key", kParseFailed, true, "DER"},
      {"BadBase64",
       [] { return std::string("-----BEGIN PUBLIC KEY-----\nMI*B\n-----END PUBLIC KEY-----\n"); },
       "invalid_public_key", kParseFailed, true, "Base64"},
      {"NoEndLine", [] { return std::string("-----BEGIN PUBLIC KEY-----\nMIIB\n"); },
       "invalid_public_key", kParseFailed, true, "-----END PUBLIC KEY-----"},
      {"DataAfterTheKey",
       [] {
         std::string pem = public_key_pem(rsa_test_key(2048));
         // One more DER element inside the Base64 body, after the SubjectPublicKeyInfo.
         std::size_t end = pem.find("-----END");
         return pem.substr(0, end) + "BQA=\n" + pem.substr(end);
       },
       "invalid_public_key", kParseFailed, true, "unexpected data"},
      {"OnlyWhiteSpace", [] { return std::string(" \r\n\t \n"); }, "invalid_public_key",
       "RSA 公钥不能为空"},
      {"Empty", [] { return std::string(); }, "invalid_public_key", "RSA 公钥不能为空"},
  };
}

TEST(EncryptPassword, RefusesUnsuitableKeys) {
  for (const RefusedKey& c : refused_keys()) {
    SCOPED_TRACE(c.name);
    auto result = encrypt_password("secret", c.pem());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Invalid);
    EXPECT_EQ(result.error().code(), c.code);
    const std::string& message = result.error().message();
    if (c.prefix_only) {
      // rfind with position 0 can match at the start only, which makes it a starts-with test.
      EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
      EXPECT_GT(message.size(), c.message.size()) << "no description: " << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
    EXPECT_NE(message.find(c.detail_contains), std::string::npos) << message;
  }
  // A refusal leaves nothing behind that would spoil the next, valid call.
  EXPECT_TRUE(encrypt_password("secret", public_key_pem(rsa_test_key(2048))));
}

// Each input has two faults at once, and the message shows which check came first. Together the
// cases fix the order: the empty password, then the faults of the key, then the password length. A
// key of blanks counts as empty.
TEST(EncryptPassword, ChecksRunInTheirOrder) {
  std::string weak = public_key_pem(rsa_test_key(1024));
  std::string too_long(300, 'x');
  struct Case {
    const char* name;
    std::string password;
    std::string pem;
    const char* message;
  };
  const Case cases[] = {
      {"empty password before empty key", "", "", "登录密码不能为空"},
      {"empty password before weak key", "", weak, "登录密码不能为空"},
      {"empty key before long password", too_long, "  ", "RSA 公钥不能为空"},
      {"weak key before long password", too_long, weak,
       "RSA 公钥长度不足 2048 位（实际 1024 位），拒绝加密"},
  };
  for (const Case& c : cases) {
    auto result = encrypt_password(c.password, c.pem);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message(), c.message) << c.name;
  }
}

TEST(EncryptPassword, ReportsTheRsaOperationRefusingTheKey) {
  // A 4096-bit modulus with a public exponent above 64 bits decodes fine, but neither OpenSSL
  // nor CNG will use it.
  std::mt19937_64 rng(42);
  // The leading C has its top bit set, so 1 + 1022 + 1 = 1024 digits give exactly 4096 bits, and
  // the final F makes the number odd. The fixed seed yields the same modulus on every run.
  std::string modulus = "C";
  for (int i = 1; i < 1023; ++i) {
    modulus += "0123456789ABCDEF"[rng() % 16];
  }
  modulus += "F";
  // The exponent has 17 hexadecimal digits: 2 bits for the leading 2 plus 64 make 66. It is odd
  // and above 3, so the exponent rule lets it through and the RSA operation itself has to fail.
  std::string pem = public_key_pem_from_parts("RSA", modulus, "20000000000000001");
  auto result = encrypt_password("secret", pem);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code(), "rsa_encrypt_failed");
  const std::string prefix = "密码 RSA 加密失败：";
  EXPECT_EQ(result.error().message().rfind(prefix, 0), 0u) << result.error().message();
  EXPECT_GT(result.error().message().size(), prefix.size()) << "the library's description follows";
}

// ---- Password from standard input ------------------------------------------------------------

TEST(ReadPasswordStdin, StripsOnlyTrailingLineEnds) {
  struct Case {
    std::string input;
    std::string password;  // empty: an error is expected
    const char* code = "";
    const char* message = "";
  };
  // Stripping works from the end and stops at the first character that is neither CR nor LF, so
  // the tab, the inner line end and the leading CRLF survive. Input of line ends alone counts as
  // no password. The byte 0xFF occurs nowhere in valid UTF-8 and gives the read error.
  const Case cases[] = {
      {"secret", "secret"},
      {"secret\r\n", "secret"},
      {"secret\n\n\n", "secret"},
      {"secret\r\n\r\n\n\r", "secret"},
      {"  pa ss \t\n", "  pa ss \t"},
      {"line1\nline2\r\n", "line1\nline2"},
      {"\r\nsecret", "\r\nsecret"},
      {"密码\n", "密码"},
      {"", "", "empty_password", "标准输入中未读取到密码"},
      {"\r\n\n", "", "empty_password", "标准输入中未读取到密码"},
      {"pass\xFF\n", "", "stdin_read_failed",
       "读取标准输入失败：stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    auto result = read_password_stdin(in);
    if (c.password.empty()) {
      ASSERT_FALSE(result) << c.input;
      EXPECT_EQ(result.error().kind(), ErrorKind::Invalid);
      EXPECT_EQ(result.error().code(), c.code);
      EXPECT_EQ(result.error().message(), c.message);
    } else {
      ASSERT_TRUE(result) << c.input << ": " << result.error();
      EXPECT_EQ(*result, c.password);
    }
  }
}

}  // namespace
}  // namespace mibu::testing
