#pragma once

// A loopback gateway for tests: an HTTP/1.1 server on 127.0.0.1 (ephemeral port) that records
// every request exactly as it arrived and answers from a per-test script.
//
//   TestGateway gw;                                     // listening when constructed
//   gw.on("POST", "/open/v1/orders").ok({{"orderNo", "T1"}});
//   gw.on("GET", "/open/v1/goods/detail").fail(400, "INVALID_ARGUMENT", "参数错误");
//   gw.on("POST", "/open/v1/cart/add")                  // a queue: 401 first, then 200
//       .fail(401, "AUTH_FAILED", "expired")
//       .ok(Json::object());
//   gw.on("GET", "/open/v1/regions").reply(502, "<html>bad gateway</html>")
//       .header("X-Request-Id", "trace-1");             // extra header on the answer queued last
//
//   ... run code against gw.base_url() ("http://127.0.0.1:PORT") ...
//
//   gw.count();                                  // requests received so far
//   gw.last().header("Authorization");           // std::optional<std::string>
//   gw.last().json()["upstreamOrderNo"];         // the body read as JSON
//   gw.requests()[0].target;                     // "/open/v1/orders/detail?upstreamOrderNo=A1"
//
// Scripts:
// - on(method, path) matches the method exactly and the path without its query; a path given
//   with "?" matches the whole request target instead. Calling on() again for the same route
//   adds to the same queue.
// - Each request takes the next answer of its route's queue; the last answer then repeats for
//   every later request. Every scripted answer must be used: when the gateway goes, a route
//   that got fewer requests than it has answers fails the test (script no answer for a request
//   that must not come; the gateway answers it 404).
// - reply(status, body, headers) answers with that status and body (Content-Type
//   application/json unless a header of the answer names another; Content-Length always).
//   ok(data) / ok() / fail(status, code, message) answer with an OpenApiResponse envelope
//   (ok_envelope / fail_envelope below build the same bodies for reply()).
// - Faults: close_after_request() reads the request and closes the connection without a word;
//   never_answer() reads the request and keeps the connection open, silent, until the client
//   gives up or the gateway stops; raw(bytes) writes the bytes as they are and closes (a body
//   cut short: a Content-Length larger than the bytes sent).
// - A request no route matches is answered 404 with a text body starting "test gateway: no
//   answer scripted for".
// Connections are kept alive between requests; RecordedRequest::connection tells which
// connection a request came on. Pointed at by http_proxy / https_proxy, the gateway also plays
// a proxy: routes then name absolute targets ("http://host/path") or "host:443" for CONNECT.

#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "gateway/gateway_context.hpp"
#include "support/cli_harness.hpp"

namespace mibu::testing {

using mibu::HeaderList;

// One request as the test gateway received it.
struct RecordedRequest {
  std::string method;
  std::string target;   // path with query, byte for byte as in the request line
  std::string path;     // the target up to its "?"
  std::string version;  // "HTTP/1.1"
  HeaderList headers;   // in the order received; names as sent, values without surrounding blanks
  std::string head;     // the raw request line and header lines, through the empty line
  std::string body;     // raw
  int connection = 0;   // connections are numbered from 1 in the order they were accepted
  int client_port = 0;  // the client's port of that connection

  std::string request_line() const { return method + " " + target + " " + version; }
  // The value of the last header of that name (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
  // The body read with the program's strict JSON reader; throws when it is not JSON.
  Json json() const;
};

struct Answer {
  enum class Kind { Reply, CloseAfterRequest, NeverAnswer, Raw };
  Kind kind = Kind::Reply;
  int status = 200;
  std::string body;
  HeaderList headers;
  std::string raw;
};

// {"data":...,"success":true}, or {"success":true} without data.
std::string ok_envelope(const Json& data);
std::string ok_envelope();
// {"code":...,"message":...,"success":false}
std::string fail_envelope(std::string_view code, std::string_view message);

class TestGateway {
 public:
  class Script {
   public:
    Script& reply(int status, std::string body, HeaderList headers = {});
    Script& ok(const Json& data);
    Script& ok();
    Script& fail(int status, std::string_view code, std::string_view message);
    Script& header(std::string name, std::string value);
    Script& close_after_request();
    Script& never_answer();
    Script& raw(std::string bytes);

   private:
    friend class TestGateway;
    Script(TestGateway& gateway, std::string method, std::string path);
    Script& add(Answer answer);
    TestGateway& gateway_;
    std::string method_;
    std::string path_;
    std::vector<Answer> answers_;
    std::size_t next_ = 0;
  };

  TestGateway();
  ~TestGateway();
  TestGateway(const TestGateway&) = delete;
  TestGateway& operator=(const TestGateway&) = delete;

  Script& on(std::string method, std::string path);

  std::string base_url() const;  // "http://127.0.0.1:PORT"
  int port() const;

  std::vector<RecordedRequest> requests() const;
  RecordedRequest last() const;  // throws when nothing was received
  std::size_t count() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// An HTTPS server on 127.0.0.1 whose certificate (for 127.0.0.1) is self-signed and made fresh
// for each instance, so no client trusts it. It answers every request with ok_envelope() and
// counts the requests that got through.
class UntrustedTlsServer {
 public:
  UntrustedTlsServer();
  ~UntrustedTlsServer();
  UntrustedTlsServer(const UntrustedTlsServer&) = delete;
  UntrustedTlsServer& operator=(const UntrustedTlsServer&) = delete;

  std::string base_url() const;  // "https://127.0.0.1:PORT"
  std::size_t count() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A GatewayContext for driving gateway code directly against `base_url`: a real HTTP client
// with the given timeout, no credentials, no session file, and the clock, random source and
// environment of `host` (a TestHost whose fields the test may set).
class GatewayTestContext {
 public:
  explicit GatewayTestContext(std::string base_url,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5));
  GatewayTestContext(const GatewayTestContext&) = delete;
  GatewayTestContext& operator=(const GatewayTestContext&) = delete;

  GatewayContext& ctx() { return *ctx_; }

  TestHost host;

 private:
  std::istringstream in_;
  Host host_view_;
  std::unique_ptr<GatewayContext> ctx_;
};

// A session holding only `token`, for a GatewayTestContext whose calls need one.
inline PartnerSession session_with_token(std::string token) {
  PartnerSession session;
  session.token = std::move(token);
  return session;
}

}  // namespace mibu::testing
