#include "sandbox/login_keys.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <array>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/base64.hpp"
#include "core/file_io.hpp"
#include "core/text.hpp"
#include "sandbox/files.hpp"

namespace mibu::sandbox {

namespace {

constexpr int kMinimumBits = 2048;

std::string openssl_error() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) {
    return "unknown OpenSSL error";
  }
  std::array<char, 256> buffer{};
  ERR_error_string_n(code, buffer.data(), buffer.size());
  return buffer.data();
}

CliError key_error(const std::string& message) {
  return CliError::invalid("sandbox_key_error", message);
}

}  // namespace

Result<LoginKeyPair> LoginKeyPair::from_key(EVP_PKEY* raw) {
  std::shared_ptr<EVP_PKEY> key(raw, EVP_PKEY_free);
  if (EVP_PKEY_get_base_id(raw) != EVP_PKEY_RSA) {
    return key_error("登录私钥必须是 RSA 密钥");
  }
  int bits = EVP_PKEY_get_bits(raw);
  if (bits < kMinimumBits) {
    return key_error("登录私钥长度不足 2048 位（实际 " + std::to_string(bits) + " 位）");
  }
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), raw) != 1) {
    return key_error("导出登录公钥失败：" + openssl_error());
  }
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  LoginKeyPair pair;
  pair.key_ = std::move(key);
  pair.public_pem_.assign(data, static_cast<std::size_t>(size));
  return pair;
}

Result<LoginKeyPair> LoginKeyPair::generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(kMinimumBits));
  if (key == nullptr) {
    return key_error("生成 RSA 密钥失败：" + openssl_error());
  }
  return from_key(key);
}

Result<LoginKeyPair> LoginKeyPair::load(const std::filesystem::path& private_key_file) {
  // Opening a FIFO waits for a writer that may never come, and a device may never end: only a
  // regular file is opened. (A missing file or a directory is left to the read's own error.)
  std::error_code ec;
  std::filesystem::file_status status = std::filesystem::status(private_key_file, ec);
  if (!ec && !std::filesystem::is_regular_file(status) && !std::filesystem::is_directory(status)) {
    return key_error("读取登录私钥文件 " + path_to_utf8(private_key_file) +
                     " 失败：不是普通文件，拒绝读取");
  }
  Result<std::string, ReadError> file = read_text_file(private_key_file);
  if (!file.ok()) {
    return key_error("读取登录私钥文件 " + path_to_utf8(private_key_file) + " 失败：" +
                     file.error().reason);
  }
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(file->data(), static_cast<int>(file->size())), BIO_free);
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  if (key == nullptr) {
    return key_error("解析登录私钥文件 " + path_to_utf8(private_key_file) + " 失败：" +
                     openssl_error());
  }
  return from_key(key);
}

Result<std::string> LoginKeyPair::private_key_pem() const {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return key_error("导出登录私钥失败：" + openssl_error());
  }
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

Status LoginKeyPair::write_public_key(const std::filesystem::path& file) const {
  // A public key: readable by everyone, like the client's built-in one.
  return replace_file(file, public_pem_, FileReaders::Everyone);
}

std::optional<std::string> LoginKeyPair::decrypt_password(
    std::string_view base64_ciphertext) const {
  auto ciphertext = base64_decode_exact(base64_ciphertext);
  if (!ciphertext ||
      ciphertext->size() != static_cast<std::size_t>(EVP_PKEY_get_size(key_.get()))) {
    return std::nullopt;
  }
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
      EVP_PKEY_CTX_new(key_.get(), nullptr), EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  const unsigned char* in = ciphertext->data();
  std::size_t out_size = 0;
  if (EVP_PKEY_decrypt(ctx.get(), nullptr, &out_size, in, ciphertext->size()) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  std::vector<unsigned char> out(out_size);
  if (EVP_PKEY_decrypt(ctx.get(), out.data(), &out_size, in, ciphertext->size()) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(out.data()), out_size);
}

}  // namespace mibu::sandbox
