/*
 * Checks, trims, parses and escapes UTF-8 text, with no state kept between calls. Trimming,
 * validation and escaping for display share one strict decoder whose length of zero means bad
 * bytes, and each caller settles what follows: trimming stops, validation fails, escaping writes
 * the byte in hex. The narrower and signed integer parsers build on the unsigned 64-bit one and
 * add their own range checks. Quoting for a shell or for roff compares single bytes instead, which
 * is enough because no byte of a multi-byte character equals an ASCII one.
 */
#include "core/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

namespace mibu {

namespace {

// Decodes the code point at text[i] if it is valid UTF-8; returns its length, or 0.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& cp) {
  // The cast matters where char is signed: 0xE3 would be negative there, and the test against 0x80
  // would take it for ASCII.
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t len;
  char32_t min;
  // The lead byte gives the length and the top bits of the code point; min is the smallest value
  // that needs that length. A continuation byte (10xxxxxx) or 0xF8 and above matches no case and
  // is refused.
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
    min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
    min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before its absent bytes are read.
  if (i + len > text.size()) {
    return 0;
  }
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      return 0;
    }
    // Each continuation byte adds six bits: E3 80 80 gives 0x3, then 0xC0, then 0x3000.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms fail the min test (C0 80 decodes to 0, below 0x80); surrogates and values above
  // U+10FFFF are not valid in UTF-8 either.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return len;
}

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// Length of the white-space code point that ends at text[end - 1], or 0.
std::size_t trailing_space_len(std::string_view text, std::size_t end) {
  // Steps back over at most four bytes, the longest UTF-8 sequence, to the nearest byte that is
  // not a continuation byte. For a text ending in U+3000 (E3 80 80) that happens at len 3.
  for (std::size_t len = 1; len <= 4 && len <= end; ++len) {
    std::size_t start = end - len;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      continue;  // continuation byte: keep looking for the lead byte
    }
    char32_t cp;
    std::size_t n = decode_utf8(text, start, cp);
    // The decoded length must reach exactly to end: in 20 80 the space decodes to one byte while
    // len is 2, so the stray 80 counts as content.
    return (n == len && is_white_space(cp)) ? len : 0;
  }
  return 0;
}

}  // namespace

// The result is a view into the caller's text and is valid only as long as that text; trim_copy
// gives one that stands alone. Bytes that are not UTF-8 count as content and stop the trimming on
// their side.
std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp;
    std::size_t n = decode_utf8(text, begin, cp);
    if (n == 0 || !is_white_space(cp)) {
      break;
    }
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t n = trailing_space_len(text, end);
    if (n == 0) {
      break;
    }
    end -= n;
  }
  return text.substr(begin, end - begin);
}

std::string trim_copy(std::string_view text) {
  return std::string(trim(text));
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Runs of ASCII, which most texts mostly are, are checked eight bytes at a time.
    while (text.size() - i >= 8) {
      std::uint64_t word;
      // memcpy reads the word at any alignment. The mask tests the top bit of each of the eight
      // bytes, so byte order does not matter.
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080ULL) != 0) {
        break;
      }
      i += 8;
    }
    // The eight-byte steps can land exactly on the end, where text[i] must not be read.
    if (i >= text.size()) {
      break;
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    std::size_t n = decode_utf8(text, i, cp);
    if (n == 0) {
      return false;
    }
    i += n;
  }
  return true;
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // Only one '+' is dropped: a second one fails below as a non-digit, and a lone '+' leaves an
  // empty text.
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as unsigned overflow would wrap silently. After
    // 1844674407370955161 a final 5 still fits (the maximum ends in 5), while for a final 6 the
    // limit drops to 1844674407370955160 and the number is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  auto value = parse_u64(text);
  if (!value || *value > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  // parse_u64 accepts a '+' of its own, so "-+5" and "++5" have to be refused here.
  if (text.empty() || text[0] == '+') {
    return std::nullopt;
  }
  auto magnitude = parse_u64(text);
  if (!magnitude) {
    return std::nullopt;
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    // The negative range reaches one further than the positive: 9223372036854775808 is accepted
    // only after '-', and is returned as min() directly because it does not fit in int64_t before
    // it is negated.
    if (*magnitude > kMax + 1) {
      return std::nullopt;
    }
    return *magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                  : -static_cast<std::int64_t>(*magnitude);
  }
  if (*magnitude > kMax) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(*magnitude);
}

namespace {

std::string escaped_text(std::string_view text, bool keep_line_breaks) {
  std::string out;
  out.reserve(text.size());
  char escape[8];
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    std::size_t n = decode_utf8(text, i, cp);
    if (n == 0) {
      // Only one byte is consumed, so decoding resumes at the very next one: a lone E4 before "a"
      // gives "\xe4a".
      std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned char>(text[i]));
      out += escape;
      ++i;
      continue;
    }
    bool kept = keep_line_breaks && (cp == '\n' || cp == '\t');
    bool control = (cp < 0x20 && !kept) || (cp >= 0x7F && cp <= 0x9F);
    if (control) {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(cp));
      out += escape;
    } else {
      out.append(text, i, n);
    }
    i += n;
  }
  return out;
}

}  // namespace

std::string printable_text(std::string_view text) {
  return escaped_text(text, true);
}

std::string one_line_text(std::string_view text) {
  return escaped_text(text, false);
}

std::string shell_quoted(std::string_view text) {
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("%+,-./:=@_").find(c) != std::string_view::npos;
  };
  // all_of is true for an empty range, so empty text needs its own test: it has to come out as ''
  // to remain a word at all.
  if (!text.empty() && std::all_of(text.begin(), text.end(), plain)) {
    return std::string(text);
  }
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and opens them again: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::filesystem::path path_from_utf8(std::string_view text) {
  // A path takes char8_t text as UTF-8 on every platform; plain char would be read in the system's
  // narrow encoding, which on Windows is a code page.
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string path_to_utf8(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

namespace {

std::string roff_escaped(std::string_view text, bool cjk_breaks) {
  std::string out;
  bool line_start = true;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // "\&" prints nothing, but the '.' or quote is then no longer first on its line, where roff
    // would read a request.
    if (line_start && (c == '.' || c == '\'')) {
      out += "\\&";
    }
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
    line_start = c == '\n';
    // Chinese and Japanese text has no spaces: a break point ("\:") after each of its characters
    // (U+3000 to U+9FFF and the full-width forms, three bytes in UTF-8) lets a line end there.
    auto lead = static_cast<unsigned char>(c);
    bool cjk = (lead >= 0xE3 && lead <= 0xE9) || lead == 0xEF;
    // The break is added only when another non-ASCII byte follows, so there is none before ASCII,
    // a line feed or the end of the text. The character's other two bytes are copied here, hence
    // the skip of two.
    if (cjk_breaks && cjk && i + 3 < text.size() &&
        static_cast<unsigned char>(text[i + 3]) >= 0x80) {
      out.append(text.substr(i + 1, 2));
      out += "\\:";
      i += 2;
    }
  }
  return out;
}

}  // namespace

std::string roff_text(std::string_view text) {
  return roff_escaped(text, true);
}

std::string roff_literal(std::string_view text) {
  return roff_escaped(text, false);
}

std::string roff_page_header(std::string_view title, std::string_view program) {
  // The strings from roff_text are temporaries that live until the end of this full expression, so
  // the views stay valid while concat reads them.
  return concat(
      {".\\\" Generated from the program's own option list; edit the source, not this file.\n",
       ".TH ", roff_text(title), " 1 \"\" \"", roff_text(program),
       "\" \"User Commands\"\n.ad l\n.nh\n"});
}

std::string join(const std::vector<std::string>& words, std::string_view separator) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) {
      text.append(separator);
    }
    text.append(word);
  }
  return text;
}

std::string concat(std::initializer_list<std::string_view> parts) {
  std::size_t size = 0;
  for (std::string_view part : parts) {
    size += part.size();
  }
  std::string text;
  text.reserve(size);
  for (std::string_view part : parts) {
    text.append(part);
  }
  return text;
}

}  // namespace mibu
