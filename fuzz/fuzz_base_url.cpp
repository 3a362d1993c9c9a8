// Validation of the gateway address (--base-url). Properties:
// - an accepted address is the trimmed input without its trailing slashes (with an
//   internationalised host in its ASCII form instead of the typed one);
// - it holds no login, query or fragment, and its host is ASCII;
// - the URLs the program builds from it (address + request path) parse, with the same scheme
//   and the same host as the address that was checked, so plain http never leaves loopback;
// - a refused address is invalid_base_url or insecure_base_url, and prints in both forms.
#include <curl/curl.h>

#include <memory>

#include "core/text.hpp"
#include "gateway/base_url.hpp"
#include "support/fuzz_support.hpp"

namespace {

struct Parsed {
  bool ok = false;
  std::string scheme;
  std::string host;
  bool login = false;
};

bool is_ascii(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      return false;
    }
  }
  return true;
}

std::string part(CURLU* url, CURLUPart which) {
  char* raw = nullptr;
  if (curl_url_get(url, which, &raw, 0) != CURLUE_OK || raw == nullptr) {
    return {};
  }
  std::string text(raw);
  curl_free(raw);
  return text;
}

Parsed parse(const std::string& text) {
  Parsed parsed;
  std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
  if (text.find('\0') != std::string::npos ||
      curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return parsed;
  }
  parsed.ok = true;
  parsed.scheme = mibu::to_lower_ascii(part(url.get(), CURLUPART_SCHEME));
  parsed.host = mibu::to_lower_ascii(part(url.get(), CURLUPART_HOST));
  char* user = nullptr;
  parsed.login = curl_url_get(url.get(), CURLUPART_USER, &user, 0) == CURLUE_OK;
  curl_free(user);
  return parsed;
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
  Parsed typed = parse(std::string(mibu::trim(text)));
  FUZZ_CHECK(typed.ok, text);
  FUZZ_CHECK(base == expected || !is_ascii(typed.host), base);
  FUZZ_CHECK(base.find_first_of("?#") == std::string::npos, base);

  Parsed checked = parse(base);
  FUZZ_CHECK(checked.ok, base);
  FUZZ_CHECK(!checked.login, base);
  FUZZ_CHECK(is_ascii(checked.host), base);
  bool local = checked.host == "127.0.0.1" || checked.host == "localhost" ||
               checked.host == "::1" || checked.host == "[::1]";
  FUZZ_CHECK(checked.scheme == "https" || (checked.scheme == "http" && local), text);
  for (const char* path : {"/login", "/open/v1/orders/detail?orderId=5"}) {
    Parsed used = parse(base + path);
    FUZZ_CHECK(used.ok, base + path);
    FUZZ_CHECK(used.scheme == checked.scheme, base + path);
    FUZZ_CHECK(used.host == checked.host, base + path + " contacts " + used.host +
                                              " but the checked host was " + checked.host);
  }
  return 0;
}
