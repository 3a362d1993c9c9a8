#pragma once

// What the HTTP backends (http_client_curl.cpp, http_client_winhttp.cpp) share, so that both
// check, limit and word things alike. Not for use outside src/gateway.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gateway/http_client.hpp"
#include "gateway/url.hpp"

namespace mibu {

// Whether the request names the header itself (compared without regard to ASCII case).
bool names_header(const HttpRequest& request, std::string_view wanted);

// The checks made before anything is sent. The value is the request's address as the shared
// parser takes it apart (the parser that checked the gateway address, so that the host
// contacted is the host that was checked); the error says why the request cannot go out: a
// header that cannot be sent, or an address that is not http or https.
Result<UrlParts, std::string> check_request(const HttpRequest& request);

// A failure before any answer arrived, in the words given.
HttpFailure send_failure(std::string error);

// A host on this machine is always reached directly: a proxy from the environment or the system
// settings would see plain http (the token) in clear, could answer in the gateway's place, and
// would reach its own machine rather than this one.
bool bypasses_proxy(const UrlParts& url);

// The error of a transfer cut short by an interrupt (Ctrl+C, SIGTERM).
inline constexpr std::string_view kInterruptedText = "收到中断信号，请求已中止";

// Appends bytes of an answer body as they arrive: refused when the body would outgrow `limit`
// (checked before anything is stored) or when memory runs out, never by an exception.
enum class BodyAppend { Stored, TooLarge, OutOfMemory };
BodyAppend append_answer_bytes(std::string& body, std::string_view bytes,
                               std::uint64_t limit) noexcept;

// The body length the answer's head announces: its Content-Length, when that is plain digits.
std::optional<std::uint64_t> content_length(const HeaderList& headers);

// Makes room for the body the head announces (when within `limit`), so that the body is stored
// once at its final size: grown as it arrives, it would be copied each time its room doubles,
// holding up to three times its size while the last copy is made, and keep up to twice its size.
// Throws std::bad_alloc when memory runs out.
void reserve_answer_body(HttpResponse& response, std::uint64_t limit);

// Fills in the failure of a transfer whose body could not be kept (TooLarge or OutOfMemory).
void describe_body_failure(BodyAppend refusal, std::uint64_t limit, HttpFailure& failure);

// The answer limit for a client: kMaxAnswerBytes, or less for tests.
inline std::uint64_t lowered_answer_limit(std::uint64_t bytes) {
  return bytes < kMaxAnswerBytes ? bytes : kMaxAnswerBytes;
}

}  // namespace mibu
