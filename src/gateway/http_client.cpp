/*
 * Vets each request before a backend sends it, then bounds and words what comes back. A backend
 * calls check_request first and connects only to the parts it returns. Once the answer's head is
 * in, reserve_answer_body sizes the buffer from Content-Length, append_answer_bytes adds each
 * chunk, and describe_body_failure turns a refusal into the reported error. The only state kept
 * between calls is the start result held by ensure_http_runtime.
 */
#include "gateway/http_client.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/text.hpp"
#include "gateway/http_backend.hpp"

namespace mibu {

namespace {

bool is_control(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

bool is_token_char(unsigned char c) {
  // The range test must come first: strchr also matches the terminating NUL, and c > 0x20 has
  // already ruled that out. Bytes from 0x80 up are refused, so a name is plain ASCII.
  return c > 0x20 && c < 0x7F && c != ':' && std::strchr("\"(),/;<=>?@[\\]{}", c) == nullptr;
}

std::string too_large_text(std::uint64_t limit) {
  std::string text = "响应体超过 ";
  // A limit of whole MiB is shown as such: 268435456 gives "256 MiB", while 1000 gives "1000 字节".
  text += limit % (1u << 20) == 0 ? std::to_string(limit >> 20) + " MiB"
                                  : std::to_string(limit) + " 字节";
  text += " 上限，已停止读取";
  return text;
}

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
  // Tab (0x09) counts as a control character here and is refused; bytes from 0x80 up, such as
  // UTF-8 text, pass.
  for (char c : value) {
    if (is_control(static_cast<unsigned char>(c))) {
      return "请求头 " + name + " 的值含有控制字符，请求未发送";
    }
  }
  return std::nullopt;
}

}  // namespace

bool names_header(const HttpRequest& request, std::string_view wanted) {
  std::string lower = to_lower_ascii(wanted);
  for (const auto& header : request.headers) {
    if (to_lower_ascii(header.first) == lower) {
      return true;
    }
  }
  return false;
}

Result<UrlParts, std::string> check_request(const HttpRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (auto fault = header_fault(name, value)) {
      return std::move(*fault);
    }
  }
  Result<UrlParts, std::string> parsed = parse_url(request.url);
  if (!parsed.ok() || (parsed->scheme != "http" && parsed->scheme != "https")) {
    return std::string("请求地址不是 http 或 https 地址");
  }
  return parsed;
}

HttpFailure send_failure(std::string error) {
  return HttpFailure{HttpFailure::Stage::Send, std::move(error), {}};
}

bool bypasses_proxy(const UrlParts& url) {
  return is_loopback_host(url.host);
}

BodyAppend append_answer_bytes(std::string& body, std::string_view bytes,
                               std::uint64_t limit) noexcept {
  // The first test keeps the unsigned subtraction from wrapping. With a limit of 10 and 8 bytes
  // stored, 2 more fit and 3 are refused.
  if (body.size() > limit || bytes.size() > limit - body.size()) {
    return BodyAppend::TooLarge;
  }
  try {
    body.append(bytes);
  } catch (const std::bad_alloc&) {
    return BodyAppend::OutOfMemory;
  } catch (...) {
    return BodyAppend::OutOfMemory;  // std::length_error: no more memory to be had either
  }
  return BodyAppend::Stored;
}

std::optional<std::uint64_t> content_length(const HeaderList& headers) {
  std::optional<std::string> value = find_header(headers, "Content-Length");
  // At most 18 digits stay well below the 64-bit maximum (about 1.8e19), so stoull cannot throw.
  // Signs, spaces and lists such as "5, 5" fail the digit test.
  if (!value || value->empty() || value->size() > 18 ||
      value->find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoull(*value);
}

void reserve_answer_body(HttpResponse& response, std::uint64_t limit) {
  std::optional<std::uint64_t> length = content_length(response.headers);
  // A missing or larger length reserves nothing and is no error here; append_answer_bytes still
  // enforces the limit on the bytes that arrive.
  if (length && *length <= limit) {
    response.body.reserve(static_cast<std::size_t>(*length));
  }
}

// Sets only the error text and the memory flag; stage and partial answer are the caller's to fill.
// The limit is not read for OutOfMemory.
void describe_body_failure(BodyAppend refusal, std::uint64_t limit, HttpFailure& failure) {
  if (refusal == BodyAppend::OutOfMemory) {
    failure.error = "内存不足，未能收下完整的响应";
    failure.out_of_memory = true;
  } else {
    failure.error = too_large_text(limit);
  }
}

std::optional<std::string> find_header(const HeaderList& headers, std::string_view name) {
  std::optional<std::string> found;
  std::string wanted = to_lower_ascii(name);
  for (const auto& [key, value] : headers) {
    if (to_lower_ascii(key) == wanted) {
      // No early exit: a later match overwrites an earlier one, so the last wins.
      found = value;
    }
  }
  return found;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  return find_header(headers, name);
}

std::chrono::milliseconds effective_timeout(std::uint64_t timeout_seconds,
                                            std::chrono::milliseconds minimum) {
  constexpr auto kLongest = std::chrono::milliseconds::max();
  constexpr auto kLongestSeconds = static_cast<std::uint64_t>(kLongest.count() / 1000);
  // The comparison precedes the conversion because seconds are multiplied by 1000 and could
  // overflow. With a 5000 ms minimum, 3 gives 5000 ms and 30 gives 30000 ms.
  const std::chrono::milliseconds given =
      timeout_seconds > kLongestSeconds
          ? kLongest
          : std::chrono::seconds(static_cast<std::int64_t>(timeout_seconds));
  return std::max(given, minimum);
}

Result<HttpClient> build_http_client(std::chrono::milliseconds timeout, const CaBundle* extra_ca) {
  MIBU_TRY(HttpClient client, build_http_client(timeout));
  if (extra_ca != nullptr) {
    MIBU_TRY_STATUS(client.trust_extra_ca(*extra_ca));
  }
  return client;
}

Status start_http_runtime(bool (*init)()) {
  if (init()) {
    return {};
  }
  return CliError::transport("runtime_start_failed", "Failed building the Runtime", std::nullopt,
                             false);
}

Status ensure_http_runtime() {
  // A static's initialisation runs once even when threads race to it.
  static const Status started = start_http_runtime();
  return started;
}

}  // namespace mibu
