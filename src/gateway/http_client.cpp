#include "gateway/http_client.hpp"

#include <cstring>

#include "core/text.hpp"
#include "gateway/http_request_checks.hpp"

namespace mibu {

namespace {

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

bool is_token_char(unsigned char c) {
  return c > 0x20 && c < 0x7F && c != ':' && std::strchr("\"(),/;<=>?@[\\]{}", c) == nullptr;
}

}  // namespace

// A header that would let its value break out of its line (CR, LF) or that a server may alter
// (other control characters) is refused; the message names the header, never its value.
std::optional<std::string> header_fault(const std::string& name, const std::string& value) {
  if (name.empty()) {
    return std::string("请求头名称为空");
  }
  for (char c : name) {
    if (!is_token_char(static_cast<unsigned char>(c))) {
      return std::string("请求头名称含有不允许的字符");
    }
  }
  for (char c : value) {
    if (is_control(static_cast<unsigned char>(c))) {
      return "请求头 " + name + " 的值含有控制字符，请求未发送";
    }
  }
  return std::nullopt;
}

bool names_header(const HttpRequest& request, std::string_view wanted) {
  std::string lower = to_lower_ascii(wanted);
  for (const auto& header : request.headers) {
    if (to_lower_ascii(header.first) == lower) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
  std::optional<std::string> found;
  std::string wanted = to_lower_ascii(name);
  for (const auto& [key, value] : headers) {
    if (to_lower_ascii(key) == wanted) {
      found = value;
    }
  }
  return found;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  return find_header(headers, name);
}

std::uint64_t effective_timeout(std::uint64_t timeout_seconds) {
  return timeout_seconds < 5 ? 5 : timeout_seconds;
}

}  // namespace mibu
