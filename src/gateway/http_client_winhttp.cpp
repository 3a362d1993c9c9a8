// windows.h before winhttp.h: the WinHTTP header relies on its types.
#include <windows.h>

#include <wincrypt.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "core/interrupt.hpp"
#include "core/system_error.hpp"
#include "core/text.hpp"
#include "core/wide_text.hpp"
#include "gateway/ca_bundle.hpp"
#include "gateway/http_backend.hpp"
#include "gateway/http_client.hpp"
#include "gateway/url.hpp"

namespace mibu {

namespace {

constexpr wchar_t kUserAgent[] = L"mibu-partner/" MIBU_VERSION;
constexpr DWORD kReadChunk = 64 * 1024;

#ifndef WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3
#define WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3 0x00002000
#endif
#ifndef WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#endif

using Clock = std::chrono::steady_clock;

struct Handle {
  HINTERNET value = nullptr;
  Handle() = default;
  explicit Handle(HINTERNET h) : value(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : value(std::exchange(other.value, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    std::swap(value, other.value);
    return *this;
  }
  ~Handle() {
    if (value != nullptr) {
      WinHttpCloseHandle(value);
    }
  }
  explicit operator bool() const { return value != nullptr; }
};

// The texts of the WinHTTP failures a partner meets most, for systems whose winhttp.dll has no
// message table (wine).
const char* known_winhttp_text(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "The operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "The server name or address could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "The connection with the server was reset or terminated";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "The server returned an invalid or unrecognized response";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "A security error occurred: the server's certificate is not trusted";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "The server's certificate was issued by an untrusted authority";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "The server's certificate is for another host name";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "The server's certificate has expired or is not yet valid";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "The operation was canceled";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "The URL scheme could not be recognized or is not supported";
    default:
      return nullptr;
  }
}

// WinHTTP's own codes (12001-12199) have their texts in winhttp.dll, the others in the system.
std::string error_text(DWORD code) {
  HMODULE module = nullptr;
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    module = GetModuleHandleW(L"winhttp.dll");
  }
  if (const char* known = known_winhttp_text(code);
      known != nullptr && !has_windows_message_text(code, module)) {
    std::string text = known;
    text += " (WinHTTP ";
    text += std::to_string(code);
    text += ')';
    return text;
  }
  return windows_message_text(code, module);
}

std::string last_error_text() {
  return error_text(GetLastError());
}

// Header lines and the request target travel as the bytes the program wrote. WinHTTP takes
// UTF-16 and sends each character below 256 as one byte, so every byte becomes the character of
// the same value.
std::wstring latin1_widen(std::string_view bytes) {
  std::wstring wide;
  wide.reserve(bytes.size());
  for (char c : bytes) {
    wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  }
  return wide;
}

// Received header text back to bytes: characters below 256 are the bytes WinHTTP read.
std::string latin1_narrow(std::wstring_view wide) {
  std::string bytes;
  bytes.reserve(wide.size());
  for (wchar_t c : wide) {
    if (c < 0x100) {
      bytes += static_cast<char>(c);
    } else {
      bytes += utf8_from_wide(std::wstring_view(&c, 1));
    }
  }
  return bytes;
}

std::string_view strip_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The response headers in the order received, from WinHTTP's raw header block (status line
// first, lines separated by CR LF).
HeaderList parse_raw_headers(std::string_view raw) {
  HeaderList headers;
  bool status_line = true;
  while (!raw.empty()) {
    std::size_t end = raw.find("\r\n");
    std::string_view line = raw.substr(0, end);
    raw.remove_prefix(end == std::string_view::npos ? raw.size() : end + 2);
    if (status_line) {
      status_line = false;
      continue;
    }
    if (line.empty()) {
      continue;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
      std::string& value = headers.back().second;
      value += ' ';
      value += strip_ows(line);
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    headers.emplace_back(std::string(line.substr(0, colon)),
                         std::string(strip_ows(line.substr(colon + 1))));
  }
  return headers;
}

// An interrupt (Ctrl+C, Ctrl+Break, closing the console) stops a transfer between its steps,
// and the watchdog closes a request that is waiting.
bool transfer_should_stop() {
  return interrupt_requested();
}

std::string interrupted_text() {
  return std::string(kInterruptedText);
}

// Opens a WinHTTP session: system proxy settings, TLS 1.2 or later, no redirects.
Handle open_session(std::string& error) {
  Handle session(WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) {
    // Before Windows 8.1 (and under wine) the automatic setting is not known.
    session = Handle(WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                 WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  }
  if (!session) {
    error = last_error_text();
    return session;
  }
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session.value, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                        sizeof protocols)) {
    // Systems without TLS 1.3 refuse the flag; TLS 1.2 alone is still enough.
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    if (!WinHttpSetOption(session.value, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof protocols)) {
      error = last_error_text();
      return Handle();
    }
  }
  DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  if (!WinHttpSetOption(session.value, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof never)) {
    error = last_error_text();
    return Handle();
  }
  return session;
}

// Milliseconds left until the deadline, at least 1 (0 would mean "no limit" to WinHTTP).
int remaining_ms(Clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 1, INT_MAX));
}

// The overall limit covers the whole request; each step gets what is left of it.
bool limit_next_step(HINTERNET request, Clock::time_point deadline) {
  int ms = remaining_ms(deadline);
  return WinHttpSetTimeouts(request, ms, ms, ms, ms) != FALSE;
}

std::string timeout_text() {
  return error_text(ERROR_WINHTTP_TIMEOUT);
}

// Ends a request at its deadline, or when the program is asked to stop, by closing its handle:
// WinHTTP's own timeouts are per step (and wine applies none while it waits for the answer), so
// this is what keeps the overall limit. The request handle is closed exactly once, here or by
// the owner after finish().
class Watchdog {
 public:
  Watchdog(Handle& request, Clock::time_point deadline)
      : request_(request), thread_([this, deadline] { watch(deadline); }) {}
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog() { finish(); }

  void finish() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  bool fired() const {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  void watch(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    while (!done_) {
      auto step = std::min(deadline, Clock::now() + std::chrono::milliseconds(100));
      wake_.wait_until(lock, step, [this] { return done_; });
      if (!done_ && (Clock::now() >= deadline || transfer_should_stop())) {
        fired_ = true;
        WinHttpCloseHandle(std::exchange(request_.value, nullptr));
        return;
      }
    }
  }

  Handle& request_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// The Content-Length of an answer, when it has a usable one.
// What the thread doing a transfer shares with the caller waiting for it.
struct TransferState {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;              // the thread never returns (a refused peer, see PeerCheck)
  std::optional<HttpOutcome> outcome;  // set when done
  std::optional<HttpResponse> answer_head;  // status and headers, once they arrived
};

struct StoreCloser {
  void operator()(HCERTSTORE store) const { CertCloseStore(store, 0); }
};
using CertStore = std::unique_ptr<void, StoreCloser>;
struct CertFreer {
  void operator()(PCCERT_CONTEXT cert) const { CertFreeCertificateContext(cert); }
};
struct ChainFreer {
  void operator()(PCCERT_CHAIN_CONTEXT chain) const { CertFreeCertificateChain(chain); }
};

// The result of the SSL policy (chain, dates, host name) for a built chain; 0 when it holds.
DWORD ssl_policy_error(PCCERT_CHAIN_CONTEXT chain, std::wstring& host, DWORD ignored) {
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = ignored;
  ssl.pwszServerName = host.data();
  CERT_CHAIN_POLICY_PARA para{};
  para.cbSize = sizeof para;
  para.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &para, &status)) {
    return static_cast<DWORD>(CERT_E_CHAINING);
  }
  return status.dwError;
}

// Whether a certificate of the chain is, byte for byte, one of the bundle's: the chain engine
// has checked every signature below it, so the bundle vouches for the server.
bool anchored_in(PCCERT_CHAIN_CONTEXT chain, HCERTSTORE bundle) {
  if (chain->cChain == 0) {
    return false;
  }
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  for (DWORD i = 0; i < simple->cElement; ++i) {
    PCCERT_CONTEXT element = simple->rgpElement[i]->pCertContext;
    for (PCCERT_CONTEXT trusted = CertEnumCertificatesInStore(bundle, nullptr); trusted != nullptr;
         trusted = CertEnumCertificatesInStore(bundle, trusted)) {
      if (trusted->cbCertEncoded == element->cbCertEncoded &&
          std::equal(trusted->pbCertEncoded, trusted->pbCertEncoded + trusted->cbCertEncoded,
                     element->pbCertEncoded)) {
        CertFreeCertificateContext(trusted);
        return true;
      }
    }
  }
  return false;
}

// The WinHTTP error that describes a failed SSL policy, as WinHTTP itself reports it.
DWORD winhttp_error_of(DWORD policy_error) {
  switch (policy_error) {
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return ERROR_WINHTTP_SECURE_CERT_CN_INVALID;
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return ERROR_WINHTTP_SECURE_CERT_DATE_INVALID;
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
      return ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE;
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
    case static_cast<DWORD>(CERT_E_CHAINING):
      return ERROR_WINHTTP_SECURE_INVALID_CA;
    default:
      return ERROR_WINHTTP_SECURE_FAILURE;
  }
}

// Checks the certificate of the server a request is connected to against the system's store
// and the extra CA bundle: the chain (to a root of either), the dates and the host name.
// 0 when it holds, otherwise the WinHTTP error that describes the fault.
// The fault of a chain's own trust status, in the words of the SSL policy.
DWORD trust_status_fault(DWORD status) {
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) {
    return static_cast<DWORD>(CERT_E_EXPIRED);
  }
  if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) {
    return static_cast<DWORD>(CERT_E_WRONG_USAGE);
  }
  if (status & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) {
    return static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
  }
  return static_cast<DWORD>(CERT_E_CHAINING);
}

// Builds the chain of the server's certificate with the given supporting certificates and checks
// it: its trust status (every fault counts, except, when `bundle` is given, a root the system
// does not know once a certificate of the bundle is part of the chain) and the SSL policy (dates,
// host name). 0 when it holds, otherwise a CERT_E_* fault. The trust status is checked here as
// well as by the policy: some crypt32 versions (wine's) let a chain that ends without a root
// pass the SSL policy.
DWORD chain_fault(PCCERT_CONTEXT cert, HCERTSTORE supporting, HCERTSTORE bundle,
                  std::wstring& host) {
  char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
  LPSTR usages[] = {server_auth};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
  PCCERT_CHAIN_CONTEXT built = nullptr;
  if (!CertGetCertificateChain(nullptr, cert, nullptr, supporting, &para, 0, nullptr, &built)) {
    return static_cast<DWORD>(CERT_E_CHAINING);
  }
  std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer> chain(built);
  // A validity period of a certificate outside its issuer's is no fault (no longer checked).
  DWORD status =
      chain->TrustStatus.dwErrorStatus & ~static_cast<DWORD>(CERT_TRUST_IS_NOT_TIME_NESTED);
  DWORD ignored = 0;
  if (bundle != nullptr) {
    if (!anchored_in(chain.get(), bundle)) {
      return static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
    }
    // The bundle vouches for the chain; everything else must still hold.
    status &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
    ignored = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  }
  if (DWORD policy = ssl_policy_error(chain.get(), host, ignored); policy != 0) {
    return policy;
  }
  return status == CERT_TRUST_NO_ERROR ? 0 : trust_status_fault(status);
}

// Checks the certificate of the server a request is connected to: first against the system's
// store alone (as WinHTTP would), then with the extra CA bundle as roots as well. 0 when either
// holds, otherwise the WinHTTP error that describes the fault.
DWORD verify_peer(HINTERNET request, HCERTSTORE bundle, std::wstring& host) {
  PCCERT_CONTEXT raw = nullptr;
  DWORD size = sizeof raw;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &raw, &size) ||
      raw == nullptr) {
    return ERROR_WINHTTP_SECURE_FAILURE;
  }
  std::unique_ptr<const CERT_CONTEXT, CertFreer> cert(raw);
  DWORD system_fault = chain_fault(cert.get(), cert->hCertStore, nullptr, host);
  if (system_fault == 0) {
    return 0;
  }
  // With the bundle, the chain may use what the server sent and the bundle's certificates.
  CertStore supporting(
      CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!supporting || !CertAddStoreToCollection(supporting.get(), cert->hCertStore, 0, 0) ||
      !CertAddStoreToCollection(supporting.get(), bundle, 0, 0)) {
    return ERROR_WINHTTP_SECURE_FAILURE;
  }
  DWORD bundle_fault = chain_fault(cert.get(), supporting.get(), bundle, host);
  if (bundle_fault == 0) {
    return 0;
  }
  // A chain the bundle vouches for says best what is wrong (a date, the host name).
  return winhttp_error_of(bundle_fault != static_cast<DWORD>(CERT_E_UNTRUSTEDROOT) ? bundle_fault
                                                                                   : system_fault);
}

// With an extra CA bundle WinHTTP is told to accept a CA it does not know, and this check takes
// its place for that one fault: WinHTTP reports the request as being sent once the TLS handshake
// is done and before a byte of it goes out, and the check runs then. A refused server never
// sees the request (its headers carry the token, its body the password or the order): the
// caller is given the failure at once, the request is closed, and the thread stays in the
// callback for good, so that no WinHTTP can go on to send it. (HttpClient::send leaves such a
// thread behind as it leaves one blocked past the deadline.)
struct PeerCheck {
  HCERTSTORE bundle = nullptr;
  std::wstring host;
  TransferState* state = nullptr;
  Handle* request = nullptr;
  Watchdog* watchdog = nullptr;
  bool verified = false;

  [[noreturn]] void refuse(DWORD fault) {
    {
      std::lock_guard lock(state->mutex);
      state->outcome = HttpOutcome(send_failure(error_text(fault)));
      state->abandoned = true;
      state->done = true;
    }
    state->finished.notify_all();
    watchdog->finish();
    if (HINTERNET h = std::exchange(request->value, nullptr)) {
      WinHttpCloseHandle(h);
    }
    for (;;) {
      Sleep(INFINITE);
    }
  }
};

void CALLBACK on_request_status(HINTERNET request, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  if (status != WINHTTP_CALLBACK_STATUS_SENDING_REQUEST || context == 0) {
    return;
  }
  auto& check = *reinterpret_cast<PeerCheck*>(context);
  DWORD fault = ERROR_NOT_ENOUGH_MEMORY;
  try {
    fault = verify_peer(request, check.bundle, check.host);
  } catch (...) {
    // no exception may cross WinHTTP; the peer stays unverified
  }
  if (fault != 0) {
    check.refuse(fault);
  }
  check.verified = true;
}

// The host name WinHTTP connects to: IPv6 addresses go without their brackets.
std::string connect_host(const UrlParts& url) {
  if (url.host.size() > 2 && url.host.front() == '[') {
    return url.host.substr(1, url.host.size() - 2);
  }
  return url.host;
}

// The handles of one transfer. The members are closed in reverse order: the request, then its
// connection, then a write's own session.
struct OpenRequest {
  Handle own_session;  // a write's session (empty for a read, which uses the shared one)
  Handle connection;
  Handle request;
};

// Connects to the request's server and opens the request; the error is WinHTTP's reason.
Result<OpenRequest, std::string> open_request(HINTERNET shared_session, const HttpRequest& request,
                                              const UrlParts& url, const std::string& host) {
  OpenRequest open;
  // A write must reach the server at most once: it goes out on a connection of its own (a
  // session of its own, and the connection closed after it) instead of one that may close
  // under it.
  HINTERNET session = shared_session;
  if (request.send_once) {
    std::string error;
    open.own_session = open_session(error);
    if (!open.own_session) {
      return error;
    }
    session = open.own_session.value;
  }
  open.connection = Handle(WinHttpConnect(session, wide_from_utf8(host).c_str(),
                                          static_cast<INTERNET_PORT>(url.port_or_default()), 0));
  if (!open.connection) {
    return last_error_text();
  }
  const wchar_t* method = request.method == HttpMethod::Post ? L"POST" : L"GET";
  DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                (url.is_https() ? WINHTTP_FLAG_SECURE : 0);
  open.request =
      Handle(WinHttpOpenRequest(open.connection.value, method, latin1_widen(url.target).c_str(),
                                nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!open.request) {
    return last_error_text();
  }
  return open;
}

// The request's own options: no keep-alive for a write, no proxy for this machine, and, when
// `check_peer`, an unknown CA left to PeerCheck. Empty when all are set, otherwise WinHTTP's
// reason.
std::optional<std::string> set_request_options(HINTERNET h, const HttpRequest& request,
                                               const UrlParts& url, bool check_peer) {
  if (request.send_once) {
    DWORD no_keep_alive = WINHTTP_DISABLE_KEEP_ALIVE;
    if (!WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &no_keep_alive,
                          sizeof no_keep_alive)) {
      return last_error_text();
    }
  }
  if (bypasses_proxy(url)) {
    WINHTTP_PROXY_INFO direct{WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr};
    if (!WinHttpSetOption(h, WINHTTP_OPTION_PROXY, &direct, sizeof direct)) {
      return last_error_text();
    }
  }
  if (check_peer) {
    // Only an unknown CA is left to PeerCheck; dates and the host name stay WinHTTP's too.
    DWORD unknown_ca = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (!WinHttpSetOption(h, WINHTTP_OPTION_SECURITY_FLAGS, &unknown_ca, sizeof unknown_ca) ||
        WinHttpSetStatusCallback(h, &on_request_status, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0) ==
            WINHTTP_INVALID_STATUS_CALLBACK) {
      return last_error_text();
    }
  }
  return std::nullopt;
}

// The request's header lines as WinHTTP takes them.
std::wstring request_headers(const HttpRequest& request) {
  std::string header_block;
  for (const auto& [name, value] : request.headers) {
    header_block += name + ": " + value + "\r\n";
  }
  // What libcurl sends by default, so both builds send the same request.
  if (!names_header(request, "Accept")) {
    header_block += "Accept: */*\r\n";
  }
  return latin1_widen(header_block);
}

// Why a WinHTTP call of the request failed. After the watchdog has closed the request, WinHTTP's
// own error says little; the deadline (or the stop) is the reason.
std::string failure_reason(Watchdog& watchdog) {
  watchdog.finish();
  if (watchdog.fired()) {
    return transfer_should_stop() ? interrupted_text() : timeout_text();
  }
  return last_error_text();
}

// Sends the request and waits until the answer begins; `check` (when given) vets the server
// before a byte of the request goes out. Empty once the answer began, otherwise the failure.
std::optional<HttpFailure> send_request(HINTERNET h, const HttpRequest& request,
                                        Clock::time_point deadline, Watchdog& watchdog,
                                        PeerCheck* check) {
  std::wstring headers = request_headers(request);
  const std::string empty;
  const std::string& body = request.body ? *request.body : empty;
  if (body.size() > ULONG_MAX) {
    return send_failure(error_text(ERROR_INVALID_PARAMETER));
  }
  const auto body_size = static_cast<DWORD>(body.size());
  if (transfer_should_stop()) {
    return send_failure(interrupted_text());
  }
  if (!limit_next_step(h, deadline) ||
      !WinHttpSendRequest(h, headers.c_str(), static_cast<DWORD>(headers.size()),
                          body_size > 0 ? const_cast<char*>(body.data()) : WINHTTP_NO_REQUEST_DATA,
                          body_size, body_size, reinterpret_cast<DWORD_PTR>(check))) {
    return send_failure(failure_reason(watchdog));
  }
  if (check != nullptr && !check->verified) {
    // A WinHTTP that never reported the sending: whatever answers is not to be believed.
    return send_failure(error_text(ERROR_WINHTTP_SECURE_FAILURE));
  }
  if (!limit_next_step(h, deadline) || !WinHttpReceiveResponse(h, nullptr)) {
    return send_failure(failure_reason(watchdog));
  }
  return std::nullopt;
}

// The status and headers of the answer that began; empty when WinHTTP cannot give the status.
std::optional<HttpResponse> read_answer_head(HINTERNET h) {
  HttpResponse response;
  DWORD status = 0;
  DWORD status_size = sizeof status;
  if (!WinHttpQueryHeaders(h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &status_size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  response.status = static_cast<std::uint16_t>(status);
  DWORD raw_size = 0;
  WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &raw_size, WINHTTP_NO_HEADER_INDEX);
  if (raw_size > 0) {
    std::wstring raw(raw_size / sizeof(wchar_t) + 1, L'\0');
    if (WinHttpQueryHeaders(h, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                            raw.data(), &raw_size, WINHTTP_NO_HEADER_INDEX)) {
      raw.resize(raw_size / sizeof(wchar_t));
      response.headers = parse_raw_headers(latin1_narrow(raw));
    }
  }
  return response;
}

// Reads the body into the answer whose head arrived. It is read in chunks so that its size limit
// and the deadline hold while it streams.
HttpOutcome read_answer_body(HINTERNET h, HttpResponse response, Clock::time_point deadline,
                             std::uint64_t max_body_bytes, Watchdog& watchdog) {
  auto read_failure = [&](std::string error) -> HttpOutcome {
    response.body.clear();
    return HttpFailure{HttpFailure::Stage::Read, std::move(error), std::move(response)};
  };
  std::string chunk(kReadChunk, '\0');
  for (;;) {
    if (transfer_should_stop()) {
      return read_failure(interrupted_text());
    }
    if (Clock::now() >= deadline) {
      return read_failure(timeout_text());
    }
    DWORD read = 0;
    if (!limit_next_step(h, deadline) || !WinHttpReadData(h, chunk.data(), kReadChunk, &read)) {
      return read_failure(failure_reason(watchdog));
    }
    if (read == 0) {
      // Some WinHTTP versions (wine's) end a body quietly when the connection closes early.
      auto expected = content_length(response.headers);
      if (expected && response.body.size() < *expected) {
        std::string short_body = "The connection closed after ";
        short_body += std::to_string(response.body.size());
        short_body += " of ";
        short_body += std::to_string(*expected);
        short_body += " body bytes";
        return read_failure(std::move(short_body));
      }
      break;
    }
    if (BodyAppend refused = append_answer_bytes(
            response.body, std::string_view(chunk.data(), read), max_body_bytes);
        refused != BodyAppend::Stored) {
      HttpFailure failure;
      describe_body_failure(refused, max_body_bytes, failure);
      response.body.clear();
      failure.stage = HttpFailure::Stage::Read;
      failure.partial = std::move(response);
      return failure;
    }
  }
  watchdog.finish();
  if (watchdog.fired()) {
    return read_failure(timeout_text());
  }
  return response;
}

// One whole transfer, on its own thread (see HttpClient::send).
HttpOutcome perform(HINTERNET shared_session, const HttpRequest& request,
                    Clock::time_point deadline, std::uint64_t max_body_bytes, HCERTSTORE extra_ca,
                    TransferState& state) {
  // The host connected to is the host the shared parser finds, as in the address check.
  Result<UrlParts, std::string> checked = check_request(request);
  if (!checked.ok()) {
    return send_failure(std::move(checked).error());
  }
  const UrlParts& url = checked.value();
  const std::string host = connect_host(url);
  Result<OpenRequest, std::string> open = open_request(shared_session, request, url, host);
  if (!open.ok()) {
    return send_failure(std::move(open).error());
  }
  Handle& handle = open->request;
  HINTERNET h = handle.value;
  Watchdog watchdog(handle, deadline);

  const bool check_peer = extra_ca != nullptr && url.is_https();
  if (auto fault = set_request_options(h, request, url, check_peer)) {
    return send_failure(std::move(*fault));
  }
  PeerCheck check{extra_ca, wide_from_utf8(host), &state, &handle, &watchdog};
  if (auto failure = send_request(h, request, deadline, watchdog, check_peer ? &check : nullptr)) {
    return std::move(*failure);
  }

  std::optional<HttpResponse> head = read_answer_head(h);
  if (!head) {
    return send_failure(failure_reason(watchdog));
  }
  {
    std::lock_guard lock(state.mutex);
    state.answer_head = *head;
  }
  reserve_answer_body(*head, max_body_bytes);
  return read_answer_body(h, std::move(*head), deadline, max_body_bytes, watchdog);
}

}  // namespace

struct HttpClient::Impl {
  std::chrono::milliseconds timeout{};
  std::uint64_t max_answer_bytes = kMaxAnswerBytes;
  // Reads go through this session and share its connections.
  Handle session;
  CertStore extra_ca;  // trusted besides the system's store (--ca-file); empty when none
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::~HttpClient() = default;
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;

HttpOutcome HttpClient::send(const HttpRequest& request) {
  // From the first request on, an interrupt is reported instead of ending the process.
  hold_interrupts();
  if (interrupt_requested()) {
    return send_failure(interrupted_text());
  }
  const Clock::time_point deadline =
      Clock::now() +
      std::min<std::chrono::milliseconds>(impl_->timeout, std::chrono::hours(24 * 365 * 100));
  // What the caller reports when it stops waiting, or when memory runs out.
  auto cut_short = [](TransferState& state, std::string error) {
    HttpFailure failure = send_failure(std::move(error));
    if (state.answer_head) {
      failure.stage = HttpFailure::Stage::Read;
      failure.partial = *state.answer_head;
    }
    return failure;
  };
  auto out_of_memory = [](HttpFailure failure) -> HttpOutcome {
    describe_body_failure(BodyAppend::OutOfMemory, 0, failure);
    return failure;
  };
  // The transfer runs on a thread of its own so that the deadline holds even where a blocked
  // WinHTTP call does not return when its request is closed (wine): the caller stops waiting a
  // moment after the deadline (or after an interrupt) and leaves the thread to end with its
  // connection or the process.
  std::shared_ptr<TransferState> state;
  std::thread worker;
  try {
    state = std::make_shared<TransferState>();
    worker = std::thread([state, request, session = impl_->session.value, deadline,
                          limit = impl_->max_answer_bytes, extra_ca = impl_->extra_ca.get(),
                          cut_short, out_of_memory] {
      std::optional<HttpOutcome> outcome;
      try {
        outcome = perform(session, request, deadline, limit, extra_ca, *state);
      } catch (const std::bad_alloc&) {
        std::lock_guard lock(state->mutex);
        outcome = out_of_memory(cut_short(*state, {}));
      }
      std::lock_guard lock(state->mutex);
      state->outcome = std::move(outcome);
      state->done = true;
      state->finished.notify_all();
    });
  } catch (const std::bad_alloc&) {
    TransferState nothing;
    return out_of_memory(cut_short(nothing, {}));
  } catch (const std::system_error& error) {
    TransferState nothing;
    return cut_short(nothing, system_error_text(error.code()));
  }
  const auto grace = std::chrono::seconds(1);
  std::unique_lock lock(state->mutex);
  std::optional<Clock::time_point> interrupted_at;
  for (;;) {
    Clock::time_point give_up = interrupted_at ? *interrupted_at + grace : deadline + grace;
    Clock::time_point next = std::min(give_up, Clock::now() + std::chrono::milliseconds(100));
    if (state->finished.wait_until(lock, next, [&] { return state->done; })) {
      HttpOutcome outcome = std::move(*state->outcome);
      const bool abandoned = state->abandoned;
      lock.unlock();
      if (abandoned) {
        worker.detach();
      } else {
        worker.join();
      }
      return outcome;
    }
    if (!interrupted_at && interrupt_requested()) {
      interrupted_at = Clock::now();
    }
    if (Clock::now() >= give_up) {
      break;
    }
  }
  HttpOutcome outcome = cut_short(*state, interrupted_at ? interrupted_text() : timeout_text());
  lock.unlock();
  worker.detach();
  return outcome;
}

void HttpClient::limit_answer_bytes(std::uint64_t bytes) {
  impl_->max_answer_bytes = lowered_answer_limit(bytes);
}

bool init_http_runtime() {
  // WinHTTP needs no process-wide set-up.
  return true;
}

Status HttpClient::trust_extra_ca(const CaBundle& extra_ca) {
  CertStore store(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!store) {
    return CliError::transport("http_init_failed", "初始化 HTTP 客户端失败：" + last_error_text(),
                               std::nullopt, false);
  }
  for (std::size_t i = 0; i < extra_ca.certificates.size(); ++i) {
    const std::vector<std::uint8_t>& der = extra_ca.certificates[i];
    if (!CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(),
                                          static_cast<DWORD>(der.size()),
                                          CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      return ca_file_error(extra_ca.path, malformed_certificate_reason(i));
    }
  }
  impl_->extra_ca = std::move(store);
  return {};
}

bool HttpClient::trusts_extra_ca() const {
  return static_cast<bool>(impl_->extra_ca);
}

std::optional<std::filesystem::path> HttpClient::system_ca_file() const {
  return std::nullopt;  // the system's store is not a file
}

Result<HttpClient> build_http_client(std::chrono::milliseconds timeout) {
  auto impl = std::make_unique<HttpClient::Impl>();
  impl->timeout = timeout;
  std::string error;
  impl->session = open_session(error);
  if (!impl->session) {
    return CliError::transport("http_init_failed", "初始化 HTTP 客户端失败：" + error, std::nullopt,
                               false);
  }
  return HttpClient(std::move(impl));
}

}  // namespace mibu
