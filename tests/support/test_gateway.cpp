/*
 * A scripted HTTP/1.x server on loopback that records the requests it receives, so that tests can
 * check what the program sent. Tests queue answers through on(), which returns a Script for one
 * method and path. An acceptor thread hands each connection to a thread of its own, which parses
 * requests, takes the next answer, records the request and then acts on the answer. All these
 * threads share one State behind one mutex. The destructor stops and joins them, then fails the
 * test if scripted answers were left unused.
 */
#include "support/test_gateway.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/text.hpp"
#include "gateway/http_client.hpp"
#include "support/test_socket.hpp"

namespace mibu::testing {

// ---- Recorded requests ---------------------------------------------------------------------

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  return find_header(headers, name);
}

// Names are compared without regard to case, so a header sent twice in different spellings counts
// as 2.
std::size_t RecordedRequest::header_count(std::string_view name) const {
  std::string wanted = to_lower_ascii(name);
  std::size_t n = 0;
  for (const auto& header : headers) {
    n += to_lower_ascii(header.first) == wanted ? 1 : 0;
  }
  return n;
}

// Throws when the body does not parse, with the parser's reason in the message.
Json RecordedRequest::json() const {
  auto read = read_json(body);
  if (!read.ok()) {
    throw std::runtime_error("request body is not JSON: " + read.error().reason);
  }
  return read.value();
}

// ---- Envelopes -----------------------------------------------------------------------------

std::string ok_envelope(const Json& data) {
  return dump_json(Json{{"success", true}, {"data", data}}, JsonLayout::Compact).value();
}

// Carries no data member at all, where the overload above writes one whatever value it gets.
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
      // Any status can be scripted; one not listed here, such as 418, goes out with this filler
      // phrase.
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

// One call may take only part of the data, so the rest is offered again until nothing is left;
// false means the connection can no longer be used.
bool send_all(SocketHandle fd, std::string_view data) {
  while (!data.empty()) {
    long n = send_some(fd, data.data(), data.size());
    if (n <= 0) {
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads more bytes into the buffer; false when the peer closed, the socket was shut down or the
// gateway stops. Waiting in short steps lets a stopping gateway end connections that the client
// keeps open (Winsock does not wake a blocked recv on shutdown).
bool receive_more(SocketHandle fd, std::string& buffer, const std::atomic<bool>& stopping) {
  // The stop flag is looked at only when 50 ms pass with nothing to read, so a quiet connection
  // notices a stop within about that time.
  while (!wait_readable(fd, 50)) {
    if (stopping) {
      return false;
    }
  }
  char chunk[4096];
  long n = receive_some(fd, chunk, sizeof chunk);
  if (n <= 0) {
    return false;
  }
  // A chunk may end in the middle of a request or run into the next one; the caller sorts that out
  // from the buffer.
  buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

// Parses a request head (without the final empty line); false when it is not HTTP/1.x.
bool parse_head(std::string_view head, RecordedRequest& request) {
  std::size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  // The target lies between the first and the last space. In "GET /a?x=1 HTTP/1.1" these are at 3
  // and 10, which gives the target "/a?x=1" and the path "/a".
  std::size_t first = line.find(' ');
  std::size_t last = line.rfind(' ');
  // No space, or a single one, means that a part of the request line is absent.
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
  // Each pass starts two characters after the previous line break. With a request line alone,
  // `line_end` is already npos and the loop does not run.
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
    std::string name(header.substr(0, colon));
    std::string value(strip_blanks(header.substr(colon + 1)));
    // WinHTTP states HTTP/1.1's default out loud; it says nothing about the request itself and
    // stays out of the recorded header set (`head` keeps it).
    if (to_lower_ascii(name) == "connection" && to_lower_ascii(value) == "keep-alive") {
      continue;
    }
    request.headers.emplace_back(std::move(name), std::move(value));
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
  // JSON is the default type; a scripted Content-Type, in any letter case, replaces it instead of
  // being sent next to it.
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

// The mutex guards the connection threads, the open sockets, the counter, the scripts and the
// recorded requests. `listen_fd` and `port` are set before the acceptor thread starts, and
// `stopping` is atomic, so these are read without it.
struct TestGateway::State {
  mutable std::mutex mutex;
  SocketHandle listen_fd = kNoSocket;
  int port = 0;
  std::atomic<bool> stopping{false};
  std::thread acceptor;
  std::vector<std::thread> connections;
  std::set<SocketHandle> open_fds;
  int accepted = 0;
  std::vector<std::unique_ptr<Script>> scripts;
  std::vector<RecordedRequest> requests;

  // The answer for a request (taken under the lock: scripts may grow while requests arrive).
  Answer answer_for(const RecordedRequest& request) {
    std::lock_guard lock(mutex);
    for (auto& script : scripts) {
      // A scripted path with a query must equal the whole target; one without a query matches
      // whatever query the request has. "/a" answers "/a?x=1", but "/a?x=1" does not answer "/a".
      bool path_matches = script->path_.find('?') != std::string::npos
                              ? script->path_ == request.target
                              : script->path_ == request.path;
      if (script->method_ == request.method && path_matches && !script->answers_.empty()) {
        // The last answer repeats: with two answers, three requests get indexes 0, 1 and 1.
        // `next_` still counts every request, which the destructor relies on.
        std::size_t index = std::min(script->next_, script->answers_.size() - 1);
        ++script->next_;
        return script->answers_[index];
      }
    }
    // An unscripted request gets a plain-text 404 naming it, so the mistake shows up in what the
    // program receives.
    Answer missing;
    missing.status = 404;
    missing.body = "test gateway: no answer scripted for " + request.method + " " + request.target;
    missing.headers = {{"Content-Type", "text/plain"}};
    return missing;
  }

  // Runs on the connection's own thread and handles its requests one after the other. Every way
  // out goes through finish(), which takes the socket off the open list and closes it.
  void serve(SocketHandle fd, int connection, int client_port) {
    std::string buffer;
    bool keep_open = true;
    while (keep_open && !stopping) {
      std::size_t head_end;
      // The buffer may already hold the next head, left over from the previous read, so it is
      // searched before more is received.
      while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!receive_more(fd, buffer, stopping)) {
          finish(fd);
          return;
        }
      }
      RecordedRequest request;
      request.connection = connection;
      request.client_port = client_port;
      request.head = buffer.substr(0, head_end + 4);
      bool parsed = parse_head(std::string_view(buffer).substr(0, head_end), request);
      // A missing Content-Length counts as 0; one that is not a number leads to the refusal below.
      // Refused requests are not recorded.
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
      // The 4 is the length of the blank-line separator. With `head_end` 100 and a length of 20,
      // the body starts at 104 and the buffer must hold 124 bytes.
      while (buffer.size() < head_end + 4 + *length) {
        if (!receive_more(fd, buffer, stopping)) {
          finish(fd);
          return;
        }
      }
      request.body = buffer.substr(head_end + 4, *length);
      // Whatever remains is the start of the next request on this connection.
      buffer.erase(0, head_end + 4 + *length);
      keep_open = to_lower_ascii(request.header("Connection").value_or("")) != "close";

      Answer answer = answer_for(request);
      {
        // Recorded before the answer goes out, so a test that has its response also finds the
        // request here. answer_for() has released the lock by now; the mutex is not recursive, so
        // the two must not be nested.
        std::lock_guard lock(mutex);
        requests.push_back(request);
      }
      switch (answer.kind) {
        case Answer::Kind::Reply:
          // A failed send ends the connection even if the client asked to keep it open.
          keep_open = send_all(fd, render(answer)) && keep_open;
          break;
        case Answer::Kind::CloseAfterRequest:
          keep_open = false;
          break;
        case Answer::Kind::NeverAnswer:
          // Reads and drops input until the client gives up or the gateway stops, so the client
          // has to run into its own timeout.
          while (receive_more(fd, buffer, stopping)) {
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

  void finish(SocketHandle fd) {
    {
      // Removed before closing, so that stop() never shuts down a number already reused.
      std::lock_guard lock(mutex);
      open_fds.erase(fd);
    }
    close_socket(fd);
  }

  void accept_loop() {
    while (!stopping) {
      int client_port = 0;
      SocketHandle fd = accept_connection(listen_fd, client_port);
      if (fd == kNoSocket) {
        return;
      }
      std::lock_guard lock(mutex);
      // A connection accepted while the gateway stops is closed at once and gets no thread.
      if (stopping) {
        close_socket(fd);
        return;
      }
      open_fds.insert(fd);
      // Connections are numbered from 1 in the order accepted, so requests with the same number
      // shared one connection.
      int connection = ++accepted;
      connections.emplace_back(
          [this, fd, connection, client_port] { serve(fd, connection, client_port); });
    }
  }
};

TestGateway::Script::Script(TestGateway& gateway, std::string method, std::string path)
    : gateway_(gateway), method_(std::move(method)), path_(std::move(path)) {}

// The methods that script an answer all end here. Answers are used in the order added, and
// returning the script lets calls be chained.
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

// Changes the answer added last, so it has to follow reply(), ok() or fail(). Only answers of kind
// Reply send their headers.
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

// The bytes go out exactly as given, with no status line or length added, and the connection is
// then closed.
TestGateway::Script& TestGateway::Script::raw(std::string bytes) {
  return add(Answer{Answer::Kind::Raw, 0, "", {}, std::move(bytes)});
}

TestGateway::TestGateway() : state_(std::make_unique<State>()) {
  // Fills in the port before the acceptor starts, so base_url() is valid as soon as the
  // constructor returns.
  SocketHandle fd = listen_on_loopback(state_->port);
  state_->listen_fd = fd;
  state_->acceptor = std::thread([state = state_.get()] { state->accept_loop(); });
}

// The order matters: once the acceptor is joined, no new connection can be added, so the sockets
// and threads collected afterwards are complete.
TestGateway::~TestGateway() {
  State& s = *state_;
  s.stopping = true;
  wake_listener(s.listen_fd);  // wakes the blocked accept()
  s.acceptor.join();
  close_listener(s.listen_fd);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(s.mutex);
    for (SocketHandle fd : s.open_fds) {
      shutdown_socket(fd);  // wakes connections waiting for the client
    }
    // The threads are moved out and joined without the lock, because each one takes it in
    // finish(); joining while holding it would deadlock.
    connections.swap(s.connections);
  }
  for (std::thread& connection : connections) {
    connection.join();
  }
  // An answer that was scripted but never asked for is a request the test expected and the
  // program did not make.
  std::lock_guard lock(s.mutex);
  for (const auto& script : s.scripts) {
    // Three answers and two requests fail the test; more requests than answers pass, as the last
    // answer repeats.
    if (script->next_ < script->answers_.size()) {
      ADD_FAILURE() << "test gateway: " << script->answers_.size() << " answer(s) scripted for "
                    << script->method_ << " " << script->path_ << ", but only " << script->next_
                    << " request(s) came";
    }
  }
}

// Asking again for the same method and path returns the same script, so its answers add up.
// Scripts are held by pointer, so a returned reference stays valid while the list grows. When "/a"
// and "/a?x=1" are both scripted, the one created first is tried first.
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

// Returns a copy made under the lock, since connection threads may be adding requests meanwhile.
std::vector<RecordedRequest> TestGateway::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

// Throws when nothing has arrived, so a test gets a clear message instead of an empty request.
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

// ---- Context for direct calls --------------------------------------------------------------

GatewayTestContext::GatewayTestContext(std::string base_url, std::chrono::milliseconds timeout)
    : host_view_{in_,
                 [this](std::string_view name) -> std::optional<std::string> {
                   // Looks in `host.env` at each call, so a variable the test sets after
                   // construction is seen as well.
                   auto it = host.env.find(std::string(name));
                   if (it == host.env.end()) {
                     return std::nullopt;
                   }
                   return it->second;
                 },
                 host.clock,
                 host.random,
                 false,
                 false,
                 host.sleeper} {
  auto http = build_http_client(timeout);
  if (!http) {
    throw std::runtime_error("cannot build the HTTP client");
  }
  ctx_ = std::make_unique<GatewayContext>(std::move(base_url), "", std::nullopt, std::nullopt,
                                          std::move(http).value(), host_view_);
}

}  // namespace mibu::testing
