#pragma once

#include <string>
#include <string_view>

namespace mibu::testing {

// An RSA key pair held by the platform's crypto library (OpenSSL, or CNG on Windows).
struct RsaTestKey;

// The PEM text of the fixed test key tests/data/keys/<name>.pem (compiled into the tests); empty
// when there is no such key.
std::string_view fixed_test_key_pem(std::string_view name);

// The fixed RSA key pair of the given modulus size (tests/data/keys/rsa-<bits>.pem), read on
// first use and kept for the rest of the test process; throws when there is no key of that size.
// Keys are never generated while tests run: generating them is slow.
RsaTestKey* rsa_test_key(int bits);

// PEM texts of a key: the SubjectPublicKeyInfo block, the PKCS#1 "RSA PUBLIC KEY" block, the
// PKCS#8 private key, and a self-signed certificate for it.
std::string public_key_pem(RsaTestKey* key);
std::string pkcs1_public_key_pem(RsaTestKey* key);
std::string private_key_pem(RsaTestKey* key);
std::string self_signed_certificate_pem(RsaTestKey* key);

// A public key with the given algorithm ("RSA" or "RSA-PSS") built from a modulus and exponent
// given as hexadecimal, for keys no generator would produce.
std::string public_key_pem_from_parts(const char* algorithm, std::string_view modulus_hex,
                                      std::string_view exponent_hex);
// The modulus of a key as hexadecimal.
std::string modulus_hex(RsaTestKey* key);

// Whether the key's private half is at hand: CNG makes keys in steps of 64 bits only, so there
// a key of another size is a public key alone.
bool can_decrypt(RsaTestKey* key);

// Decrypts standard Base64 RSA PKCS#1 v1.5 ciphertext with the private key; throws on failure.
std::string decrypt_base64(RsaTestKey* key, std::string_view ciphertext_base64);

}  // namespace mibu::testing
