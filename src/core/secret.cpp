#include "core/secret.hpp"

#include <atomic>
#include <cerrno>
#include <istream>
#include <system_error>
#include <utility>

#include "core/system_error.hpp"
#include "core/text.hpp"

namespace mibu {

void wipe(void* data, std::size_t size) noexcept {
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = 0;
  }
  // Keeps the stores from being moved past the point where the memory is released.
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void wipe(std::string& text) noexcept {
  // Within the capacity a resize never reallocates; it also covers the bytes past the size.
  text.resize(text.capacity());
  wipe(text.data(), text.size());
  text.clear();
}

SecretString::SecretString(std::string&& value) noexcept : value_(std::move(value)) {
  wipe(value);
}

SecretString::SecretString(SecretString&& other) noexcept : value_(std::move(other.value_)) {
  wipe(other.value_);
}

SecretString& SecretString::operator=(const SecretString& other) {
  if (this != &other) {
    wipe(value_);
    value_ = other.value_;
  }
  return *this;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
    wipe(value_);
    value_ = std::move(other.value_);
    wipe(other.value_);
  }
  return *this;
}

void SecretString::truncate(std::size_t size) noexcept {
  if (size < value_.size()) {
    wipe(value_.data() + size, value_.size() - size);
    value_.resize(size);
  }
}

Result<SecretString, std::string> read_secret_stream(std::istream& in, std::size_t max_bytes) {
  std::string text;
  text.reserve(256);
  char chunk[256];
  errno = 0;  // a failed read leaves the operating system's reason here
  for (;;) {
    in.read(chunk, sizeof chunk);
    auto count = static_cast<std::size_t>(in.gcount());
    if (text.size() + count > text.capacity()) {
      // Grown by hand, so that the outgrown buffer is wiped before it is released.
      std::string bigger;
      bigger.reserve(2 * (text.size() + count));
      bigger = text;
      wipe(text);
      text.swap(bigger);
    }
    text.append(chunk, count);
    if (text.size() > max_bytes) {
      wipe(chunk, sizeof chunk);
      wipe(text);
      return "超过 " + std::to_string(max_bytes) + " 字节，不是一行密码";
    }
    if (!in) {
      break;
    }
  }
  wipe(chunk, sizeof chunk);
  if (in.bad()) {
    wipe(text);
    int err = errno != 0 ? errno : EIO;
    return system_error_text(std::error_code(err, std::generic_category()));
  }
  if (!is_valid_utf8(text)) {
    wipe(text);
    return std::string(kNotUtf8Reason);
  }
  return SecretString(std::move(text));
}

}  // namespace mibu
