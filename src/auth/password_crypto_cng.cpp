// windows.h before the CNG and CryptoAPI headers: they rely on its types.
#include <windows.h>

#include <bcrypt.h>
#include <wincrypt.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "auth/rsa_public_key.hpp"
#include "core/secret.hpp"
#include "core/wide_text.hpp"

namespace mibu {

namespace {

std::string last_error_text() {
  return windows_message_text(GetLastError());
}

// CNG reports NTSTATUS values, whose texts live in ntdll.
std::string status_text(NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  return windows_message_text(static_cast<DWORD>(status), GetModuleHandleW(L"ntdll.dll")) + " (" +
         code + ")";
}

}  // namespace

struct RsaPublicKey::Impl {
  BCRYPT_KEY_HANDLE key = nullptr;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (key != nullptr) {
      BCryptDestroyKey(key);
    }
  }
};

RsaPublicKey::RsaPublicKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RsaPublicKey::~RsaPublicKey() = default;
RsaPublicKey::RsaPublicKey(RsaPublicKey&&) noexcept = default;
RsaPublicKey& RsaPublicKey::operator=(RsaPublicKey&&) noexcept = default;

Result<RsaPublicKey> RsaPublicKey::import(std::span<const std::uint8_t> spki_der) {
  if (spki_der.size() > ULONG_MAX) {
    return public_key_parse_error("key text too large");
  }
  CERT_PUBLIC_KEY_INFO* info = nullptr;
  DWORD info_size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, spki_der.data(),
                           static_cast<DWORD>(spki_der.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr,
                           &info, &info_size)) {
    return public_key_parse_error(last_error_text());
  }
  std::unique_ptr<CERT_PUBLIC_KEY_INFO, decltype(&LocalFree)> owned_info(info, &LocalFree);

  auto impl = std::make_unique<Impl>();
  if (!CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, info, 0, nullptr, &impl->key)) {
    // The structure decoded, but the system will not use it as an RSA key.
    return rsa_encrypt_error(last_error_text());
  }

  // The key's size and exponent come from the exported key blob: BCRYPT_KEY_LENGTH is not
  // answered everywhere (wine), and the modulus itself is what the size rule is about.
  ULONG blob_size = 0;
  NTSTATUS status =
      BCryptExportKey(impl->key, nullptr, BCRYPT_RSAPUBLIC_BLOB, nullptr, 0, &blob_size, 0);
  if (!BCRYPT_SUCCESS(status)) {
    return rsa_encrypt_error(status_text(status));
  }
  std::vector<std::uint8_t> blob(blob_size);
  status = BCryptExportKey(impl->key, nullptr, BCRYPT_RSAPUBLIC_BLOB, blob.data(), blob_size,
                           &blob_size, 0);
  if (!BCRYPT_SUCCESS(status)) {
    return rsa_encrypt_error(status_text(status));
  }
  BCRYPT_RSAKEY_BLOB header;
  if (blob_size < sizeof header) {
    return rsa_encrypt_error("exported RSA key is truncated");
  }
  std::memcpy(&header, blob.data(), sizeof header);
  std::size_t needed = sizeof header + std::size_t{header.cbPublicExp} + header.cbModulus;
  if (header.Magic != BCRYPT_RSAPUBLIC_MAGIC || blob_size < needed) {
    return rsa_encrypt_error("exported RSA key is truncated");
  }
  // After the header: the public exponent, then the modulus, both big-endian.
  std::span<const std::uint8_t> exponent(blob.data() + sizeof header, header.cbPublicExp);
  std::span<const std::uint8_t> modulus(exponent.data() + exponent.size(), header.cbModulus);
  RsaPublicKey key(std::move(impl));
  key.set_numbers(modulus, exponent);
  return key;
}

Result<std::vector<std::uint8_t>> RsaPublicKey::encrypt_pkcs1(std::string_view message) const {
  // CNG takes a non-const input buffer; it does not write to it. The copy is the password and
  // is wiped on every way out.
  struct WipedCopy {
    std::vector<std::uint8_t> bytes;
    ~WipedCopy() { wipe(bytes.data(), bytes.size()); }
  } copy{{message.begin(), message.end()}};
  std::vector<std::uint8_t>& input = copy.bytes;
  ULONG size = 0;
  NTSTATUS status = BCryptEncrypt(impl_->key, input.data(), static_cast<ULONG>(input.size()),
                                  nullptr, nullptr, 0, nullptr, 0, &size, BCRYPT_PAD_PKCS1);
  if (!BCRYPT_SUCCESS(status)) {
    return rsa_encrypt_error(status_text(status));
  }
  // The padding bytes come from the system's random number generator.
  std::vector<std::uint8_t> ciphertext(size);
  status = BCryptEncrypt(impl_->key, input.data(), static_cast<ULONG>(input.size()), nullptr,
                         nullptr, 0, ciphertext.data(), size, &size, BCRYPT_PAD_PKCS1);
  if (!BCRYPT_SUCCESS(status)) {
    return rsa_encrypt_error(status_text(status));
  }
  ciphertext.resize(size);
  return ciphertext;
}

}  // namespace mibu
