#include "support/test_gateway.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/text.hpp"
#include "gateway/http_client.hpp"

namespace mibu::testing {

// ---- Recorded requests ---------------------------------------------------------------------

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  return find_header(headers, name);
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
  std::string wanted = to_lower_ascii(name);
  std::size_t n = 0;
  for (const auto& header : headers) {
    n += to_lower_ascii(header.first) == wanted ? 1 : 0;
  }
  return n;
}

Json RecordedRequest::json() const {
  JsonReadResult read = read_json(body);
  if (!read.ok()) {
    throw std::runtime_error("request body is not JSON: " + *read.error);
  }
  return read.value;
}

// ---- Envelopes -----------------------------------------------------------------------------

std::string ok_envelope(const Json& data) {
  return dump_json(Json{{"success", true}, {"data", data}}, JsonLayout::Compact).value();
}

std::string ok_envelope() {
  return R"({"success":true})";
}

std::string fail_envelope(std::string_view code, std::string_view message) {
  Json body{{"success", false}, {"code", std::string(code)}, {"message", std::string(message)}};
  return dump_json(body, JsonLayout::Compact).value();
}

// ---- The gateway ---------------------------------------------------------------------------

namespace {

const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

std::string_view strip_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) {
        continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads more bytes into the buffer; false when the peer closed or the socket was shut down.
bool receive_more(int fd, std::string& buffer) {
  char chunk[4096];
  for (;;) {
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

// Parses a request head (without the final empty line); false when it is not HTTP/1.x.
bool parse_head(std::string_view head, RecordedRequest& request) {
  std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  std::size_t first = line.find(' ');
  std::size_t last = line.rfind(' ');
  if (first == std::string_view::npos || first == last) {
    return false;
  }
  request.method = std::string(line.substr(0, first));
  request.target = std::string(line.substr(first + 1, last - first - 1));
  request.version = std::string(line.substr(last + 1));
  request.path = request.target.substr(0, request.target.find('?'));
  if (request.version.rfind("HTTP/1.", 0) != 0) {
    return false;
  }
  while (line_end != std::string_view::npos) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view header = head.substr(
        start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    if (header.empty()) {
      continue;
    }
    std::size_t colon = header.find(':');
    if (colon == std::string_view::npos) {
      return false;
    }
    request.headers.emplace_back(std::string(header.substr(0, colon)),
                                 std::string(strip_blanks(header.substr(colon + 1))));
  }
  return true;
}

std::string render(const Answer& answer) {
  std::string out =
      "HTTP/1.1 " + std::to_string(answer.status) + " " + reason_phrase(answer.status) + "\r\n";
  bool has_type = false;
  for (const auto& header : answer.headers) {
    has_type = has_type || to_lower_ascii(header.first) == "content-type";
  }
  if (!has_type) {
    out += "Content-Type: application/json\r\n";
  }
  out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
  for (const auto& [name, value] : answer.headers) {
    out += name + ": " + value + "\r\n";
  }
  out += "\r\n";
  out += answer.body;
  return out;
}

}  // namespace

struct TestGateway::State {
  mutable std::mutex mutex;
  int listen_fd = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::vector<std::thread> connections;
  std::set<int> open_fds;
  int accepted = 0;
  std::vector<std::unique_ptr<Script>> scripts;
  std::vector<RecordedRequest> requests;

  // The answer for a request (taken under the lock: scripts may grow while requests arrive).
  Answer answer_for(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    for (auto& script : scripts) {
      bool path_matches = script->path_.find('?') != std::string::npos
                              ? script->path_ == request.target
                              : script->path_ == request.path;
      if (script->method_ == request.method && path_matches && !script->answers_.empty()) {
        std::size_t index = std::min(script->next_, script->answers_.size() - 1);
        ++script->next_;
        return script->answers_[index];
      }
    }
    Answer missing;
    missing.status = 404;
    missing.body = "test gateway: no answer scripted for " + request.method + " " + request.target;
    missing.headers = {{"Content-Type", "text/plain"}};
    return missing;
  }

  void serve(int fd, int connection, int client_port) {
    std::string buffer;
    bool keep_open = true;
    while (keep_open && !stopping) {
      std::size_t head_end;
      while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!receive_more(fd, buffer)) {
          finish(fd);
          return;
        }
      }
      RecordedRequest request;
      request.connection = connection;
      request.client_port = client_port;
      request.head = buffer.substr(0, head_end + 4);
      bool parsed = parse_head(std::string_view(buffer).substr(0, head_end), request);
      std::optional<std::uint64_t> length =
          parse_u64(request.header("Content-Length").value_or("0"));
      if (!parsed || !length || request.header("Transfer-Encoding")) {
        // The program never sends chunked bodies; anything unexpected ends the connection.
        send_all(fd, render(Answer{Answer::Kind::Reply,
                                   400,
                                   "test gateway: unsupported request",
                                   {{"Content-Type", "text/plain"}, {"Connection", "close"}},
                                   ""}));
        finish(fd);
        return;
      }
      while (buffer.size() < head_end + 4 + *length) {
        if (!receive_more(fd, buffer)) {
          finish(fd);
          return;
        }
      }
      request.body = buffer.substr(head_end + 4, *length);
      buffer.erase(0, head_end + 4 + *length);
      keep_open = to_lower_ascii(request.header("Connection").value_or("")) != "close";

      Answer answer = answer_for(request);
      {
        std::lock_guard lock(mutex);
        requests.push_back(request);
      }
      switch (answer.kind) {
        case Answer::Kind::Reply:
          keep_open = send_all(fd, render(answer)) && keep_open;
          break;
        case Answer::Kind::CloseAfterRequest:
          keep_open = false;
          break;
        case Answer::Kind::NeverAnswer:
          while (receive_more(fd, buffer)) {
          }
          keep_open = false;
          break;
        case Answer::Kind::Raw:
          send_all(fd, answer.raw);
          keep_open = false;
          break;
      }
    }
    finish(fd);
  }

  void finish(int fd) {
    {
      // Removed before closing, so that stop() never shuts down a number already reused.
      std::lock_guard lock(mutex);
      open_fds.erase(fd);
    }
    ::close(fd);
  }

  void accept_loop() {
    while (!stopping) {
      sockaddr_in peer{};
      socklen_t len = sizeof peer;
      int fd = ::accept(listen_fd, reinterpret_cast<sockaddr*>(&peer), &len);
      if (fd < 0) {
        if (errno == EINTR) {
          continue;
        }
        return;
      }
      std::lock_guard lock(mutex);
      if (stopping) {
        ::close(fd);
        return;
      }
      open_fds.insert(fd);
      int connection = ++accepted;
      int client_port = ntohs(peer.sin_port);
      connections.emplace_back(
          [this, fd, connection, client_port] { serve(fd, connection, client_port); });
    }
  }
};

TestGateway::Script::Script(TestGateway& gateway, std::string method, std::string path)
    : gateway_(gateway), method_(std::move(method)), path_(std::move(path)) {}

TestGateway::Script& TestGateway::Script::add(Answer answer) {
  std::lock_guard lock(gateway_.state_->mutex);
  answers_.push_back(std::move(answer));
  return *this;
}

TestGateway::Script& TestGateway::Script::reply(int status, std::string body, HeaderList headers) {
  return add(Answer{Answer::Kind::Reply, status, std::move(body), std::move(headers), ""});
}

TestGateway::Script& TestGateway::Script::ok(const Json& data) {
  return reply(200, ok_envelope(data));
}

TestGateway::Script& TestGateway::Script::ok() {
  return reply(200, ok_envelope());
}

TestGateway::Script& TestGateway::Script::fail(int status, std::string_view code,
                                               std::string_view message) {
  return reply(status, fail_envelope(code, message));
}

TestGateway::Script& TestGateway::Script::header(std::string name, std::string value) {
  std::lock_guard lock(gateway_.state_->mutex);
  if (answers_.empty()) {
    throw std::logic_error("header() needs an answer to add to");
  }
  answers_.back().headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

TestGateway::Script& TestGateway::Script::close_after_request() {
  return add(Answer{Answer::Kind::CloseAfterRequest, 0, "", {}, ""});
}

TestGateway::Script& TestGateway::Script::never_answer() {
  return add(Answer{Answer::Kind::NeverAnswer, 0, "", {}, ""});
}

TestGateway::Script& TestGateway::Script::raw(std::string bytes) {
  return add(Answer{Answer::Kind::Raw, 0, "", {}, std::move(bytes)});
}

TestGateway::TestGateway() : state_(std::make_unique<State>()) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    throw std::runtime_error("test gateway: socket failed");
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t len = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("test gateway: cannot listen on 127.0.0.1");
  }
  state_->listen_fd = fd;
  state_->port = ntohs(address.sin_port);
  state_->acceptor = std::thread([state = state_.get()] { state->accept_loop(); });
}

TestGateway::~TestGateway() {
  State& s = *state_;
  s.stopping = true;
  ::shutdown(s.listen_fd, SHUT_RDWR);  // wakes the blocked accept()
  s.acceptor.join();
  ::close(s.listen_fd);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(s.mutex);
    for (int fd : s.open_fds) {
      ::shutdown(fd, SHUT_RDWR);  // wakes connections waiting for the client
    }
    connections.swap(s.connections);
  }
  for (std::thread& connection : connections) {
    connection.join();
  }
  // An answer that was scripted but never asked for is a request the test expected and the
  // program did not make.
  std::lock_guard lock(s.mutex);
  for (const auto& script : s.scripts) {
    if (script->next_ < script->answers_.size()) {
      ADD_FAILURE() << "test gateway: " << script->answers_.size() << " answer(s) scripted for "
                    << script->method_ << " " << script->path_ << ", but only " << script->next_
                    << " request(s) came";
    }
  }
}

TestGateway::Script& TestGateway::on(std::string method, std::string path) {
  std::lock_guard lock(state_->mutex);
  for (auto& script : state_->scripts) {
    if (script->method_ == method && script->path_ == path) {
      return *script;
    }
  }
  state_->scripts.push_back(
      std::unique_ptr<Script>(new Script(*this, std::move(method), std::move(path))));
  return *state_->scripts.back();
}

std::string TestGateway::base_url() const {
  return "http://127.0.0.1:" + std::to_string(state_->port);
}

int TestGateway::port() const {
  return state_->port;
}

std::vector<RecordedRequest> TestGateway::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

RecordedRequest TestGateway::last() const {
  std::lock_guard lock(state_->mutex);
  if (state_->requests.empty()) {
    throw std::logic_error("test gateway: no request was received");
  }
  return state_->requests.back();
}

std::size_t TestGateway::count() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests.size();
}

// ---- HTTPS with an untrusted certificate ---------------------------------------------------

namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};

std::unique_ptr<X509, CertDeleter> self_signed_certificate(EVP_PKEY* key) {
  std::unique_ptr<X509, CertDeleter> cert(X509_new());
  bool ok = cert && X509_set_version(cert.get(), 2) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600) != nullptr &&
            X509_set_pubkey(cert.get(), key) == 1;
  X509_NAME* name = ok ? X509_get_subject_name(cert.get()) : nullptr;
  ok = ok &&
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                                  0) == 1 &&
       X509_set_issuer_name(cert.get(), name) == 1;
  if (ok) {
    // The name matches, so the only fault a client can find is that nobody vouches for it.
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert.get(), cert.get(), nullptr, nullptr, 0);
    X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1");
    ok = san != nullptr && X509_add_ext(cert.get(), san, -1) == 1;
    X509_EXTENSION_free(san);
  }
  ok = ok && X509_sign(cert.get(), key, EVP_sha256()) > 0;
  if (!ok) {
    throw std::runtime_error("cannot make a test certificate");
  }
  return cert;
}

}  // namespace

struct UntrustedTlsServer::State {
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  std::atomic<std::size_t> count{0};
};

UntrustedTlsServer::UntrustedTlsServer() : state_(std::make_unique<State>()) {
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
  if (!key) {
    throw std::runtime_error("cannot make a test key");
  }
  auto cert = self_signed_certificate(key.get());
  // The server takes its own references to the certificate and key.
  state_->server = std::make_unique<httplib::SSLServer>(cert.get(), key.get());
  if (!state_->server->is_valid()) {
    throw std::runtime_error("cannot set up the TLS test server");
  }
  state_->server->set_pre_routing_handler(
      [state = state_.get()](const httplib::Request&, httplib::Response& response) {
        ++state->count;
        response.set_content(ok_envelope(), "application/json");
        return httplib::Server::HandlerResponse::Handled;
      });
  state_->port = state_->server->bind_to_any_port("127.0.0.1");
  if (state_->port <= 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  state_->thread = std::thread([state = state_.get()] { state->server->listen_after_bind(); });
  while (!state_->server->is_running()) {
    std::this_thread::yield();
  }
}

UntrustedTlsServer::~UntrustedTlsServer() {
  state_->server->stop();
  state_->thread.join();
}

std::string UntrustedTlsServer::base_url() const {
  return "https://127.0.0.1:" + std::to_string(state_->port);
}

std::size_t UntrustedTlsServer::count() const {
  return state_->count;
}

// ---- Context for direct calls --------------------------------------------------------------

GatewayTestContext::GatewayTestContext(std::string base_url, std::uint64_t timeout_seconds)
    : host_view_{in_,
                 [this](std::string_view name) -> std::optional<std::string> {
                   auto it = host.env.find(std::string(name));
                   if (it == host.env.end()) {
                     return std::nullopt;
                   }
                   return it->second;
                 },
                 host.clock, host.random} {
  auto http = build_http_client(timeout_seconds);
  if (!http) {
    throw std::runtime_error("cannot build the HTTP client");
  }
  ctx_ = std::make_unique<GatewayContext>(std::move(base_url), "", std::nullopt, std::nullopt,
                                          std::move(http).value(), host_view_);
}

}  // namespace mibu::testing
