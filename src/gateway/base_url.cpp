#include "gateway/base_url.hpp"

#include <curl/curl.h>
#include <locale.h>

#include <memory>
#include <optional>

#include "core/text.hpp"

namespace mibu {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  CURLUcode rc = curl_url_get(url, part, &raw, flags);
  // Owned whatever the outcome: a failed IDN conversion leaves the copied host behind.
  std::unique_ptr<char, CurlTextDeleter> owned(raw);
  if (rc != CURLUE_OK || raw == nullptr) {
    return std::nullopt;
  }
  return std::string(owned.get());
}

CliError malformed(const std::string& description) {
  return CliError::invalid("invalid_base_url", "网关地址格式非法：" + description);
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

// The authority: what lies between "scheme://" and the next "/".
std::optional<std::string_view> authority_of(std::string_view url) {
  std::optional<std::size_t> start = authority_start(url);
  if (!start) {
    return std::nullopt;
  }
  std::string_view rest = url.substr(*start);
  return rest.substr(0, rest.find('/'));
}

// The checks that need no URL parser, so that every platform answers them alike.
std::optional<CliError> text_fault(std::string_view url) {
  if (url.find('?') != std::string_view::npos || url.find('#') != std::string_view::npos) {
    return malformed("地址中不能包含查询参数（?）或片段（#），请求路径会直接拼接在地址之后");
  }
  if (auto authority = authority_of(url); authority && authority->find('@') != std::string::npos) {
    return malformed("地址中不能包含用户名或密码，账号请用 --account 与 --password 提供");
  }
  return std::nullopt;
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

// The ASCII (punycode) form of the parsed URL's host, by libcurl's IDNA conversion. libcurl
// reads a host name in the encoding of the C locale, which stays "C" in this program whatever
// the environment says, so the conversion runs under a UTF-8 locale for this thread only.
std::optional<std::string> ascii_host(CURLU* url) {
  locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  locale_t previous = utf8 != static_cast<locale_t>(nullptr) ? uselocale(utf8) : nullptr;
  std::optional<std::string> host = url_part(url, CURLUPART_HOST, CURLU_PUNYCODE);
  if (utf8 != static_cast<locale_t>(nullptr)) {
    uselocale(previous);
    freelocale(utf8);
  }
  if (host && (host->empty() || !is_ascii(*host))) {
    return std::nullopt;
  }
  return host;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
}

Result<std::string> validate_base_url(std::string_view raw) {
  std::string url(trim(raw));

  // The check uses the parser that will later connect, so the host checked here is the host
  // that is contacted. Unknown schemes must parse so that they are refused as insecure rather
  // than reported as malformed.
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) {
    return malformed(curl_url_strerror(CURLUE_OUT_OF_MEMORY));
  }
  // A NUL byte would silently cut the text short inside the parser.
  if (url.find('\0') != std::string::npos) {
    return malformed(curl_url_strerror(CURLUE_MALFORMED_INPUT));
  }
  if (CURLUcode rc =
          curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return malformed(curl_url_strerror(rc));
  }
  if (auto fault = text_fault(url)) {
    return std::move(*fault);
  }
  // Whatever the parser took for a login, in whatever spelling.
  if (url_part(parsed.get(), CURLUPART_USER) || url_part(parsed.get(), CURLUPART_PASSWORD) ||
      url_part(parsed.get(), CURLUPART_OPTIONS)) {
    return malformed("地址中不能包含用户名或密码，账号请用 --account 与 --password 提供");
  }

  std::string typed_host = url_part(parsed.get(), CURLUPART_HOST).value_or("");
  std::string host = typed_host;
  if (!is_ascii(typed_host)) {
    std::optional<std::string> converted = ascii_host(parsed.get());
    if (!converted) {
      return malformed("主机名不是有效的国际化域名");
    }
    host = std::move(*converted);
  }
  std::string scheme = to_lower_ascii(url_part(parsed.get(), CURLUPART_SCHEME).value_or(""));
  if (!(scheme == "https" || (scheme == "http" && is_loopback_host(to_lower_ascii(host))))) {
    return CliError::invalid(
        "insecure_base_url",
        "网关地址必须使用 https（本地测试允许 127.0.0.1/localhost），当前协议：" + scheme);
  }

  if (host != typed_host) {
    // The text holds no login, so in "scheme://host..." the host follows "://" exactly as the
    // parser returned it; an address written any other way is not rewritten on a guess.
    std::optional<std::size_t> at = authority_start(url);
    if (!at || url.compare(*at, typed_host.size(), typed_host) != 0) {
      return malformed("国际化域名的地址须写成 https://主机名/…");
    }
    url.replace(*at, typed_host.size(), host);
  }
  while (!url.empty() && url.back() == '/') {
    url.pop_back();
  }
  return url;
}

}  // namespace mibu
