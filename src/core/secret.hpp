#pragma once

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace mibu {

// Overwrites memory with zeros in a way the compiler may not leave out, so that a password does
// not outlive its use in freed memory (or in a core file).
void wipe(void* data, std::size_t size) noexcept;

// Overwrites the text's whole buffer (its capacity, not only its size) and empties it.
void wipe(std::string& text) noexcept;

// A text that is wiped when it is destroyed, replaced or moved from. A std::string taken over
// by move is wiped in its old place too (a short text lives inside the string object itself).
class SecretString {
 public:
  SecretString() = default;
  SecretString(std::string&& value) noexcept;                // NOLINT: implicit, so options convert
  SecretString(const std::string& value) : value_(value) {}  // NOLINT
  SecretString(const char* value) : value_(value) {}         // NOLINT
  ~SecretString() { wipe(value_); }

  SecretString(const SecretString& other) : value_(other.value_) {}
  SecretString(SecretString&& other) noexcept;
  SecretString& operator=(const SecretString& other);
  SecretString& operator=(SecretString&& other) noexcept;

  std::string_view view() const { return value_; }
  const std::string& str() const { return value_; }
  bool empty() const { return value_.empty(); }
  std::size_t size() const { return value_.size(); }
  // Shortens the text to `size` bytes, wiping the bytes dropped.
  void truncate(std::size_t size) noexcept;

  friend bool operator==(const SecretString& a, const SecretString& b) {
    return a.value_ == b.value_;
  }
  // One overload per kind of text, so that no comparison has to pick between conversions.
  friend bool operator==(const SecretString& a, std::string_view b) { return a.value_ == b; }
  friend bool operator==(const SecretString& a, const std::string& b) { return a.value_ == b; }
  friend bool operator==(const SecretString& a, const char* b) { return a.value_ == b; }

 private:
  std::string value_;
};

// Reads a stream to its end as UTF-8 text, as read_text_stream does, without leaving copies of
// the text behind: every buffer it outgrows is wiped before it is freed. The error is as
// read_text_stream reports it. More than `max_bytes` is refused once that many have been read, so
// that a stream without end (/dev/zero, `yes`) cannot hold the program.
Result<SecretString, std::string> read_secret_stream(std::istream& in, std::size_t max_bytes);

}  // namespace mibu
