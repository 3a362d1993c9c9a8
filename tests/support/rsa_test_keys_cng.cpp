// windows.h before bcrypt.h: the CNG header relies on its types.
#include <windows.h>

#include <bcrypt.h>

#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/base64.hpp"
#include "support/rsa_test_keys.hpp"

namespace mibu::testing {

namespace {

using Bytes = std::vector<std::uint8_t>;

void check(NTSTATUS status, const char* what) {
  if (!BCRYPT_SUCCESS(status)) {
    throw std::runtime_error(std::string("CNG failed: ") + what);
  }
}

// ---- DER, as far as keys and a certificate need it -------------------------------------------

Bytes der(std::uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<std::uint8_t>(n));
  } else {
    Bytes length;
    for (; n > 0; n >>= 8) {
      length.insert(length.begin(), static_cast<std::uint8_t>(n & 0xFF));
    }
    out.push_back(static_cast<std::uint8_t>(0x80 | length.size()));
    out.insert(out.end(), length.begin(), length.end());
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) {
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

Bytes sequence(std::initializer_list<Bytes> parts) {
  return der(0x30, concat(parts));
}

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
  Bytes with_unused{0};
  with_unused.insert(with_unused.end(), content.begin(), content.end());
  return der(0x03, with_unused);
}

const Bytes kRsaEncryption{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const Bytes kRsaPss{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0A};
const Bytes kSha256WithRsa{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
const Bytes kCommonName{0x55, 0x04, 0x03};

Bytes spki(const Bytes& algorithm_oid, bool with_null, const Bytes& n, const Bytes& e) {
  Bytes algorithm = with_null ? sequence({der(0x06, algorithm_oid), der(0x05, {})})
                              : sequence({der(0x06, algorithm_oid)});
  return sequence({algorithm, bit_string(sequence({integer(n), integer(e)}))});
}

std::string pem(const char* label, const Bytes& der_bytes) {
  std::string body = base64_encode(der_bytes);
  std::string out = std::string("-----BEGIN ") + label + "-----\n";
  for (std::size_t i = 0; i < body.size(); i += 64) {
    out += body.substr(i, 64);
    out += '\n';
  }
  out += std::string("-----END ") + label + "-----\n";
  return out;
}

Bytes from_hex(std::string_view hex) {
  std::string digits(hex);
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

// The key's parts as big-endian numbers, and the CNG key for decrypting (absent for a key
// whose size CNG cannot generate, which then serves as a public key only).
struct RsaTestKey {
  BCRYPT_KEY_HANDLE handle = nullptr;
  Bytes n, e, d, p, q, dp, dq, qinv;
};

RsaTestKey* rsa_test_key(int bits) {
  static std::mutex mutex;
  static std::map<int, RsaTestKey> keys;
  std::lock_guard<std::mutex> lock(mutex);
  auto found = keys.find(bits);
  if (found != keys.end()) {
    return &found->second;
  }
  RsaTestKey key;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  check(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_RSA_ALGORITHM, nullptr, 0), "RSA provider");
  if (bits % 64 != 0) {
    // CNG makes keys in steps of 64 bits only; a modulus of another size is made up (odd, top
    // bit set) and is good for encrypting, which is all the tests do with such sizes.
    std::mt19937 rng(static_cast<unsigned>(bits));
    key.n.resize(static_cast<std::size_t>((bits + 7) / 8));
    for (auto& byte : key.n) {
      byte = static_cast<std::uint8_t>(rng());
    }
    key.n.front() |= static_cast<std::uint8_t>(0x80 >> ((8 - bits % 8) % 8));
    key.n.front() &= static_cast<std::uint8_t>(0xFF >> ((8 - bits % 8) % 8));
    key.n.back() |= 1;
    key.e = {0x01, 0x00, 0x01};
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return &keys.emplace(bits, std::move(key)).first->second;
  }
  check(BCryptGenerateKeyPair(algorithm, &key.handle, static_cast<ULONG>(bits), 0), "keygen");
  check(BCryptFinalizeKeyPair(key.handle, 0), "keygen");
  ULONG size = 0;
  check(BCryptExportKey(key.handle, nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, nullptr, 0, &size, 0),
        "export");
  Bytes blob(size);
  check(
      BCryptExportKey(key.handle, nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, blob.data(), size, &size, 0),
      "export");
  BCRYPT_RSAKEY_BLOB header;
  std::memcpy(&header, blob.data(), sizeof header);
  std::size_t at = sizeof header;
  auto take = [&](std::size_t count) {
    Bytes part(blob.begin() + static_cast<std::ptrdiff_t>(at),
               blob.begin() + static_cast<std::ptrdiff_t>(at + count));
    at += count;
    return part;
  };
  key.e = take(header.cbPublicExp);
  key.n = take(header.cbModulus);
  key.p = take(header.cbPrime1);
  key.q = take(header.cbPrime2);
  key.dp = take(header.cbPrime1);
  key.dq = take(header.cbPrime2);
  key.qinv = take(header.cbPrime1);
  key.d = take(header.cbModulus);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return &keys.emplace(bits, std::move(key)).first->second;
}

std::string public_key_pem(RsaTestKey* key) {
  return pem("PUBLIC KEY", spki(kRsaEncryption, true, key->n, key->e));
}

std::string pkcs1_public_key_pem(RsaTestKey* key) {
  return pem("RSA PUBLIC KEY", sequence({integer(key->n), integer(key->e)}));
}

std::string private_key_pem(RsaTestKey* key) {
  Bytes rsa_private =
      sequence({integer({0}), integer(key->n), integer(key->e), integer(key->d), integer(key->p),
                integer(key->q), integer(key->dp), integer(key->dq), integer(key->qinv)});
  Bytes algorithm = sequence({der(0x06, kRsaEncryption), der(0x05, {})});
  return pem("PRIVATE KEY", sequence({integer({0}), algorithm, der(0x04, rsa_private)}));
}

std::string self_signed_certificate_pem(RsaTestKey* key) {
  // A well-formed certificate whose signature is not checked by anything here.
  auto text = [](const char* s) { return Bytes(s, s + std::strlen(s)); };
  Bytes name =
      sequence({der(0x31, sequence({der(0x06, kCommonName), der(0x0C, text("mibu test"))}))});
  Bytes signature_algorithm = sequence({der(0x06, kSha256WithRsa), der(0x05, {})});
  Bytes validity = sequence({der(0x17, text("250101000000Z")), der(0x17, text("350101000000Z"))});
  Bytes tbs = sequence({der(0xA0, integer({2})), integer({1}), signature_algorithm, name, validity,
                        name, spki(kRsaEncryption, true, key->n, key->e)});
  return pem("CERTIFICATE",
             sequence({tbs, signature_algorithm, bit_string(Bytes(key->n.size(), 0x5A))}));
}

std::string public_key_pem_from_parts(const char* algorithm, std::string_view modulus_hex,
                                      std::string_view exponent_hex) {
  bool pss = std::string_view(algorithm) == "RSA-PSS";
  return pem("PUBLIC KEY", spki(pss ? kRsaPss : kRsaEncryption, !pss, from_hex(modulus_hex),
                                from_hex(exponent_hex)));
}

std::string modulus_hex(RsaTestKey* key) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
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
