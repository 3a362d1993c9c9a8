#include "gateway/http_client.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

#include "core/interrupt.hpp"
#include "core/text.hpp"
#include "gateway/ca_bundle.hpp"
#include "gateway/http_backend.hpp"
#include "gateway/url.hpp"

namespace mibu {

namespace {

constexpr const char* kUserAgent = "mibu-partner/" MIBU_VERSION;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Certificates = std::vector<std::unique_ptr<X509, X509Deleter>>;

const char* method_name(HttpMethod method) {
  return method == HttpMethod::Post ? "POST" : "GET";
}

// What the callbacks collect while a transfer runs.
struct Transfer {
  HttpResponse response;
  bool final_status_seen = false;  // a status line other than 1xx arrived
  bool headers_done = false;       // the blank line after the final response's headers
  std::uint64_t max_body_bytes = kMaxAnswerBytes;
  BodyAppend body_refused = BodyAppend::Stored;  // why the body callback stopped the transfer
};

std::string_view strip_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

void on_header_line(Transfer& transfer, std::string_view line) {
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: an interim 1xx answer is replaced by the one that follows it.
    transfer.response.headers.clear();
    transfer.headers_done = false;
    std::size_t space = line.find(' ');
    std::uint16_t status = 0;
    if (space != std::string_view::npos) {
      std::size_t i = space + 1;
      for (int digits = 0; digits < 3 && i < line.size() && line[i] >= '0' && line[i] <= '9';
           ++digits, ++i) {
        status = static_cast<std::uint16_t>(status * 10 + (line[i] - '0'));
      }
    }
    transfer.response.status = status;
    transfer.final_status_seen = status >= 200;
    return;
  }
  if (transfer.headers_done) {
    return;  // trailers after a chunked body are not response headers
  }
  std::string_view content = strip_ows(line);
  if (content.empty()) {
    transfer.headers_done = transfer.final_status_seen;
    if (transfer.headers_done) {
      reserve_answer_body(transfer.response, transfer.max_body_bytes);
    }
    return;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !transfer.response.headers.empty()) {
    // An obsolete folded continuation line belongs to the previous header.
    std::string& value = transfer.response.headers.back().second;
    value += ' ';
    value += content;
    return;
  }
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    return;
  }
  transfer.response.headers.emplace_back(std::string(line.substr(0, colon)),
                                         std::string(strip_ows(line.substr(colon + 1))));
}

std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) {
  std::size_t bytes = size * count;
  try {
    on_header_line(*static_cast<Transfer*>(user), std::string_view(data, bytes));
  } catch (const std::bad_alloc&) {
    static_cast<Transfer*>(user)->body_refused = BodyAppend::OutOfMemory;
    return 0;
  } catch (...) {
    return 0;  // aborts the transfer; never let an exception cross libcurl
  }
  return bytes;
}

std::size_t body_callback(char* data, std::size_t size, std::size_t count, void* user) {
  std::size_t bytes = size * count;
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.body_refused = append_answer_bytes(transfer.response.body, std::string_view(data, bytes),
                                              transfer.max_body_bytes);
  return transfer.body_refused == BodyAppend::Stored ? bytes : 0;  // 0 stops the transfer
}

// Called by libcurl while a transfer runs, about once a second when nothing moves: an interrupt
// (Ctrl+C, SIGTERM) cuts the transfer short, so that the command can report it.
int progress_callback(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return interrupt_requested() ? 1 : 0;
}

// libcurl hands over the OpenSSL context of each new connection before its handshake, with the
// system's trust store already loaded: the extra certificates join that store, so that both are
// trusted. Verification itself (chain, dates, host name) stays libcurl's and OpenSSL's.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* user) {
  const auto& certificates = *static_cast<const Certificates*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr) {
    return CURLE_SSL_CACERT_BADFILE;
  }
  for (const auto& cert : certificates) {
    // A certificate already in the store (a connection that shares a cached store) counts as
    // added.
    if (X509_STORE_add_cert(store, cert.get()) != 1) {
      ERR_clear_error();
      return CURLE_SSL_CACERT_BADFILE;
    }
  }
  return CURLE_OK;
}

long timeout_ms(std::chrono::milliseconds timeout) {
  return static_cast<long>(std::min<std::chrono::milliseconds::rep>(timeout.count(), LONG_MAX));
}

}  // namespace

struct HttpClient::Impl {
  std::chrono::milliseconds timeout{};
  std::uint64_t max_answer_bytes = kMaxAnswerBytes;
  std::unique_ptr<CURL, EasyDeleter> handle;
  char error_buffer[CURL_ERROR_SIZE] = {};
  Certificates extra_ca;  // trusted besides the system's store (--ca-file)

  // The settings every request starts from. Applied again after each reset so that nothing of
  // an earlier request (method, body, headers) carries over; the reset keeps the handle's live
  // connections, so requests still share them.
  CURLcode apply_defaults() {
    CURL* h = handle.get();
    error_buffer[0] = '\0';
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
      if (rc == CURLE_OK) {
        rc = curl_easy_setopt(h, option, value);
      }
    };
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, kUserAgent);
    set(CURLOPT_TIMEOUT_MS, timeout_ms(timeout));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    // The path travels exactly as the caller wrote it; no dot segments are folded away.
    set(CURLOPT_PATH_AS_IS, 1L);
    // Behind a proxy from the environment, the proxy's answer to CONNECT is not the gateway's
    // answer: only the latter may count as "a response arrived".
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!extra_ca.empty()) {
      // Not CURLOPT_CAINFO: that would replace the system's store instead of adding to it.
      set(CURLOPT_SSL_CTX_FUNCTION, &add_extra_ca);
      set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&extra_ca));
    }
    return rc;
  }

  std::string error_text(CURLcode rc) const {
    if (error_buffer[0] != '\0') {
      return std::string(error_buffer);
    }
    return curl_easy_strerror(rc);
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

HttpOutcome HttpClient::send(const HttpRequest& request) {
  // libcurl is handed the address rebuilt from the shared parser's parts, so the host it
  // contacts is the host that was checked.
  Result<UrlParts, std::string> checked = check_request(request);
  if (!checked.ok()) {
    return send_failure(std::move(checked).error());
  }
  const UrlParts& address = checked.value();
  const std::string url = address.scheme + "://" + address.host_and_port() + address.target;

  Impl& impl = *impl_;
  CURL* h = impl.handle.get();
  curl_easy_reset(h);
  CURLcode rc = impl.apply_defaults();

  Slist headers;
  auto append = [&](const std::string& line) {
    curl_slist* extended = curl_slist_append(headers.get(), line.c_str());
    if (extended == nullptr) {
      rc = CURLE_OUT_OF_MEMORY;
      return;
    }
    (void)headers.release();
    headers.reset(extended);
  };
  for (const auto& [name, value] : request.headers) {
    // "Name:" would remove the header; "Name;" is libcurl's way to send it with no value.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl asks for "100-continue" before large bodies; the gateway is sent the body at once.
  if (!names_header(request, "Expect")) {
    append("Expect:");
  }
  // libcurl labels every POST body as a form unless told otherwise; the program never sends one.
  if (request.method == HttpMethod::Post && !names_header(request, "Content-Type")) {
    append("Content-Type:");
  }

  Transfer transfer;
  transfer.max_body_bytes = impl.max_answer_bytes;
  auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) {
      rc = curl_easy_setopt(h, option, value);
    }
  };
  set(CURLOPT_URL, url.c_str());
  if (bypasses_proxy(address)) {
    // For this request only: the reset before the next one brings the environment's proxies
    // back for everything else.
    set(CURLOPT_NOPROXY, "*");
  }
  if (request.send_once) {
    set(CURLOPT_FRESH_CONNECT, 1L);
  }
  if (request.body || request.method == HttpMethod::Post) {
    // The request outlives the transfer, so libcurl may read the body in place.
    const char* body = request.body ? request.body->data() : "";
    set(CURLOPT_POSTFIELDSIZE_LARGE,
        static_cast<curl_off_t>(request.body ? request.body->size() : 0));
    set(CURLOPT_POSTFIELDS, body);
    if (request.method != HttpMethod::Post) {
      set(CURLOPT_CUSTOMREQUEST, method_name(request.method));
    }
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  set(CURLOPT_HTTPHEADER, headers.get());
  set(CURLOPT_HEADERFUNCTION, &header_callback);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  set(CURLOPT_WRITEFUNCTION, &body_callback);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  set(CURLOPT_XFERINFOFUNCTION, &progress_callback);
  set(CURLOPT_NOPROGRESS, 0L);
  if (rc != CURLE_OK) {
    return send_failure(impl.error_text(rc));
  }

  // From the first request on, an interrupt is reported instead of ending the process.
  hold_interrupts();
  if (interrupt_requested()) {
    return send_failure(std::string(kInterruptedText));
  }
  rc = curl_easy_perform(h);
  // The list must outlive the transfer only; drop it before the handle is used again.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);

  if (rc == CURLE_OK && !transfer.headers_done) {
    // libcurl accepts an answer whose connection closed inside the header section; the headers
    // (and any body) of such an answer are incomplete.
    return HttpFailure{HttpFailure::Stage::Read, "响应头未接收完整，连接已断开",
                       std::move(transfer.response)};
  }
  if (rc == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = static_cast<std::uint16_t>(status);
    return std::move(transfer.response);
  }
  HttpFailure failure;
  failure.error = impl.error_text(rc);
  if (rc == CURLE_ABORTED_BY_CALLBACK && interrupt_requested()) {
    failure.error = kInterruptedText;
  } else if (transfer.body_refused != BodyAppend::Stored) {
    describe_body_failure(transfer.body_refused, transfer.max_body_bytes, failure);
  }
  if (transfer.final_status_seen) {
    failure.stage = HttpFailure::Stage::Read;
    failure.partial = std::move(transfer.response);
  } else {
    failure.stage = HttpFailure::Stage::Send;
  }
  return failure;
}

void HttpClient::limit_answer_bytes(std::uint64_t bytes) {
  impl_->max_answer_bytes = lowered_answer_limit(bytes);
}

bool init_http_runtime() {
  return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

Status HttpClient::trust_extra_ca(const CaBundle& extra_ca) {
  Certificates certificates;
  for (std::size_t i = 0; i < extra_ca.certificates.size(); ++i) {
    const std::vector<std::uint8_t>& der = extra_ca.certificates[i];
    const unsigned char* at = der.data();
    std::unique_ptr<X509, X509Deleter> cert(d2i_X509(nullptr, &at, static_cast<long>(der.size())));
    if (!cert || at != der.data() + der.size()) {
      ERR_clear_error();
      return ca_file_error(extra_ca.path, malformed_certificate_reason(i));
    }
    certificates.push_back(std::move(cert));
  }
  impl_->extra_ca = std::move(certificates);
  return {};
}

bool HttpClient::trusts_extra_ca() const {
  return !impl_->extra_ca.empty();
}

std::optional<std::filesystem::path> HttpClient::system_ca_file() const {
  char* path = nullptr;
  if (curl_easy_getinfo(impl_->handle.get(), CURLINFO_CAINFO, &path) != CURLE_OK ||
      path == nullptr) {
    return std::nullopt;
  }
  return std::filesystem::path(path);
}

Result<HttpClient> build_http_client(std::chrono::milliseconds timeout) {
  auto init_failed = [](const std::string& error) {
    return CliError::transport("http_init_failed", "初始化 HTTP 客户端失败：" + error, std::nullopt,
                               false);
  };
  auto impl = std::make_unique<HttpClient::Impl>();
  impl->timeout = timeout;
  impl->handle.reset(curl_easy_init());
  if (!impl->handle) {
    return init_failed(curl_easy_strerror(CURLE_FAILED_INIT));
  }
  if (CURLcode rc = impl->apply_defaults(); rc != CURLE_OK) {
    return init_failed(impl->error_text(rc));
  }
  return HttpClient(std::move(impl));
}

}  // namespace mibu
