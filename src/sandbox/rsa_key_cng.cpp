// windows.h before the CNG header: it relies on its types.
#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "core/wide_text.hpp"
#include "sandbox/rsa_der.hpp"
#include "sandbox/rsa_key.hpp"

namespace mibu::sandbox {

namespace {

using Bytes = RsaNumbers::Bytes;

// CNG reports NTSTATUS values, whose texts live in ntdll.
std::string status_text(NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  return windows_message_text(static_cast<DWORD>(status), GetModuleHandleW(L"ntdll.dll")) + " (" +
         code + ")";
}

// The RSA algorithm provider, closed when the holder goes.
class RsaProvider {
 public:
  RsaProvider() {
    status_ = BCryptOpenAlgorithmProvider(&handle_, BCRYPT_RSA_ALGORITHM, nullptr, 0);
  }
  ~RsaProvider() {
    if (BCRYPT_SUCCESS(status_)) {
      BCryptCloseAlgorithmProvider(handle_, 0);
    }
  }
  RsaProvider(const RsaProvider&) = delete;
  RsaProvider& operator=(const RsaProvider&) = delete;

  NTSTATUS status() const { return status_; }
  BCRYPT_ALG_HANDLE handle() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
  NTSTATUS status_;
};

Bytes without_leading_zeros(const std::uint8_t* data, std::size_t size) {
  std::size_t skip = 0;
  while (skip < size && data[skip] == 0) {
    ++skip;
  }
  return Bytes(data + skip, data + size);
}

// The numbers of a BCRYPT_RSAFULLPRIVATE_BLOB: the header, then e, n, p, q, dp, dq, qinv, d.
std::optional<RsaNumbers> numbers_of_full_blob(const Bytes& blob) {
  if (blob.size() < sizeof(BCRYPT_RSAKEY_BLOB)) {
    return std::nullopt;
  }
  BCRYPT_RSAKEY_BLOB header;
  std::memcpy(&header, blob.data(), sizeof header);
  std::size_t at = sizeof header;
  RsaNumbers key;
  std::pair<Bytes*, ULONG> parts[] = {{&key.public_exponent, header.cbPublicExp},
                                      {&key.modulus, header.cbModulus},
                                      {&key.prime1, header.cbPrime1},
                                      {&key.prime2, header.cbPrime2},
                                      {&key.exponent1, header.cbPrime1},
                                      {&key.exponent2, header.cbPrime2},
                                      {&key.coefficient, header.cbPrime1},
                                      {&key.private_exponent, header.cbModulus}};
  for (auto& [number, size] : parts) {
    if (blob.size() - at < size) {
      return std::nullopt;
    }
    *number = without_leading_zeros(blob.data() + at, size);
    at += size;
  }
  return key;
}

// A BCRYPT_RSAPRIVATE_BLOB: the header, then e, n, p, q.
Bytes private_blob(const RsaNumbers& key) {
  BCRYPT_RSAKEY_BLOB header{};
  header.Magic = BCRYPT_RSAPRIVATE_MAGIC;
  header.BitLength = static_cast<ULONG>(key.modulus.size() * 8);
  header.cbPublicExp = static_cast<ULONG>(key.public_exponent.size());
  header.cbModulus = static_cast<ULONG>(key.modulus.size());
  header.cbPrime1 = static_cast<ULONG>(key.prime1.size());
  header.cbPrime2 = static_cast<ULONG>(key.prime2.size());
  Bytes blob(sizeof header);
  std::memcpy(blob.data(), &header, sizeof header);
  for (const Bytes* number : {&key.public_exponent, &key.modulus, &key.prime1, &key.prime2}) {
    blob.insert(blob.end(), number->begin(), number->end());
  }
  return blob;
}

int bit_length(const Bytes& number) {
  if (number.empty()) {
    return 0;
  }
  int bits = static_cast<int>(number.size() - 1) * 8;
  for (std::uint8_t top = number[0]; top != 0; top >>= 1) {
    ++bits;
  }
  return bits;
}

class CngRsaKey final : public RsaKey {
 public:
  // An imported or generated key and its numbers; a key of another algorithm has neither.
  CngRsaKey(BCRYPT_KEY_HANDLE handle, RsaNumbers numbers)
      : handle_(handle), numbers_(std::move(numbers)) {}
  ~CngRsaKey() override {
    if (handle_ != nullptr) {
      BCryptDestroyKey(handle_);
    }
  }
  CngRsaKey(const CngRsaKey&) = delete;
  CngRsaKey& operator=(const CngRsaKey&) = delete;

  int bits() const override { return handle_ == nullptr ? 0 : bit_length(numbers_.modulus); }
  std::size_t block_size() const override { return numbers_.modulus.size(); }

  Result<std::string, KeyFailure> public_key_pem() const override {
    return encode_public_key_pem(numbers_);
  }
  Result<std::string, KeyFailure> private_key_pem() const override {
    return encode_private_key_pem(numbers_);
  }

  std::optional<std::string> decrypt_pkcs1(std::span<const std::uint8_t> block) const override {
    std::vector<UCHAR> in(block.begin(), block.end());
    std::vector<UCHAR> out(in.size());
    ULONG size = 0;
    NTSTATUS status =
        BCryptDecrypt(handle_, in.data(), static_cast<ULONG>(in.size()), nullptr, nullptr, 0,
                      out.data(), static_cast<ULONG>(out.size()), &size, BCRYPT_PAD_PKCS1);
    if (!BCRYPT_SUCCESS(status)) {
      return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(out.data()), size);
  }

 private:
  BCRYPT_KEY_HANDLE handle_;
  RsaNumbers numbers_;
};

}  // namespace

Result<std::shared_ptr<const RsaKey>, KeyFailure> generate_rsa_key(int bits) {
  RsaProvider provider;
  if (!BCRYPT_SUCCESS(provider.status())) {
    return KeyFailure{status_text(provider.status())};
  }
  BCRYPT_KEY_HANDLE handle = nullptr;
  NTSTATUS status = BCryptGenerateKeyPair(provider.handle(), &handle, static_cast<ULONG>(bits), 0);
  if (BCRYPT_SUCCESS(status)) {
    status = BCryptFinalizeKeyPair(handle, 0);
  }
  ULONG size = 0;
  if (BCRYPT_SUCCESS(status)) {
    status = BCryptExportKey(handle, nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, nullptr, 0, &size, 0);
  }
  Bytes blob(size);
  if (BCRYPT_SUCCESS(status)) {
    status =
        BCryptExportKey(handle, nullptr, BCRYPT_RSAFULLPRIVATE_BLOB, blob.data(), size, &size, 0);
  }
  if (!BCRYPT_SUCCESS(status)) {
    if (handle != nullptr) {
      BCryptDestroyKey(handle);
    }
    return KeyFailure{status_text(status)};
  }
  blob.resize(size);
  std::optional<RsaNumbers> numbers = numbers_of_full_blob(blob);
  if (!numbers) {
    BCryptDestroyKey(handle);
    return KeyFailure{"malformed key export"};
  }
  return std::shared_ptr<const RsaKey>(std::make_shared<CngRsaKey>(handle, std::move(*numbers)));
}

Result<std::shared_ptr<const RsaKey>, KeyFailure> read_private_key_pem(std::string_view pem) {
  Result<PemPrivateKey, KeyFailure> parsed = parse_private_key_pem(pem);
  if (!parsed.ok()) {
    return parsed.error();
  }
  if (!parsed->rsa) {
    return std::shared_ptr<const RsaKey>(std::make_shared<CngRsaKey>(nullptr, RsaNumbers{}));
  }
  RsaProvider provider;
  if (!BCRYPT_SUCCESS(provider.status())) {
    return KeyFailure{status_text(provider.status())};
  }
  Bytes blob = private_blob(parsed->numbers);
  BCRYPT_KEY_HANDLE handle = nullptr;
  NTSTATUS status = BCryptImportKeyPair(provider.handle(), nullptr, BCRYPT_RSAPRIVATE_BLOB, &handle,
                                        blob.data(), static_cast<ULONG>(blob.size()), 0);
  if (!BCRYPT_SUCCESS(status)) {
    return KeyFailure{status_text(status)};
  }
  return std::shared_ptr<const RsaKey>(
      std::make_shared<CngRsaKey>(handle, std::move(parsed->numbers)));
}

}  // namespace mibu::sandbox
