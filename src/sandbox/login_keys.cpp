/*
 * Makes the login service's RSA key pair, from a fresh key or from a PEM file, and opens passwords
 * encrypted to it. Both ways end in from_key, which refuses a key that is not RSA or is too short
 * and keeps the public PEM beside the key, so a pair handed out has both parts. Key and read
 * failures come back as sandbox_key_error, while a password that cannot be opened is just an
 * absent value.
 */
#include "sandbox/login_keys.hpp"

#include <filesystem>
#include <system_error>

#include "core/base64.hpp"
#include "core/file_io.hpp"
#include "core/text.hpp"
#include "sandbox/files.hpp"

namespace mibu::sandbox {

namespace {

constexpr int kMinimumBits = 2048;

CliError key_error(const std::string& message) {
  return CliError::invalid("sandbox_key_error", message);
}

}  // namespace

Result<LoginKeyPair> LoginKeyPair::from_key(std::shared_ptr<const RsaKey> key) {
  // A bit count of 0 means here that the key is not RSA, so it is tested before the length and
  // gets its own message: 0 is not RSA, 1024 is too short, 2048 passes.
  int bits = key->bits();
  if (bits == 0) {
    return key_error("登录私钥必须是 RSA 密钥");
  }
  if (bits < kMinimumBits) {
    return key_error("登录私钥长度不足 2048 位（实际 " + std::to_string(bits) + " 位）");
  }
  Result<std::string, KeyFailure> public_pem = key->public_key_pem();
  if (!public_pem.ok()) {
    return key_error("导出登录公钥失败：" + public_pem.error().reason);
  }
  LoginKeyPair pair;
  pair.key_ = std::move(key);
  pair.public_pem_ = std::move(*public_pem);
  return pair;
}

Result<LoginKeyPair> LoginKeyPair::generate() {
  auto key = generate_rsa_key(kMinimumBits);
  if (!key.ok()) {
    return key_error("生成 RSA 密钥失败：" + key.error().reason);
  }
  return from_key(std::move(*key));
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
  auto key = read_private_key_pem(*file);
  if (!key.ok()) {
    return key_error("解析登录私钥文件 " + path_to_utf8(private_key_file) + " 失败：" +
                     key.error().reason);
  }
  return from_key(std::move(*key));
}

Result<std::string> LoginKeyPair::private_key_pem() const {
  Result<std::string, KeyFailure> pem = key_->private_key_pem();
  if (!pem.ok()) {
    return key_error("导出登录私钥失败：" + pem.error().reason);
  }
  return std::move(*pem);
}

Status LoginKeyPair::write_public_key(const std::filesystem::path& file) const {
  // A public key: readable by everyone, like the client's built-in one.
  return replace_file(file, public_pem_, FileReaders::Everyone);
}

std::optional<std::string> LoginKeyPair::decrypt_password(
    std::string_view base64_ciphertext) const {
  auto ciphertext = base64_decode_exact(base64_ciphertext);
  // Tested before the private key is used: a 2048-bit key has blocks of 256 bytes, so a ciphertext
  // of 255 bytes ends here, with the same absent value as a failed decryption.
  if (!ciphertext || ciphertext->size() != key_->block_size()) {
    return std::nullopt;
  }
  return key_->decrypt_pkcs1(*ciphertext);
}

}  // namespace mibu::sandbox
