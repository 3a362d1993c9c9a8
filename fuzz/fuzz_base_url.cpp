// Validation of the gateway address (--base-url). Properties:
// - an accepted address is the trimmed input without its trailing slashes (with an
//   internationalised host in its ASCII form instead of the typed one);
// - it holds no login, query or fragment, and its host is ASCII;
// - the URLs the program builds from it (address + request path) parse, with the same scheme,
//   host and port as the address that was checked, so plain http never leaves loopback;
// - the address libcurl is handed for such a URL (rebuilt from the parsed parts) names the same
//   host to libcurl, whenever libcurl takes it at all;
// - a refused address is invalid_base_url or insecure_base_url, and prints in both forms.
#include <curl/curl.h>

#include <memory>

#include "core/text.hpp"
#include "gateway/base_url.hpp"
#include "gateway/url.hpp"
#include "support/fuzz_support.hpp"

namespace {

// libcurl's reading of the host of a URL; nothing when it does not take the URL.
std::optional<std::string> curl_host(const std::string& text) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  char* raw = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK || raw == nullptr) {
    return std::nullopt;
  }
  std::string host = mibu::to_lower_ascii(raw);
  curl_free(raw);
  return host;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(mibu::fuzz::as_text(data, size));
  auto validated = mibu::validate_base_url(text);
  if (!validated.ok()) {
    const std::string& code = validated.error().code();
    FUZZ_CHECK(code == "invalid_base_url" || code == "insecure_base_url", code);
    mibu::fuzz::check_error_prints(validated.error());
    return 0;
  }
  const std::string& base = *validated;
  std::string expected(mibu::trim(text));
  while (!expected.empty() && expected.back() == '/') {
    expected.pop_back();
  }
  auto typed = mibu::parse_url(std::string(mibu::trim(text)));
  FUZZ_CHECK(typed.ok(), text);
  FUZZ_CHECK(base == expected || typed->unicode_host, base);
  FUZZ_CHECK(base.find_first_of("?#") == std::string::npos, base);

  auto checked = mibu::parse_url(base);
  FUZZ_CHECK(checked.ok(), base);
  const mibu::UrlParts& address = checked.value();
  FUZZ_CHECK(!address.has_credentials && !address.unicode_host, base);
  FUZZ_CHECK(address.host == typed->host, base);
  bool local =
      address.host == "127.0.0.1" || address.host == "localhost" || address.host == "[::1]";
  FUZZ_CHECK(address.scheme == "https" || (address.scheme == "http" && local), text);
  for (const char* path : {"/login", "/open/v1/orders/detail?orderId=5"}) {
    auto used = mibu::parse_url(base + path);
    FUZZ_CHECK(used.ok(), base + path);
    FUZZ_CHECK(used->scheme == address.scheme, base + path);
    FUZZ_CHECK(used->port == address.port, base + path);
    FUZZ_CHECK(used->host == address.host, base + path + " contacts " + used->host +
                                               " but the checked host was " + address.host);
    std::string handed = used->scheme + "://" + used->host_and_port() + used->target;
    if (auto host = curl_host(handed)) {
      FUZZ_CHECK(*host == address.host, handed + " reaches " + *host + " with libcurl");
    }
  }
  return 0;
}
