#include "gateway/base_url.hpp"

#include <optional>

#include "core/text.hpp"
#include "gateway/url.hpp"

namespace mibu {

namespace {

CliError malformed(const std::string& description) {
  return CliError::invalid("invalid_base_url", "网关地址格式非法：" + description);
}

// The hosts plain http may go to: this machine by name, as the parser writes them.
bool is_local_host(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

// Where the authority of "scheme://authority/..." starts: after the scheme (which ends at the
// first ":") and "//". Nothing for a text written any other way.
std::optional<std::size_t> authority_start(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || url.substr(colon, 3) != "://") {
    return std::nullopt;
  }
  return colon + 3;
}

// The host as typed right after "scheme://": up to the port, the path or the end.
std::optional<std::string_view> typed_host(std::string_view url) {
  std::optional<std::size_t> start = authority_start(url);
  if (!start) {
    return std::nullopt;
  }
  std::string_view rest = url.substr(*start);
  return rest.substr(0, rest.find_first_of(":/\\"));
}

// An internationalised host is stored (and shown) in the ASCII form that is contacted. It is
// rewritten only where it stands, right after "scheme://", and only when the rewritten text
// reads as the same address: nothing is rewritten on a guess.
std::optional<std::string> with_ascii_host(const std::string& url, const UrlParts& parts) {
  std::optional<std::string_view> host = typed_host(url);
  if (!host || host->empty()) {
    return std::nullopt;
  }
  std::size_t at = static_cast<std::size_t>(host->data() - url.data());
  std::string rewritten = url;
  rewritten.replace(at, host->size(), parts.host);
  auto again = parse_url(rewritten);
  if (!again.ok() || again->unicode_host || again->host != parts.host ||
      again->port != parts.port || again->target != parts.target) {
    return std::nullopt;
  }
  return rewritten;
}

}  // namespace

Result<std::string> validate_base_url(std::string_view raw) {
  std::string url(trim(raw));

  // Both HTTP backends connect to the host this parser yields, so the host checked here is the
  // host that is contacted, on every platform alike. Unknown schemes must parse so that they
  // are refused as insecure rather than reported as malformed.
  auto parsed = parse_url(url);
  if (!parsed.ok()) {
    return malformed(parsed.error());
  }
  const UrlParts& parts = parsed.value();
  if (url.find('?') != std::string::npos || url.find('#') != std::string::npos) {
    return malformed("地址中不能包含查询参数（?）或片段（#），请求路径会直接拼接在地址之后");
  }
  if (parts.has_credentials) {
    return malformed("地址中不能包含用户名或密码，账号请用 --account 与 --password 提供");
  }
  if (!(parts.scheme == "https" || (parts.scheme == "http" && is_local_host(parts.host)))) {
    return CliError::invalid(
        "insecure_base_url",
        "网关地址必须使用 https（本地测试允许 127.0.0.1/localhost），当前协议：" + parts.scheme);
  }
  if (parts.unicode_host) {
    std::optional<std::string> ascii = with_ascii_host(url, parts);
    if (!ascii) {
      return malformed("国际化域名的地址须写成 https://主机名/…");
    }
    url = std::move(*ascii);
  }

  while (!url.empty() && url.back() == '/') {
    url.pop_back();
  }
  return url;
}

}  // namespace mibu
