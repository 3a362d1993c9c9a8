// windows.h before bcrypt.h: the CNG header relies on its types.
#include <windows.h>

#include <bcrypt.h>

#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/der.hpp"
#include "support/rsa_test_keys.hpp"

namespace mibu::testing {

namespace {

using Bytes = std::vector<std::uint8_t>;

void check(NTSTATUS status, const char* what) {
  // BCRYPT_SUCCESS accepts every non-negative NTSTATUS, so informational codes pass too.
  if (!BCRYPT_SUCCESS(status)) {
    throw std::runtime_error(std::string("CNG failed: ") + what);
  }
}

// ---- DER, as far as keys and a certificate need it -------------------------------------------

Bytes der(std::uint8_t tag, const Bytes& content) {
  return der_element(tag, content);
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

// The parts must already be encoded elements; they are joined in the order given and wrapped under
// one SEQUENCE tag.
Bytes sequence(std::initializer_list<Bytes> parts) {
  return der(0x30, concat(parts));
}

// Encodes an unsigned number as a DER INTEGER, which is signed and must be as short as possible.
// Surplus leading zeros go first, then one zero byte comes back if the top bit would make the
// number negative: 00 80 is cut to 80, then becomes 00 80 again and is written as 02 02 00 80.
// Empty input is encoded as zero, 02 01 00.
Bytes integer(Bytes big_endian) {
  while (big_endian.size() > 1 && big_endian.front() == 0) {
    big_endian.erase(big_endian.begin());
  }
  if (big_endian.empty() || (big_endian.front() & 0x80)) {
    big_endian.insert(big_endian.begin(), 0);
  }
  return der(0x02, big_endian);
}

Bytes bit_string(const Bytes& content) {
  // A BIT STRING's content starts with the number of unused bits in its last byte, which is 0 here
  // because whole bytes are stored.
  Bytes with_unused{0};
  with_unused.insert(with_unused.end(), content.begin(), content.end());
  return der(0x03, with_unused);
}

// These constants hold only the content of an object identifier; der(0x06, ...) adds tag and
// length where they are used.
const Bytes kRsaEncryption{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const Bytes kRsaPss{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A};
const Bytes kSha256WithRsa{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
const Bytes kCommonName{0x55, 0x04, 0x03};

// Builds a SubjectPublicKeyInfo: the algorithm identifier, then the modulus and exponent as a
// SEQUENCE inside a BIT STRING. Plain RSA carries an explicit NULL as its parameters, while the
// RSA-PSS caller leaves the parameters out.
Bytes spki(const Bytes& algorithm_oid, bool with_null, const Bytes& n, const Bytes& e) {
  Bytes algorithm = with_null ? sequence({der(0x06, algorithm_oid), der(0x05, {})})
                              : sequence({der(0x06, algorithm_oid)});
  return sequence({algorithm, bit_string(sequence({integer(n), integer(e)}))});
}

std::string pem(const char* label, const Bytes& der_bytes) {
  std::string body = base64_encode(der_bytes);
  std::string out = std::string("-----BEGIN ") + label + "-----\n";
  // PEM bodies are broken after 64 characters: 100 characters of Base64 make one line of 64 and
  // one of 36.
  for (std::size_t i = 0; i < body.size(); i += 64) {
    out += body.substr(i, 64);
    out += '\n';
  }
  out += std::string("-----END ") + label + "-----\n";
  return out;
}

Bytes from_hex(std::string_view hex) {
  std::string digits(hex);
  // An odd digit count gets a leading zero so that pairs line up from the right: "10001" becomes
  // 01 00 01.
  if (digits.size() % 2 != 0) {
    digits.insert(digits.begin(), '0');
  }
  Bytes out;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return out;
}

}  // namespace

// The key's parts as big-endian numbers without leading zero bytes, and the CNG key for
// decrypting (absent for a key whose size is not a multiple of 64 bits, which CNG does not take
// and which then serves as a public key only).
struct RsaTestKey {
  BCRYPT_KEY_HANDLE handle = nullptr;
  // The members follow the order of the numbers in a PKCS#1 RSAPrivateKey: modulus, public and
  // private exponent, the two primes, then the three values for the Chinese remainder shortcut.
  Bytes n, e, d, p, q, dp, dq, qinv;
};

namespace {

// Reads DER elements one after another from a byte range.
class DerReader {
 public:
  // The reader only points into the caller's bytes, so these must outlive it and every reader
  // taken from it.
  DerReader(const std::uint8_t* at, const std::uint8_t* end) : at_(at), end_(end) {}

  // The content of the next element, which must carry the tag.
  DerReader take(std::uint8_t tag) {
    // Two bytes are the least an element can have, its tag and first length byte, so both may be
    // read after this check.
    if (end_ - at_ < 2 || *at_ != tag) {
      throw std::runtime_error("test key: unexpected DER element");
    }
    ++at_;
    std::size_t length = *at_++;
    // With the top bit set, the low seven bits say how many length bytes follow, highest first: 82
    // 01 0A means two bytes and a length of 266.
    if (length & 0x80) {
      std::size_t count = length & 0x7F;
      length = 0;
      for (; count > 0; --count) {
        if (at_ == end_) {
          throw std::runtime_error("test key: truncated DER length");
        }
        length = (length << 8) | *at_++;
      }
    }
    // The length is compared with what remains before any pointer is formed from it, so a content
    // range cannot reach past its parent's end.
    if (static_cast<std::size_t>(end_ - at_) < length) {
      throw std::runtime_error("test key: truncated DER element");
    }
    DerReader content(at_, at_ + length);
    // This reader steps over the whole element, so the next take sees its sibling, while the
    // returned reader descends into the content.
    at_ += length;
    return content;
  }

  Bytes unsigned_integer() {
    DerReader content = take(0x02);
    // Drops the zero byte that DER puts before a number whose top bit is set; integer() adds it
    // again when writing. The last byte is kept, so zero stays one byte.
    while (content.end_ - content.at_ > 1 && *content.at_ == 0) {
      ++content.at_;
    }
    return Bytes(content.at_, content.end_);
  }

 private:
  const std::uint8_t* at_;
  const std::uint8_t* end_;
};

// The DER bytes inside a PEM text.
Bytes pem_body(std::string_view pem) {
  std::string base64;
  // The first match is the end of the BEGIN line, and the 6 added below skips the five dashes and
  // the newline.
  std::size_t begin = pem.find("-----\n");
  std::size_t end = pem.find("-----END");
  if (begin == std::string_view::npos || end == std::string_view::npos) {
    throw std::runtime_error("test key: not a PEM text");
  }
  for (char c : pem.substr(begin + 6, end - begin - 6)) {
    if (c != '\n' && c != '\r') {
      base64 += c;
    }
  }
  auto der_bytes = base64_decode(base64);
  if (!der_bytes) {
    throw std::runtime_error("test key: PEM body is not Base64");
  }
  return *der_bytes;
}

// A big-endian number left-padded with zero bytes to `size` bytes.
Bytes padded(const Bytes& number, std::size_t size) {
  // A number that does not fit is refused instead of cut, since losing its high bytes would give a
  // different key.
  if (number.size() > size) {
    throw std::runtime_error("test key: number too long");
  }
  Bytes out(size - number.size(), 0);
  out.insert(out.end(), number.begin(), number.end());
  return out;
}

}  // namespace

// Returns a pointer into a static map that owns the key, so callers must not free it. Map nodes
// stay in place, so earlier pointers remain valid when other sizes are added. A key is stored only
// once it is complete: after an exception the next call starts afresh.
RsaTestKey* rsa_test_key(int bits) {
  static std::mutex mutex;
  static std::map<int, RsaTestKey> keys;
  // Held through loading as well, so two threads asking for the same size cannot both import it.
  std::lock_guard<std::mutex> lock(mutex);
  auto found = keys.find(bits);
  if (found != keys.end()) {
    return &found->second;
  }
  std::string_view text = fixed_test_key_pem("rsa-" + std::to_string(bits));
  if (text.empty()) {
    throw std::runtime_error("no fixed test key of " + std::to_string(bits) +
                             " bits in tests/data/keys");
  }
  // PKCS#8: SEQUENCE { version, algorithm, OCTET STRING { RSAPrivateKey } }.
  Bytes der_bytes = pem_body(text);
  DerReader outer = DerReader(der_bytes.data(), der_bytes.data() + der_bytes.size()).take(0x30);
  // The version and algorithm elements are read only to step over them; the order of the calls has
  // to match the layout above.
  outer.take(0x02);
  outer.take(0x30);
  DerReader rsa = outer.take(0x04).take(0x30);
  // RSAPrivateKey starts with a version of its own, and the eight numbers after it carry no names,
  // so only the reading order tells them apart.
  rsa.take(0x02);
  RsaTestKey key;
  key.n = rsa.unsigned_integer();
  key.e = rsa.unsigned_integer();
  key.d = rsa.unsigned_integer();
  key.p = rsa.unsigned_integer();
  key.q = rsa.unsigned_integer();
  key.dp = rsa.unsigned_integer();
  key.dq = rsa.unsigned_integer();
  key.qinv = rsa.unsigned_integer();
  // For a size such as 1025, with remainder 1, the import is skipped and the handle stays null,
  // which can_decrypt and decrypt_base64 test for.
  if (bits % 64 == 0) {
    const std::size_t modulus = key.n.size();
    // Each prime takes half the modulus bytes: 2048 bits make 256 bytes, and 128 for each prime.
    const std::size_t prime = modulus / 2;
    BCRYPT_RSAKEY_BLOB header{};
    header.Magic = BCRYPT_RSAFULLPRIVATE_MAGIC;
    header.BitLength = static_cast<ULONG>(bits);
    header.cbPublicExp = static_cast<ULONG>(key.e.size());
    header.cbModulus = static_cast<ULONG>(modulus);
    header.cbPrime1 = static_cast<ULONG>(prime);
    header.cbPrime2 = static_cast<ULONG>(prime);
    Bytes blob(sizeof header);
    std::memcpy(blob.data(), &header, sizeof header);
    // The blob has no separators: CNG finds each number by this fixed order and the header's
    // lengths. Numbers that lost leading zeros in parsing are therefore padded back to full width,
    // so a 127-byte dp gets one zero byte for a 1024-bit prime. The exponent needs none, as the
    // header states its actual length.
    for (const Bytes& part : {key.e, padded(key.n, modulus), padded(key.p, prime),
                              padded(key.q, prime), padded(key.dp, prime), padded(key.dq, prime),
                              padded(key.qinv, prime), padded(key.d, modulus)}) {
      blob.insert(blob.end(), part.begin(), part.end());
    }
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    check(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_RSA_ALGORITHM, nullptr, 0),
          "RSA provider");
    // The status is kept and checked only after the provider is closed, so a failed import does
    // not leave the provider open.
    NTSTATUS imported =
        BCryptImportKeyPair(algorithm, nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, &key.handle,
                            blob.data(), static_cast<ULONG>(blob.size()), 0);
    BCryptCloseAlgorithmProvider(algorithm, 0);
    check(imported, "importing the test key");
  }
  return &keys.emplace(bits, std::move(key)).first->second;
}

std::string public_key_pem(RsaTestKey* key) {
  return pem("PUBLIC KEY", spki(kRsaEncryption, true, key->n, key->e));
}

std::string pkcs1_public_key_pem(RsaTestKey* key) {
  return pem("RSA PUBLIC KEY", sequence({integer(key->n), integer(key->e)}));
}

std::string private_key_pem(RsaTestKey* key) {
  // The inverse of the parsing in rsa_test_key: the same nine integers, version 0 first, wrapped
  // as an OCTET STRING after the outer version and algorithm.
  Bytes rsa_private =
      sequence({integer({0}), integer(key->n), integer(key->e), integer(key->d), integer(key->p),
                integer(key->q), integer(key->dp), integer(key->dq), integer(key->qinv)});
  Bytes algorithm = sequence({der(0x06, kRsaEncryption), der(0x05, {})});
  return pem("PRIVATE KEY", sequence({integer({0}), algorithm, der(0x04, rsa_private)}));
}

std::string self_signed_certificate_pem(RsaTestKey* key) {
  // A well-formed certificate whose signature is not checked by anything here.
  auto text = [](const char* s) { return Bytes(s, s + std::strlen(s)); };
  // One name serves as both issuer and subject, which is why it appears twice in the body below,
  // around the validity.
  Bytes name =
      sequence({der(0x31, sequence({der(0x06, kCommonName), der(0x0C, text("mibu test"))}))});
  Bytes signature_algorithm = sequence({der(0x06, kSha256WithRsa), der(0x05, {})});
  Bytes validity = sequence({der(0x17, text("250101000000Z")), der(0x17, text("350101000000Z"))});
  // The version sits in an explicit context tag, and 2 stands for X.509 version 3; the serial
  // number 1 follows.
  Bytes tbs = sequence({der(0xA0, integer({2})), integer({1}), signature_algorithm, name, validity,
                        name, spki(kRsaEncryption, true, key->n, key->e)});
  // The filler signature is as long as the modulus, the length a real RSA signature would have.
  return pem("CERTIFICATE",
             sequence({tbs, signature_algorithm, bit_string(Bytes(key->n.size(), 0x5A))}));
}

std::string public_key_pem_from_parts(const char* algorithm, std::string_view modulus_hex,
                                      std::string_view exponent_hex) {
  // Any name other than "RSA-PSS" is treated as plain RSA.
  bool pss = std::string_view(algorithm) == "RSA-PSS";
  return pem("PUBLIC KEY", spki(pss ? kRsaPss : kRsaEncryption, !pss, from_hex(modulus_hex),
                                from_hex(exponent_hex)));
}

std::string modulus_hex(RsaTestKey* key) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  // Two upper-case digits per byte, so a leading byte of 0x0A gives "0A" and the text length is
  // always even.
  for (std::uint8_t byte : key->n) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

bool can_decrypt(RsaTestKey* key) {
  return key->handle != nullptr;
}

std::string decrypt_base64(RsaTestKey* key, std::string_view ciphertext_base64) {
  if (key->handle == nullptr) {
    throw std::runtime_error("this test key has no private half");
  }
  auto raw = base64_decode(ciphertext_base64);
  if (!raw) {
    throw std::runtime_error("ciphertext is not Base64");
  }
  // The plain text is never longer than the modulus; one call, no size query first.
  ULONG size = static_cast<ULONG>(key->n.size());
  std::string plain(size, '\0');
  check(BCryptDecrypt(key->handle, raw->data(), static_cast<ULONG>(raw->size()), nullptr, nullptr,
                      0, reinterpret_cast<PUCHAR>(plain.data()), size, &size, BCRYPT_PAD_PKCS1),
        "decrypt");
  plain.resize(size);
  return plain;
}

}  // namespace mibu::testing
