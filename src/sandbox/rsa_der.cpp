#include "sandbox/rsa_der.hpp"

#include <algorithm>
#include <optional>
#include <span>

#include "core/base64.hpp"
#include "core/der.hpp"

namespace mibu::sandbox {

namespace {

using Bytes = RsaNumbers::Bytes;

constexpr std::uint8_t kInteger = 0x02;
constexpr std::uint8_t kBitString = 0x03;
constexpr std::uint8_t kOctetString = 0x04;
constexpr std::uint8_t kNull = 0x05;
constexpr std::uint8_t kObjectId = 0x06;
constexpr std::uint8_t kSequence = 0x30;
// rsaEncryption, 1.2.840.113549.1.1.1.
constexpr std::uint8_t kRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};

// Reads DER elements one after another from a span.
class DerReader {
 public:
  explicit DerReader(std::span<const std::uint8_t> data) : data_(data) {}

  bool done() const { return data_.empty(); }

  // The contents of the next element, which must have `tag`.
  std::optional<std::span<const std::uint8_t>> next(std::uint8_t tag) {
    std::optional<DerElement> element = read_der(data_);
    if (!element || element->tag != tag) {
      return std::nullopt;
    }
    data_ = element->rest;
    return element->content;
  }

  // A non-negative INTEGER without its leading zero bytes.
  std::optional<Bytes> unsigned_integer() {
    auto contents = next(kInteger);
    if (!contents || contents->empty() || ((*contents)[0] & 0x80) != 0) {
      return std::nullopt;
    }
    auto first = std::find_if(contents->begin(), contents->end(), [](auto b) { return b != 0; });
    return Bytes(first, contents->end());
  }

 private:
  std::span<const std::uint8_t> data_;
};

void append_element(Bytes& out, std::uint8_t tag, const Bytes& contents) {
  Bytes element = der_element(tag, contents);
  out.insert(out.end(), element.begin(), element.end());
}

void append_integer(Bytes& out, const Bytes& magnitude) {
  Bytes contents;
  if (magnitude.empty() || (magnitude[0] & 0x80) != 0) {
    contents.push_back(0);
  }
  contents.insert(contents.end(), magnitude.begin(), magnitude.end());
  append_element(out, kInteger, contents);
}

Bytes algorithm_identifier() {
  Bytes contents;
  append_element(contents, kObjectId, Bytes(std::begin(kRsaEncryption), std::end(kRsaEncryption)));
  append_element(contents, kNull, {});
  Bytes out;
  append_element(out, kSequence, contents);
  return out;
}

std::string pem(std::string_view label, const Bytes& der) {
  std::string text = base64_encode(der);
  std::string out = "-----BEGIN " + std::string(label) + "-----\n";
  for (std::size_t at = 0; at < text.size(); at += 64) {
    out += text.substr(at, 64) + "\n";
  }
  return out + "-----END " + std::string(label) + "-----\n";
}

// The DER inside the first PEM block with `label`; absent when there is none.
std::optional<Bytes> pem_block(std::string_view text, std::string_view label) {
  std::string begin = "-----BEGIN " + std::string(label) + "-----";
  std::string end = "-----END " + std::string(label) + "-----";
  std::size_t start = text.find(begin);
  if (start == std::string_view::npos) {
    return std::nullopt;
  }
  start += begin.size();
  std::size_t stop = text.find(end, start);
  if (stop == std::string_view::npos) {
    return std::nullopt;
  }
  return base64_decode(text.substr(start, stop - start));
}

// RSAPrivateKey (PKCS#1): version 0 and the eight numbers.
std::optional<RsaNumbers> read_rsa_private_key(std::span<const std::uint8_t> der) {
  DerReader outer(der);
  auto body = outer.next(kSequence);
  if (!body || !outer.done()) {
    return std::nullopt;
  }
  DerReader reader(*body);
  auto version = reader.unsigned_integer();
  if (!version || !version->empty()) {
    return std::nullopt;
  }
  RsaNumbers key;
  for (Bytes* number : {&key.modulus, &key.public_exponent, &key.private_exponent, &key.prime1,
                        &key.prime2, &key.exponent1, &key.exponent2, &key.coefficient}) {
    auto value = reader.unsigned_integer();
    if (!value || value->empty()) {
      return std::nullopt;
    }
    *number = std::move(*value);
  }
  return key;
}

Bytes rsa_private_key_der(const RsaNumbers& key) {
  Bytes contents;
  append_integer(contents, {});
  for (const Bytes* number :
       {&key.modulus, &key.public_exponent, &key.private_exponent, &key.prime1, &key.prime2,
        &key.exponent1, &key.exponent2, &key.coefficient}) {
    append_integer(contents, *number);
  }
  Bytes out;
  append_element(out, kSequence, contents);
  return out;
}

}  // namespace

Result<PemPrivateKey, KeyFailure> parse_private_key_pem(std::string_view text) {
  if (auto der = pem_block(text, "RSA PRIVATE KEY")) {
    auto numbers = read_rsa_private_key(*der);
    if (!numbers) {
      return KeyFailure{"malformed RSA private key"};
    }
    return PemPrivateKey{true, std::move(*numbers)};
  }
  auto der = pem_block(text, "PRIVATE KEY");
  if (!der) {
    return KeyFailure{"no PEM private key found"};
  }
  // PrivateKeyInfo: version 0, the algorithm, the key as an OCTET STRING.
  DerReader outer(*der);
  auto body = outer.next(kSequence);
  std::optional<Bytes> version;
  std::optional<std::span<const std::uint8_t>> algorithm;
  std::optional<std::span<const std::uint8_t>> oid;
  std::optional<std::span<const std::uint8_t>> inner;
  if (body && outer.done()) {
    DerReader reader(*body);
    version = reader.unsigned_integer();
    algorithm = reader.next(kSequence);
    if (algorithm) {
      oid = DerReader(*algorithm).next(kObjectId);
    }
    inner = reader.next(kOctetString);
  }
  if (!version || !version->empty() || !oid || !inner) {
    return KeyFailure{"malformed PKCS#8 private key"};
  }
  if (!std::equal(oid->begin(), oid->end(), std::begin(kRsaEncryption), std::end(kRsaEncryption))) {
    return PemPrivateKey{};
  }
  auto numbers = read_rsa_private_key(*inner);
  if (!numbers) {
    return KeyFailure{"malformed RSA private key"};
  }
  return PemPrivateKey{true, std::move(*numbers)};
}

std::string encode_public_key_pem(const RsaNumbers& key) {
  Bytes numbers;
  append_integer(numbers, key.modulus);
  append_integer(numbers, key.public_exponent);
  Bytes rsa_public_key;
  append_element(rsa_public_key, kSequence, numbers);
  Bytes bits{0};  // no unused bits
  bits.insert(bits.end(), rsa_public_key.begin(), rsa_public_key.end());
  Bytes contents = algorithm_identifier();
  append_element(contents, kBitString, bits);
  Bytes out;
  append_element(out, kSequence, contents);
  return pem("PUBLIC KEY", out);
}

std::string encode_private_key_pem(const RsaNumbers& key) {
  Bytes contents;
  append_integer(contents, {});
  Bytes algorithm = algorithm_identifier();
  contents.insert(contents.end(), algorithm.begin(), algorithm.end());
  append_element(contents, kOctetString, rsa_private_key_der(key));
  Bytes out;
  append_element(out, kSequence, contents);
  return pem("PRIVATE KEY", out);
}

}  // namespace mibu::sandbox
