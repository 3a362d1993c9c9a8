#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace mibu {

// An absolute URL taken apart the way browsers do (the WHATWG URL rules for scheme, authority
// and host). The gateway address is checked with it, and both HTTP backends connect to the host
// it yields, so the host that is checked is the host that is contacted on every platform.
struct UrlParts {
  std::string scheme;  // lower case
  // Lower case ASCII for names, dotted decimal for IPv4 (also when written as 0x7f.1 or
  // 2130706433), bracketed and compressed for IPv6 ("[::1]"); empty when the URL has none.
  std::string host;
  std::optional<std::uint16_t> port;  // only when written; never the scheme's default
  // Written with characters outside ASCII (an internationalised name): `host` is its ASCII
  // ("xn--") form, which is what is contacted.
  bool unicode_host = false;
  bool has_credentials = false;  // a user name or password before the host
  // Path and query exactly as written, starting with "/" (a missing path is "/"); backslashes
  // in the path read as "/" for the web schemes, as browsers read them. The fragment is dropped.
  std::string target;
  // The opaque rest of a URL of a scheme without authority ("mailto:x").
  bool opaque = false;

  // The default port of http (80) and https (443) when none was written.
  std::uint16_t port_or_default() const;
  bool is_https() const { return scheme == "https"; }
  // The host as sent in a Host header and TLS: "[::1]" keeps its brackets.
  std::string host_and_port() const;
};

// The parts of an absolute URL, or why the text is not one.
Result<UrlParts, std::string> parse_url(std::string_view text);

// 127.0.0.0/8, ::1 or the name localhost: a host on this machine.
bool is_loopback_host(std::string_view parsed_host);

}  // namespace mibu
