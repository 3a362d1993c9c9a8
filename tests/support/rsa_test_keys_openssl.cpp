/*
 * Loads fixed RSA keys from PEM text and converts them to public, private and certificate PEM, to
 * a hexadecimal modulus, or uses them to decrypt Base64 ciphertext. Callers first get a handle
 * from rsa_test_key and pass it to the other functions, which borrow the key inside and never free
 * it. public_key_pem_from_parts stands apart and builds a key from given numbers. PEM output goes
 * through one in-memory helper, and a step that check finds failed throws std::runtime_error.
 */
#include "support/rsa_test_keys.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace mibu::testing {

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};

// A whole chain of && steps may share one name, so the message tells the stage that failed, not
// the exact call.
void check(bool ok, const char* what) {
  if (!ok) {
    throw std::runtime_error(std::string("OpenSSL failed: ") + what);
  }
}

// The callable gets the BIO to write to and returns true on success.
template <class Write>
std::string to_pem(Write write) {
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  check(bio != nullptr && write(bio.get()), "writing PEM");
  char* data = nullptr;
  // The pointer is lent from the BIO's own buffer and is not NUL-terminated, so the text is copied
  // by size before the BIO goes away.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// The copy into std::string supplies the terminating NUL that a string_view does not promise. With
// bn null, BN_hex2bn allocates the number and returns the count of digits read: "10001" gives 5
// and the value 65537, while empty text gives 0 and throws.
std::unique_ptr<BIGNUM, BnFree> bn_from_hex(std::string_view hex) {
  BIGNUM* bn = nullptr;
  check(BN_hex2bn(&bn, std::string(hex).c_str()) > 0, "BN_hex2bn");
  return std::unique_ptr<BIGNUM, BnFree>(bn);
}

}  // namespace

struct RsaTestKey {
  std::unique_ptr<EVP_PKEY, PkeyFree> key;
};

// Loads a key on first request and returns the same handle afterwards. The lock covers lookup and
// loading, so threads asking at once do not load twice. The map keeps ownership, so callers must
// not delete the handle.
RsaTestKey* rsa_test_key(int bits) {
  static std::mutex mutex;
  static std::map<int, RsaTestKey> keys;
  std::lock_guard<std::mutex> lock(mutex);
  auto& slot = keys[bits].key;
  if (!slot) {
    // For 2048 bits the name looked up is "rsa-2048"; an empty view means there is no such key.
    std::string_view pem = fixed_test_key_pem("rsa-" + std::to_string(bits));
    check(!pem.empty(), "no fixed test key of that size in tests/data/keys");
    // The BIO reads the view's bytes in place, so they must stay valid until the key is parsed.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    check(bio != nullptr, "BIO_new_mem_buf");
    slot.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    check(slot != nullptr, "reading the test key");
    check(EVP_PKEY_get_bits(slot.get()) == bits, "modulus size");
  }
  // std::map never moves its elements, so this pointer stays valid when other sizes are added.
  return &keys[bits];
}

namespace {

std::string spki_pem(EVP_PKEY* key) {
  return to_pem([&](BIO* bio) { return PEM_write_bio_PUBKEY(bio, key) == 1; });
}

}  // namespace

std::string public_key_pem(RsaTestKey* test_key) {
  return spki_pem(test_key->key.get());
}

// "type-specific" selects the bare PKCS#1 form (BEGIN RSA PUBLIC KEY) instead of the
// SubjectPublicKeyInfo that public_key_pem writes.
std::string pkcs1_public_key_pem(RsaTestKey* test_key) {
  EVP_PKEY* key = test_key->key.get();
  return to_pem([&](BIO* bio) {
    OSSL_ENCODER_CTX* ctx =
        OSSL_ENCODER_CTX_new_for_pkey(key, EVP_PKEY_PUBLIC_KEY, "PEM", "type-specific", nullptr);
    // A context can be created without having any encoder for the requested form, so the count is
    // checked too.
    bool ok = ctx != nullptr && OSSL_ENCODER_CTX_get_num_encoders(ctx) > 0 &&
              OSSL_ENCODER_to_bio(ctx, bio) == 1;
    OSSL_ENCODER_CTX_free(ctx);
    return ok;
  });
}

// The null cipher leaves the PKCS#8 text unencrypted.
std::string private_key_pem(RsaTestKey* test_key) {
  EVP_PKEY* key = test_key->key.get();
  return to_pem([&](BIO* bio) {
    return PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
}

std::string self_signed_certificate_pem(RsaTestKey* test_key) {
  EVP_PKEY* key = test_key->key.get();
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  check(cert != nullptr, "X509_new");
  X509_NAME* name = X509_get_subject_name(cert.get());
  // Version 2 means X.509 v3, since the field counts from zero. The certificate is valid for 3600
  // seconds from now. The subject is filled before it is copied as issuer, and signing comes last
  // because the signature covers the other fields.
  check(X509_set_version(cert.get(), 2) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600) != nullptr &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                       reinterpret_cast<const unsigned char*>("mibu test"), -1, -1,
                                       0) == 1 &&
            X509_set_issuer_name(cert.get(), name) == 1 && X509_set_pubkey(cert.get(), key) == 1 &&
            X509_sign(cert.get(), key, EVP_sha256()) > 0,
        "building the certificate");
  return to_pem([&](BIO* bio) { return PEM_write_bio_X509(bio, cert.get()) == 1; });
}

std::string public_key_pem_from_parts(const char* algorithm, std::string_view modulus_hex,
                                      std::string_view exponent_hex) {
  auto n = bn_from_hex(modulus_hex);
  auto e = bn_from_hex(exponent_hex);
  std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(),
                                                                        &OSSL_PARAM_BLD_free);
  check(build && OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) == 1 &&
            OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) == 1,
        "key parameters");
  // The builder only refers to n and e until this call copies them, so both must still be alive
  // here.
  std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(
      OSSL_PARAM_BLD_to_param(build.get()), &OSSL_PARAM_free);
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(
      EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr));
  EVP_PKEY* raw = nullptr;
  check(params && ctx && EVP_PKEY_fromdata_init(ctx.get()) > 0 &&
            EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) > 0,
        "EVP_PKEY_fromdata");
  std::unique_ptr<EVP_PKEY, PkeyFree> key(raw);
  return spki_pem(key.get());
}

std::string modulus_hex(RsaTestKey* test_key) {
  EVP_PKEY* key = test_key->key.get();
  BIGNUM* raw = nullptr;
  // With raw null, OpenSSL allocates the number and the caller has to free it.
  check(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &raw) == 1, "modulus");
  std::unique_ptr<BIGNUM, BnFree> n(raw);
  char* hex = BN_bn2hex(n.get());
  std::string out(hex);
  OPENSSL_free(hex);
  return out;
}

// Ignores the key, because decrypt_base64 below works with any handle's private key.
bool can_decrypt(RsaTestKey*) {
  return true;
}

std::string decrypt_base64(RsaTestKey* test_key, std::string_view ciphertext_base64) {
  EVP_PKEY* key = test_key->key.get();
  std::vector<unsigned char> raw(ciphertext_base64.size());
  int decoded =
      EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char*>(ciphertext_base64.data()),
                      static_cast<int>(ciphertext_base64.size()));
  check(decoded >= 0 && ciphertext_base64.size() % 4 == 0, "Base64 decoding");
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t length = static_cast<std::size_t>(decoded);
  // "TQ==" decodes to 3 bytes, and its two padding signs bring the length down to 1.
  for (std::size_t i = ciphertext_base64.size(); i > 0 && ciphertext_base64[i - 1] == '='; --i) {
    --length;
  }
  raw.resize(length);
  std::unique_ptr<EVP_PKEY_CTX, CtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  // The first decrypt call has no output buffer and only reports an upper bound, 256 for a
  // 2048-bit key. The second stores the real length, to which the text is then cut.
  std::size_t out_length = 0;
  check(ctx && EVP_PKEY_decrypt_init(ctx.get()) > 0 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0 &&
            EVP_PKEY_decrypt(ctx.get(), nullptr, &out_length, raw.data(), raw.size()) > 0,
        "decrypt set-up");
  std::string plain(out_length, '\0');
  check(EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &out_length,
                         raw.data(), raw.size()) > 0,
        "decrypt");
  plain.resize(out_length);
  return plain;
}

}  // namespace mibu::testing
