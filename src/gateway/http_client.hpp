#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace mibu {

struct CaBundle;

enum class HttpMethod { Get, Post };

// The largest answer body the program reads: a larger one is a read failure, noticed while it
// arrives, so that a broken or hostile gateway cannot make the program use unbounded memory.
// Far above any answer the gateway gives (a whole order list page is a few MiB).
inline constexpr std::uint64_t kMaxAnswerBytes = std::uint64_t{256} << 20;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The value of the last header of that name (compared without regard to ASCII case).
std::optional<std::string> find_header(const HeaderList& headers, std::string_view name);

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  // Added to the client's defaults (User-Agent, Accept: */*); a header named here
  // replaces the default of the same name.
  HeaderList headers;
  std::optional<std::string> body;
  // The request must reach the server at most once (a write). libcurl sends a request again,
  // unasked, when a connection it reused closes without an answer; a request on a new connection
  // is never sent twice, so its failure is reported instead.
  bool send_once = false;
};

struct HttpResponse {
  std::uint16_t status = 0;
  // Header names as received; look them up with header().
  HeaderList headers;
  std::string body;

  // The value of the last header of that name (compared without regard to ASCII case).
  std::optional<std::string> header(std::string_view name) const;
  // A 2xx status.
  bool succeeded() const { return status >= 200 && status <= 299; }
};

// Why a request did not complete. A failure before any response arrived (name resolution,
// connection, TLS, timeout, a header value that cannot be sent) is a send failure; a failure
// after the status line arrived is a read failure and keeps what was received so far.
struct HttpFailure {
  enum class Stage { Send, Read };
  Stage stage = Stage::Send;
  std::string error;           // the client library's description
  HttpResponse partial;        // status and headers received before a read failure
  bool out_of_memory = false;  // the answer could not be held
  // Nothing was sent because the program itself refused to send (the extra CA bundle a TLS
  // connection needs cannot be used): the command's error as it is, never retried.
  std::optional<CliError> refused = std::nullopt;
};

// The answer, or why there is none.
using HttpOutcome = Result<HttpResponse, HttpFailure>;

// The one HTTP client of an invocation, reused for every request so that reads share its
// connections. One backend per platform: libcurl (http_client_curl.cpp) and WinHTTP
// (http_client_winhttp.cpp); both verify TLS 1.2+ certificates and host names against the
// system's trust store (and the extra CA bundle the client was built with), follow no redirect,
// send no "Expect: 100-continue", and apply the overall per-request timeout.
class HttpClient {
 public:
  ~HttpClient();
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and reads the whole answer. A header whose value holds CR, LF or another
  // control character is refused as a send failure before anything goes out. An answer body
  // larger than the limit is a read failure. A loopback host is always contacted directly,
  // never through a proxy from the environment or the system settings (it would see plain http,
  // the token included, in clear and could answer for the gateway); every other request uses
  // such proxies as the platform's library does. An interrupt (see core/interrupt.hpp) cuts the
  // transfer short with an error saying so. Never throws.
  HttpOutcome send(const HttpRequest& request);

  // Lowers the answer body limit below kMaxAnswerBytes (tests, which need not send 256 MiB).
  void limit_answer_bytes(std::uint64_t bytes);

  // From now on the client trusts the certificates of `extra_ca` besides the system's store;
  // host names, validity dates and the chain are still checked. ca_file_invalid when the
  // platform's library cannot use one of them (the client then trusts none of them).
  Status trust_extra_ca(const CaBundle& extra_ca);
  // Whether trust_extra_ca succeeded on this client.
  bool trusts_extra_ca() const;
  // The file the system's store is read from, when the platform's library reads one (libcurl's
  // CA bundle); a bundle naming that file adds nothing.
  std::optional<std::filesystem::path> system_ca_file() const;

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  friend Result<HttpClient> build_http_client(std::chrono::milliseconds timeout);
};

// Process-wide initialisation of the HTTP library; called once, before the first client is built
// (ensure_http_runtime). False when it fails.
bool init_http_runtime();

// The same start as a status, for the front end: a failed `init` (init_http_runtime, or another
// start of the same shape) is the network error runtime_start_failed, "Failed building the
// Runtime".
Status start_http_runtime(bool (*init)() = init_http_runtime);

// start_http_runtime the first time it is called, in the process's first command that needs an
// HTTP client (and only then: `version`, `order prepare` or `auth status` never start the HTTP
// library or, through it, the TLS library); later calls give the first outcome. Thread-safe.
Status ensure_http_runtime();

// The shortest overall per-request timeout of the program: a smaller --timeout is raised to it.
inline constexpr std::chrono::milliseconds kMinimumTimeout = std::chrono::seconds(5);

// The --timeout value (seconds), raised to `minimum` when smaller; a value beyond what
// milliseconds can hold is the largest timeout. Tests pass a smaller minimum so that a request
// that times out does not keep them waiting.
std::chrono::milliseconds effective_timeout(std::uint64_t timeout_seconds,
                                            std::chrono::milliseconds minimum = kMinimumTimeout);

// The client with the user agent "mibu-partner/{version}" and the overall per-request timeout;
// http_init_failed when it cannot be built.
Result<HttpClient> build_http_client(std::chrono::milliseconds timeout);

// The same client, trusting the certificates of `extra_ca` (when given) in addition to the
// system's store (trust_extra_ca).
Result<HttpClient> build_http_client(std::chrono::milliseconds timeout, const CaBundle* extra_ca);

}  // namespace mibu
