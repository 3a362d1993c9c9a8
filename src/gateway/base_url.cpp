#include "gateway/base_url.hpp"

#include <curl/curl.h>

#include <memory>

#include "core/text.hpp"

namespace mibu {

namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

std::string url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK || raw == nullptr) {
    return {};
  }
  std::unique_ptr<char, CurlTextDeleter> owned(raw);
  return std::string(owned.get());
}

bool is_local_host(const std::string& host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
}

}  // namespace

Result<std::string> validate_base_url(std::string_view raw) {
  std::string url(trim(raw));

  // The check uses the parser that will later connect, so the host checked here is the host
  // that is contacted. Unknown schemes must parse so that they are refused as insecure rather
  // than reported as malformed.
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) {
    return CliError::invalid(
        "invalid_base_url",
        "网关地址格式非法：" + std::string(curl_url_strerror(CURLUE_OUT_OF_MEMORY)));
  }
  // A NUL byte would silently cut the text short inside the parser.
  if (url.find('\0') != std::string::npos) {
    return CliError::invalid(
        "invalid_base_url",
        "网关地址格式非法：" + std::string(curl_url_strerror(CURLUE_MALFORMED_INPUT)));
  }
  if (CURLUcode rc =
          curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK) {
    return CliError::invalid("invalid_base_url",
                             "网关地址格式非法：" + std::string(curl_url_strerror(rc)));
  }
  std::string scheme = to_lower_ascii(url_part(parsed.get(), CURLUPART_SCHEME));
  std::string host = to_lower_ascii(url_part(parsed.get(), CURLUPART_HOST));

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
