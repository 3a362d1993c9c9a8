#pragma once

#include <cstddef>
#include <streambuf>
#include <string>
#include <string_view>

namespace mibu {

// --ascii: stands in front of standard output's buffer while JSON is written and writes every
// non-ASCII character as \uXXXX (a surrogate pair beyond the basic plane), so that the text
// survives any code page. In JSON text such characters occur only inside strings, where the
// escape means the same character, so the JSON writers need not know about it. A character cut
// across two writes is kept until its last byte arrives.
class AsciiEscapingBuf : public std::streambuf {
 public:
  explicit AsciiEscapingBuf(std::streambuf* target) : target_(target) {}

  std::streambuf* target() const { return target_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  bool put(std::string_view text);

  std::streambuf* target_;
  std::string pending_;  // the first bytes of a character not yet complete
};

// The same escaping of a whole text.
std::string ascii_escaped(std::string_view text);

}  // namespace mibu
