#include "auth/password_crypto.hpp"

#include <algorithm>
#include <istream>

#include "auth/rsa_key_rules.hpp"
#include "auth/rsa_public_key.hpp"
#include "build_config.hpp"
#include "core/base64.hpp"
#include "core/der.hpp"
#include "core/file_io.hpp"
#include "core/text.hpp"

namespace mibu {

namespace {

constexpr std::string_view kPublicKeyLabel = "PUBLIC KEY";

// Reads the first PEM block of the text. Explanatory lines before it are skipped; the block must
// be a "PUBLIC KEY" (SubjectPublicKeyInfo) block: a PKCS#1 "RSA PUBLIC KEY", a certificate or a
// private key is refused, also when a public key block follows it.
// The error says why the text holds no such block.
Result<std::vector<std::uint8_t>, std::string> read_pem_public_key(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kEnd = "-----END ";
  constexpr std::string_view kDashes = "-----";
  std::size_t begin = std::string_view::npos;
  for (std::size_t at = 0; at < text.size();) {
    if (text.substr(at).starts_with(kBegin)) {
      begin = at;
      break;
    }
    std::size_t line_end = text.find('\n', at);
    at = line_end == std::string_view::npos ? text.size() : line_end + 1;
  }
  if (begin == std::string_view::npos) {
    return std::string("no PEM block (-----BEGIN PUBLIC KEY-----) found");
  }
  std::string_view rest = text.substr(begin + kBegin.size());
  std::size_t label_end = rest.find(kDashes);
  std::size_t line_end = rest.find('\n');
  if (label_end == std::string_view::npos || label_end > line_end) {
    return std::string("malformed PEM header line");
  }
  std::string_view label = rest.substr(0, label_end);
  if (label != kPublicKeyLabel) {
    return "PEM block \"" + std::string(label) + "\" is not a \"" + std::string(kPublicKeyLabel) +
           "\" (SubjectPublicKeyInfo) block";
  }
  rest = rest.substr(line_end == std::string_view::npos ? rest.size() : line_end + 1);
  std::string end_line = std::string(kEnd) + std::string(label) + std::string(kDashes);
  std::size_t end = std::string_view::npos;
  for (std::size_t at = 0; at < rest.size();) {
    if (rest.substr(at).starts_with(kEnd)) {
      end = at;
      break;
    }
    std::size_t next = rest.find('\n', at);
    at = next == std::string_view::npos ? rest.size() : next + 1;
  }
  if (end == std::string_view::npos || !rest.substr(end).starts_with(end_line)) {
    return "PEM block without its line " + end_line;
  }
  auto der = base64_decode(rest.substr(0, end));
  if (!der) {
    return std::string("PEM block is not valid Base64");
  }
  return std::move(*der);
}

std::string dotted_oid(std::span<const std::uint8_t> oid) {
  if (oid.empty()) {
    return "(empty)";
  }
  std::string text = std::to_string(oid[0] / 40);
  text += '.';
  text += std::to_string(oid[0] % 40);
  std::uint64_t value = 0;
  for (std::size_t i = 1; i < oid.size(); ++i) {
    value = (value << 7) | (oid[i] & 0x7F);
    if ((oid[i] & 0x80) == 0) {
      text += '.';
      text += std::to_string(value);
      value = 0;
    }
  }
  return text;
}

std::string algorithm_name(const std::string& oid) {
  static const std::pair<const char*, const char*> kKnown[] = {
      {"1.2.840.113549.1.1.10", "RSA-PSS"},
      {"1.2.840.10045.2.1", "EC"},
      {"1.2.840.10040.4.1", "DSA"},
      {"1.3.101.112", "ED25519"},
      {"1.3.101.113", "ED448"},
      {"1.2.840.113549.1.3.1", "DH"},
  };
  for (const auto& [known, name] : kKnown) {
    if (oid == known) {
      std::string text = name;
      text += " (";
      text += oid;
      text += ')';
      return text;
    }
  }
  return oid;
}

// The outer structure of a SubjectPublicKeyInfo holding an rsaEncryption key: checked here so
// that every platform refuses the same texts with the same words.
std::optional<std::string> spki_fault(std::span<const std::uint8_t> der,
                                      std::span<const std::uint8_t>& key_bits) {
  constexpr std::uint8_t kRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
  auto spki = read_der(der);
  if (!spki || spki->tag != 0x30) {
    return "DER: not a SubjectPublicKeyInfo structure";
  }
  if (!spki->rest.empty()) {
    return "unexpected data after the SubjectPublicKeyInfo structure";
  }
  auto algorithm = read_der(spki->content);
  if (!algorithm || algorithm->tag != 0x30) {
    return "DER: SubjectPublicKeyInfo without an algorithm";
  }
  auto oid = read_der(algorithm->content);
  if (!oid || oid->tag != 0x06) {
    return "DER: SubjectPublicKeyInfo without an algorithm identifier";
  }
  if (!std::equal(oid->content.begin(), oid->content.end(), std::begin(kRsaEncryption),
                  std::end(kRsaEncryption))) {
    return "key algorithm " + algorithm_name(dotted_oid(oid->content)) + " is not rsaEncryption";
  }
  auto key = read_der(algorithm->rest);
  if (!key || key->tag != 0x03 || !key->rest.empty()) {
    return "DER: SubjectPublicKeyInfo without a public key bit string";
  }
  key_bits = key->content;
  return std::nullopt;
}

// The modulus size and public exponent written in the key's bit string (an RSAPublicKey:
// SEQUENCE { INTEGER n, INTEGER e }), when it holds exactly that with positive numbers; nothing
// otherwise, and the crypto library then reports what it makes of the key.
std::optional<RsaPublicKeyShape> written_shape(std::span<const std::uint8_t> key_bits) {
  if (key_bits.empty() || key_bits.front() != 0) {
    return std::nullopt;  // not a whole number of bytes
  }
  auto sequence = read_der(key_bits.subspan(1));
  if (!sequence || sequence->tag != 0x30 || !sequence->rest.empty()) {
    return std::nullopt;
  }
  auto modulus = read_der(sequence->content);
  if (!modulus || modulus->tag != 0x02) {
    return std::nullopt;
  }
  auto exponent = read_der(modulus->rest);
  if (!exponent || exponent->tag != 0x02 || !exponent->rest.empty()) {
    return std::nullopt;
  }
  for (const auto& number : {modulus->content, exponent->content}) {
    if (number.empty() || (number.front() & 0x80) != 0) {
      return std::nullopt;
    }
  }
  return RsaPublicKeyShape{modulus_bits_of(modulus->content), exponent->content};
}

}  // namespace

void RsaPublicKey::set_numbers(std::span<const std::uint8_t> modulus,
                               std::span<const std::uint8_t> exponent) {
  modulus_bits_ = modulus_bits_of(modulus);
  while (!exponent.empty() && exponent.front() == 0) {
    exponent = exponent.subspan(1);
  }
  exponent_.assign(exponent.begin(), exponent.end());
}

CliError public_key_parse_error(const std::string& detail) {
  return CliError::invalid("invalid_public_key", "解析 RSA 公钥失败：" + detail);
}

CliError rsa_encrypt_error(const std::string& detail) {
  return CliError::invalid("rsa_encrypt_failed", "密码 RSA 加密失败：" + detail);
}

std::string_view builtin_public_key_pem() {
  return build_config::kLoginPublicKeyPem;
}

Result<std::string> encrypt_password(std::string_view password, std::string_view public_key_pem) {
  if (password.empty()) {
    return CliError::invalid("empty_password", "登录密码不能为空");
  }
  std::string_view pem = trim(public_key_pem);
  if (pem.empty()) {
    return CliError::invalid("invalid_public_key", "RSA 公钥不能为空");
  }
  auto read = read_pem_public_key(pem);
  if (!read) {
    return public_key_parse_error(read.error());
  }
  std::span<const std::uint8_t> key_bits;
  if (auto fault = spki_fault(*read, key_bits)) {
    return public_key_parse_error(*fault);
  }
  // The rules are checked on the key as written, so that a key the platform's library would not
  // even take (CNG refuses an exponent of 0) is refused in the same words everywhere...
  if (std::optional<RsaPublicKeyShape> written = written_shape(key_bits)) {
    MIBU_TRY_STATUS(check_login_key(*written, password.size()));
  }
  MIBU_TRY(auto key, RsaPublicKey::import(*read));
  // ...and again on the key as the library read it, which is the key that encrypts.
  const RsaPublicKeyShape shape{key.modulus_bits(), key.exponent()};
  MIBU_TRY_STATUS(check_login_key(shape, password.size()));
  MIBU_TRY(auto ciphertext, key.encrypt_pkcs1(password));
  // Whoever holds the ciphertext can log in with it, like with the password itself.
  std::string text = base64_encode(ciphertext);
  wipe(ciphertext.data(), ciphertext.size());
  return text;
}

Result<SecretString> read_password_stdin(std::istream& in) {
  // A password is one line; a few KiB is far more than any, and bounds a stream without end.
  constexpr std::size_t kMaxPasswordInput = 4096;
  auto read = read_secret_stream(in, kMaxPasswordInput);
  if (!read) {
    return CliError::invalid("stdin_read_failed", "读取标准输入失败：" + read.error());
  }
  SecretString password = std::move(read).value();
  // Only the line end that a terminal or `echo` adds; every other character is the password.
  std::string_view text = password.view();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  password.truncate(text.size());
  if (password.empty()) {
    return CliError::invalid("empty_password", "标准输入中未读取到密码");
  }
  return password;
}

}  // namespace mibu
