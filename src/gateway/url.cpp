#include "gateway/url.hpp"

#include <array>
#include <cstring>
#include <vector>

#include "core/text.hpp"
#include "gateway/idn.hpp"

namespace mibu {

namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

int hex_value(char c) {
  if (is_digit(c)) {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  // Not a hex digit; callers test for a negative value before using the result.
  return -1;
}

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

// ---- IPv4 ----------------------------------------------------------------------------------

// One dotted part: decimal, 0x-prefixed hexadecimal or 0-prefixed octal, as browsers read it.
std::optional<std::uint64_t> ipv4_number(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  int radix = 10;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    // A bare "0x" leaves no digits and reads as 0.
    text.remove_prefix(2);
  } else if (text.size() >= 2 && text[0] == '0') {
    radix = 8;
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    int digit = hex_value(c);
    // hex_value accepts a to f whatever the radix, so this test also refuses "09" as octal and
    // "1a" as decimal.
    if (digit < 0 || digit >= radix) {
      return std::nullopt;
    }
    // Anything above 32 bits is refused by the caller; stop before the number overflows.
    if (value > (std::uint64_t{1} << 40)) {
      return std::uint64_t{1} << 40;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view host) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = host.find('.', start);
    // Empty labels are kept: "a." gives "a" and "", which lets the callers see a trailing dot.
    parts.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) {
      return parts;
    }
    start = dot + 1;
  }
}

// A host whose last label is a number is an IPv4 address (or nothing at all), never a name.
bool ends_in_a_number(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  // One trailing dot is ignored, as in "127.0.0.1."; the size test keeps an empty host from losing
  // its only label.
  if (parts.back().empty()) {
    if (parts.size() == 1) {
      return false;
    }
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    std::string_view digits = last.substr(2);
    return digits.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
  }
  return false;
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) {
    parts.pop_back();
  }
  if (parts.size() > 4) {
    return std::nullopt;
  }
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto number = ipv4_number(part);
    if (!number) {
      return std::nullopt;
    }
    numbers.push_back(*number);
  }
  // Each number before the last fills one byte; the last one fills all the bytes that remain.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) {
      return std::nullopt;
    }
  }
  // With three numbers the last may use 8 * (5 - 3) = 16 bits, so 1.2.65535 passes and 1.2.65536
  // does not.
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) {
    return std::nullopt;
  }
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    // For 127.1 the sum is 1 + (127 << 24), written out below as 127.0.0.1.
    address += numbers[i] << (8 * (3 - i));
  }
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) {
      text += '.';
    }
    text += std::to_string((address >> shift) & 0xFF);
  }
  return text;
}

// ---- IPv6 ----------------------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reading past the end gives NUL, which is no digit, colon or dot, so the look-aheads below need
  // no bounds test of their own.
  auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') {
      return std::nullopt;
    }
    p += 2;
    // `compress` is the index just after the gap's first zero piece. That piece is already
    // counted, so "::" stands for at least one zero.
    compress = ++piece;
  }
  while (p < input.size()) {
    if (piece == 8) {
      return std::nullopt;
    }
    if (at(p) == ':') {
      // A second "::" would leave the lengths of both gaps undecided.
      if (compress) {
        return std::nullopt;
      }
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Takes four digits at most; a fifth is left over as a stray character and fails below.
    while (length < 4 && hex_value(at(p)) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last 32 bits ("::ffff:127.0.0.1").
      if (length == 0 || piece > 6) {
        return std::nullopt;
      }
      // The digits were read as hexadecimal; go back and read them again as decimal.
      p -= length;
      int numbers_seen = 0;
      while (p < input.size()) {
        if (numbers_seen > 0) {
          if (at(p) != '.' || numbers_seen >= 4) {
            return std::nullopt;
          }
          ++p;
        }
        if (!is_digit(at(p))) {
          return std::nullopt;
        }
        int number = -1;
        while (is_digit(at(p))) {
          int digit = at(p) - '0';
          if (number == 0) {
            return std::nullopt;  // no leading zeros
          }
          number = number < 0 ? digit : number * 10 + digit;
          if (number > 255) {
            return std::nullopt;
          }
          ++p;
        }
        // Two decimal numbers share one piece: 127 then 0 gives 127 * 0x100 + 0 = 0x7f00.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + number);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) {
          ++piece;
        }
      }
      if (numbers_seen != 4) {
        return std::nullopt;
      }
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end has no piece after it. "1::" passes because its second colon is
      // still unread at this point.
      if (p >= input.size()) {
        return std::nullopt;
      }
    } else if (p < input.size()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Moves the pieces after the gap to the end, last one first, swapping zeros into their place.
    // For "::1", `compress` is 1 and `piece` is 2, so a single swap takes address[1] to
    // address[7].
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialise_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::size_t best_start = 8;
  // Starting at 1 leaves a lone zero piece written as "0"; the strict comparison below keeps the
  // earlier of two equal runs.
  std::size_t best_length = 1;
  for (std::size_t i = 0; i < 8;) {
    std::size_t j = i;
    while (j < 8 && address[j] == 0) {
      ++j;
    }
    if (j - i > best_length) {
      best_start = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == best_start) {
      // The piece before the run has already written one colon, so one more completes the "::"
      // unless the run comes first.
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    std::string piece;
    // The test for an empty piece makes zero come out as "0" and not as nothing.
    for (unsigned v = address[i]; v != 0 || piece.empty(); v >>= 4) {
      piece.insert(piece.begin(), kHex[v & 0xF]);
    }
    out += piece;
    if (i != 7) {
      out += ':';
    }
  }
  out += ']';
  return out;
}

// ---- Host ----------------------------------------------------------------------------------

bool is_forbidden_domain_byte(unsigned char c) {
  // The percent sign is on the list, so text that is still escaped after one decoding, such as
  // "%2541", is refused.
  return c <= 0x20 || c == 0x7F || std::strchr("#%/:<>?@[\\]^|", c) != nullptr;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct ParsedHost {
  std::string host;
  bool unicode = false;  // the name was written with characters outside ASCII
};

// The host as contacted, or why the text is not a host.
Result<ParsedHost, std::string> parse_host(std::string_view input) {
  if (input.empty()) {
    return std::string("empty host");
  }
  // Brackets are looked for in the raw text: a percent-encoded bracket does not start an IPv6
  // address and is refused below as a forbidden byte.
  if (input.front() == '[') {
    if (input.back() != ']') {
      return std::string("unclosed IPv6 address");
    }
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) {
      return std::string("invalid IPv6 address");
    }
    return ParsedHost{serialise_ipv6(*address)};
  }
  std::string domain = percent_decode(input);
  if (!is_valid_utf8(domain)) {
    return std::string("host is not UTF-8");
  }
  bool unicode = false;
  for (char c : domain) {
    unicode = unicode || static_cast<unsigned char>(c) >= 0x80;
  }
  if (unicode) {
    // An internationalised name is contacted in its ASCII form, which must then be a host
    // name like any other (full-width letters may map to "localhost", or to a forbidden byte).
    std::optional<std::string> ascii = idn_to_ascii(domain);
    if (!ascii || ascii->empty()) {
      return std::string("host is not a valid internationalised domain name");
    }
    domain = std::move(*ascii);
  }
  for (char c : domain) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
      return std::string("invalid character in host");
    }
  }
  domain = to_lower_ascii(domain);
  // Comes after decoding and conversion, so that a number written with escapes is read as an
  // address too: "%3127.1" becomes 127.1 and then 127.0.0.1.
  if (ends_in_a_number(domain)) {
    auto address = parse_ipv4(domain);
    if (!address) {
      return std::string("invalid IPv4 address");
    }
    return ParsedHost{std::move(*address), unicode};
  }
  return ParsedHost{std::move(domain), unicode};
}

// ---- Parts of the URL ------------------------------------------------------------------------

// Tabs and line breaks anywhere are dropped, as browsers drop them.
std::string without_tabs_and_line_breaks(std::string_view text) {
  std::string input;
  input.reserve(text.size());
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') {
      input += c;
    }
  }
  return input;
}

// Where the scheme ends (its colon), when the text starts with one.
std::optional<std::size_t> scheme_end(std::string_view input) {
  std::size_t colon = input.find(':');
  if (input.empty() || !is_alpha(input[0]) || colon == std::string_view::npos) {
    return std::nullopt;
  }
  for (std::size_t i = 1; i < colon; ++i) {
    char c = input[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
      return std::nullopt;
    }
  }
  return colon;
}

// The web schemes read a backslash as a slash.
bool is_web_slash(char c) {
  return c == '/' || c == '\\';
}

// The length of the authority at the start of `rest`: up to the path, the query or the fragment.
std::size_t authority_length(std::string_view rest) {
  std::size_t end = 0;
  while (end < rest.size() && !is_web_slash(rest[end]) && rest[end] != '?' && rest[end] != '#') {
    ++end;
  }
  return end;
}

// The host of a file URL, when it has one ("file://host/path"), taken off the front of `rest`.
// Empty when all is well, otherwise the fault.
std::optional<std::string> read_file_host(std::string_view& rest, UrlParts& url) {
  if (rest.size() < 2 || !is_web_slash(rest[0]) || !is_web_slash(rest[1])) {
    return std::nullopt;
  }
  rest.remove_prefix(2);
  std::size_t end = authority_length(rest);
  if (end > 0) {
    Result<ParsedHost, std::string> host = parse_host(rest.substr(0, end));
    if (!host.ok()) {
      return std::move(host).error();
    }
    url.host = host->host == "localhost" ? "" : host->host;
  }
  rest.remove_prefix(end);
  return std::nullopt;
}

// Where the port of an authority starts: the last colon outside an IPv6 address's brackets.
std::size_t port_colon_of(std::string_view authority) {
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') {
      in_brackets = true;
    } else if (authority[i] == ']') {
      in_brackets = false;
    } else if (authority[i] == ':' && !in_brackets) {
      return i;
    }
  }
  return std::string_view::npos;
}

// The port written after the colon: none when nothing is, otherwise decimal digits up to 65535.
Result<std::optional<std::uint16_t>, std::string> parse_port(std::string_view digits) {
  if (digits.empty()) {
    return std::optional<std::uint16_t>();
  }
  std::uint32_t port = 0;
  for (char c : digits) {
    if (!is_digit(c)) {
      return std::string("invalid port number");
    }
    port = port * 10 + static_cast<std::uint32_t>(c - '0');
    if (port > 65535) {
      return std::string("port number out of range");
    }
  }
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(port));
}

// The authority of a web URL (credentials, host, port), taken off the front of `rest` after any
// slashes. Empty when all is well, otherwise the fault.
std::optional<std::string> read_authority(std::string_view& rest, UrlParts& url) {
  while (!rest.empty() && is_web_slash(rest.front())) {
    rest.remove_prefix(1);
  }
  std::size_t end = authority_length(rest);
  std::string_view authority = rest.substr(0, end);
  rest.remove_prefix(end);
  if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    url.has_credentials = true;
    authority.remove_prefix(at + 1);
  }
  std::size_t port_colon = port_colon_of(authority);
  std::string_view host_text = authority.substr(0, port_colon);
  if (host_text.empty()) {
    return std::string("empty host");
  }
  Result<ParsedHost, std::string> host = parse_host(host_text);
  if (!host.ok()) {
    return std::move(host).error();
  }
  url.host = std::move(host->host);
  url.unicode_host = host->unicode;
  if (port_colon != std::string_view::npos) {
    Result<std::optional<std::uint16_t>, std::string> port =
        parse_port(authority.substr(port_colon + 1));
    if (!port.ok()) {
      return std::move(port).error();
    }
    url.port = *port;
  }
  return std::nullopt;
}

// Path and query as written ("/" when there is no path, backslashes in the path read as "/"),
// without the fragment.
std::string request_target(std::string_view rest) {
  rest = rest.substr(0, rest.find('#'));
  std::size_t query = rest.find('?');
  std::string target(rest.substr(0, query));
  for (char& c : target) {
    if (c == '\\') {
      c = '/';
    }
  }
  if (target.empty()) {
    target.push_back('/');
  }
  if (query != std::string_view::npos) {
    target += rest.substr(query);
  }
  return target;
}

}  // namespace

std::uint16_t UrlParts::port_or_default() const {
  if (port) {
    return *port;
  }
  return scheme == "https" ? 443 : 80;
}

std::string UrlParts::host_and_port() const {
  std::string text = host;
  if (port) {
    text += ':';
    text += std::to_string(*port);
  }
  return text;
}

Result<UrlParts, std::string> parse_url(std::string_view text) {
  const std::string input = without_tabs_and_line_breaks(text);
  if (input.find('\0') != std::string::npos) {
    return std::string("NUL byte in the address");
  }
  std::optional<std::size_t> colon = scheme_end(input);
  if (!colon) {
    return std::string("missing scheme (an absolute address starts with https://)");
  }

  UrlParts url;
  url.scheme = to_lower_ascii(std::string_view(input).substr(0, *colon));
  std::string_view rest = std::string_view(input).substr(*colon + 1);
  if (!is_special(url.scheme)) {
    // Only the web schemes are ever contacted; the others need no more than their name.
    url.opaque = !(rest.size() >= 2 && rest[0] == '/' && rest[1] == '/');
    return url;
  }
  std::optional<std::string> fault =
      url.scheme == "file" ? read_file_host(rest, url) : read_authority(rest, url);
  if (fault) {
    return std::move(*fault);
  }
  url.target = request_target(rest);
  return url;
}

// The dotted form must consist of digits and dots alone, so a name such as "127.example.com" does
// not pass for an address.
bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") {
    return true;
  }
  // Parsed hosts are already dotted decimal.
  return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace mibu
