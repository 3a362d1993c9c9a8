#include "core/ascii_json.hpp"

namespace mibu {

namespace {

void append_u_escape(char32_t unit, std::string& out) {
  constexpr char kHex[] = "0123456789abcdef";
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    out.push_back(kHex[(unit >> shift) & 0xF]);
  }
}

// The bytes of a UTF-8 sequence that starts with `lead`; 1 for a byte that starts none.
std::size_t sequence_length(unsigned char lead) {
  return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
}

// Escapes the complete characters of `text` into `out` and returns how many bytes at its end
// begin a character that is not complete yet.
std::size_t escape_into(std::string_view text, std::string& out) {
  std::size_t at = 0;
  while (at < text.size()) {
    auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++at;
      continue;
    }
    std::size_t length = sequence_length(lead);
    if (length == 1) {
      out.push_back(static_cast<char>(lead));  // not UTF-8: passed on as it came
      ++at;
      continue;
    }
    if (at + length > text.size()) {
      return text.size() - at;
    }
    char32_t c = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      c = (c << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      append_u_escape(0xD800 + (c >> 10), out);
      append_u_escape(0xDC00 + (c & 0x3FF), out);
    } else {
      append_u_escape(c, out);
    }
    at += length;
  }
  return 0;
}

}  // namespace

std::string ascii_escaped(std::string_view text) {
  std::string out;
  std::size_t left = escape_into(text, out);
  out.append(text.substr(text.size() - left));
  return out;
}

bool AsciiEscapingBuf::put(std::string_view text) {
  std::string joined;
  if (!pending_.empty()) {
    joined = pending_ + std::string(text);
    text = joined;
  }
  std::string escaped;
  escaped.reserve(text.size());
  std::size_t left = escape_into(text, escaped);
  pending_.assign(text.substr(text.size() - left));
  auto count = static_cast<std::streamsize>(escaped.size());
  return target_->sputn(escaped.data(), count) == count;
}

AsciiEscapingBuf::int_type AsciiEscapingBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    return traits_type::not_eof(c);
  }
  char byte = traits_type::to_char_type(c);
  return put(std::string_view(&byte, 1)) ? c : traits_type::eof();
}

std::streamsize AsciiEscapingBuf::xsputn(const char* text, std::streamsize count) {
  return put(std::string_view(text, static_cast<std::size_t>(count))) ? count : 0;
}

int AsciiEscapingBuf::sync() {
  return target_->pubsync();
}

}  // namespace mibu
