#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "core/secret.hpp"

namespace mibu {

// The compiled-in login public key (PEM SubjectPublicKeyInfo).
std::string_view builtin_public_key_pem();

// RSA PKCS#1 v1.5 encryption of the password's UTF-8 bytes with the PEM public key, as standard
// Base64 with padding.
Result<std::string> encrypt_password(std::string_view password, std::string_view public_key_pem);

// Reads the whole of standard input as the password, without its trailing CR/LF characters.
Result<SecretString> read_password_stdin(std::istream& in);

}  // namespace mibu
