#include "gateway/base_url.hpp"

#include "core/text.hpp"
#include "gateway/url.hpp"

namespace mibu {

namespace {

bool is_local_host(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
}

}  // namespace

Result<std::string> validate_base_url(std::string_view raw) {
  std::string url(trim(raw));

  // Both HTTP backends connect to the host this parser yields, so the host checked here is the
  // host that is contacted. Unknown schemes must parse so that they are refused as insecure
  // rather than reported as malformed.
  UrlParse parsed = parse_url(url);
  if (!parsed.parts) {
    return CliError::invalid("invalid_base_url", "网关地址格式非法：" + parsed.error);
  }
  const std::string& scheme = parsed.parts->scheme;
  const std::string& host = parsed.parts->host;

  if (!(scheme == "https" || (scheme == "http" && is_local_host(host)))) {
    return CliError::invalid(
        "insecure_base_url",
        "网关地址必须使用 https（本地测试允许 127.0.0.1/localhost），当前协议：" + scheme);
  }

  while (!url.empty() && url.back() == '/') {
    url.pop_back();
  }
  return url;
}

}  // namespace mibu
