#include <gtest/gtest.h>
#ifdef MIBU_POSIX_TESTS
#include <stdlib.h>
#endif

#include <chrono>
#include <cstdlib>

#include "gateway/gateway_call.hpp"
#include "gateway/http_client.hpp"
#include "support/test_gateway.hpp"
#include "support/test_platform.hpp"
#include "support/test_socket.hpp"

namespace mibu::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

HttpClient client(milliseconds timeout = seconds(5)) {
  auto built = build_http_client(timeout);
  EXPECT_TRUE(built.ok());
  return std::move(built).value();
}

TEST(HttpClient, EffectiveTimeoutIsAtLeastFiveSeconds) {
  struct Case {
    std::uint64_t given;
    milliseconds effective;
  };
  for (Case c : {Case{0, seconds(5)}, Case{3, seconds(5)}, Case{5, seconds(5)}, Case{6, seconds(6)},
                 Case{30, seconds(30)}, Case{UINT64_MAX / 1000, milliseconds::max()},
                 Case{UINT64_MAX, milliseconds::max()}}) {
    EXPECT_EQ(effective_timeout(c.given), c.effective) << c.given;
  }
  EXPECT_EQ(kMinimumTimeout, seconds(5));
  // Tests lower the minimum so that nothing waits seconds for a timeout.
  EXPECT_EQ(effective_timeout(0, milliseconds(200)), milliseconds(200));
  EXPECT_EQ(effective_timeout(1, milliseconds(200)), seconds(1));
}

TEST(HttpClient, RequestsOfOneClientShareOneConnection) {
  TestGateway gw;
  gw.on("POST", "/login").reply(200, R"({"code":0})");
  gw.on("GET", "/open/v1/orders/detail").ok();
  HttpClient http = client();

  HttpRequest login{HttpMethod::Post, gw.base_url() + "/login", {}, R"({"account":"a"})"};
  HttpRequest detail{HttpMethod::Get, gw.base_url() + "/open/v1/orders/detail?x=1", {}, {}};
  ASSERT_TRUE(http.send(login).ok());
  ASSERT_TRUE(http.send(detail).ok());
  ASSERT_TRUE(http.send(login).ok());

  auto seen = gw.requests();
  ASSERT_EQ(seen.size(), 3u);
  for (const RecordedRequest& request : seen) {
    EXPECT_EQ(request.connection, 1) << request.request_line();
    EXPECT_EQ(request.client_port, seen[0].client_port);
  }
  // Nothing of the POST carries over to the GET that follows it on the same handle.
  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].body, "");
  EXPECT_FALSE(seen[1].header("Content-Length"));
  EXPECT_FALSE(seen[1].header("Content-Type"));
  EXPECT_EQ(seen[2].body, R"({"account":"a"})");
}

// The client connects to the host the address check saw: the shared parser's reading of the
// address, whatever the platform's HTTP library would make of the text.
TEST(HttpClient, ConnectsToTheHostTheAddressParserFinds) {
  TestGateway gw;
  gw.on("GET", "/x").ok();
  gw.on("GET", "/@example.invalid/x").ok();
  const std::string port = std::to_string(gw.port());
  HttpClient http = client();
  struct Case {
    std::string url;
    std::string target;
  };
  for (const Case& c :
       {Case{"http://0x7f.1:" + port + "/x", "/x"},
        Case{"http://127.0.0.1:" + port + "\\@example.invalid/x", "/@example.invalid/x"}}) {
    HttpOutcome outcome = http.send({HttpMethod::Get, c.url, {}, {}});
    ASSERT_TRUE(outcome.ok()) << c.url << ": " << outcome.error().error;
    EXPECT_EQ(gw.last().target, c.target) << c.url;
    EXPECT_EQ(gw.last().header("Host"), "127.0.0.1:" + port) << c.url;
  }
}

// Header values that could end their line early or that a server may alter never leave the
// process; the refusal names the header but never repeats its value.
TEST(HttpClient, HeaderValuesWithControlCharactersAreRefusedBeforeSending) {
  TestGateway gw;
  gw.on("GET", "/x").ok();
  HttpClient http = client();
  for (std::string value : {std::string("tok\r\nX-Injected: 1"), std::string("tok\nmore"),
                            std::string("tok\r"), std::string("tok\tmore"), std::string("\x01tok"),
                            std::string("tok\x7f"), std::string("tok\0more", 8)}) {
    HttpOutcome outcome =
        http.send({HttpMethod::Get, gw.base_url() + "/x", {{"Authorization", value}}, {}});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().stage, HttpFailure::Stage::Send);
    EXPECT_NE(outcome.error().error.find("Authorization"), std::string::npos);
    EXPECT_EQ(outcome.error().error.find("tok"), std::string::npos) << outcome.error().error;
  }
  EXPECT_EQ(gw.count(), 0u);

  // The same client still works afterwards, and an empty value is sent as an empty header.
  ASSERT_TRUE(http.send({HttpMethod::Get, gw.base_url() + "/x", {{"Authorization", ""}}, {}}).ok());
  EXPECT_EQ(gw.last().header_count("Authorization"), 1u);
  EXPECT_EQ(gw.last().header("Authorization"), "");
}

// A port that refuses connections: bound but not listening, and kept for the test's duration so
// nobody else can take it.
class RefusingPort {
 public:
  RefusingPort() : fd_(bind_on_loopback(port_)) {}
  ~RefusingPort() { close_socket(fd_); }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int port_ = 0;
  SocketHandle fd_;
};

TEST(HttpClient, FailuresBeforeAnyAnswerAreSendFailures) {
  RefusingPort refusing;
#ifdef MIBU_POSIX_TESTS
  UntrustedTlsServer tls;
#endif
  TestGateway gw;
  gw.on("POST", "/closed").close_after_request();
  gw.on("POST", "/garbage").raw("this is not HTTP\r\n\r\n");

  struct Case {
    std::string name;
    std::string url;
  };
  for (const Case& c : {Case{"connection refused", refusing.base_url() + "/x"},
#ifdef MIBU_POSIX_TESTS  // the test TLS server needs OpenSSL; Windows: scripts/test-windows.sh
                        Case{"untrusted certificate", tls.base_url() + "/x"},
#endif
                        Case{"closed after the request", gw.base_url() + "/closed"},
                        Case{"no status line", gw.base_url() + "/garbage"}}) {
    HttpClient http = client();
    HttpOutcome outcome = http.send({HttpMethod::Post, c.url, {{"Authorization", "t"}}, "{}"});
    ASSERT_FALSE(outcome.ok()) << c.name;
    EXPECT_EQ(outcome.error().stage, HttpFailure::Stage::Send) << c.name;
    EXPECT_FALSE(outcome.error().error.empty()) << c.name;
    EXPECT_EQ(outcome.error().partial.status, 0) << c.name;
  }
#ifdef MIBU_POSIX_TESTS
  EXPECT_EQ(tls.count(), 0u);
#endif
  EXPECT_EQ(gw.count(), 2u);
}

TEST(HttpClient, FailuresAfterTheStatusLineAreReadFailuresKeepingWhatArrived) {
  TestGateway gw;
  struct Case {
    std::string path;
    std::string raw;
    std::uint16_t status;
    std::optional<std::string> request_id;
  };
  std::vector<Case> cases = {
      Case{"/cut-body",
           "HTTP/1.1 200 OK\r\nX-Request-Id: trace-cut\r\nContent-Length: 100\r\n\r\n{\"succ", 200,
           "trace-cut"},
  };
  if (!running_under_wine()) {
    // wine's WinHTTP takes a header section cut short by the closed connection for a whole
    // answer without a body.
    cases.push_back(Case{"/cut-headers",
                         "HTTP/1.1 502 Bad Gateway\r\nX-Request-Id: trace-h\r\nX-Par", 502,
                         "trace-h"});
    // wine's WinHTTP ends a chunked body quietly when the connection closes.
    cases.push_back(
        Case{"/cut-chunk",
             "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n{\"success\"", 201,
             std::nullopt});
  }
  for (const Case& c : cases) {
    gw.on("GET", c.path).raw(c.raw);
    HttpClient http = client();
    HttpOutcome outcome = http.send({HttpMethod::Get, gw.base_url() + c.path, {}, {}});
    ASSERT_FALSE(outcome.ok()) << c.path;
    EXPECT_FALSE(outcome.error().error.empty()) << c.path;
#ifndef MIBU_POSIX_TESTS
    if (c.path == "/cut-headers") {
      // WinHTTP gives nothing of an answer whose header section was cut short: on Windows it is
      // a failure before any answer (request_failed).
      EXPECT_EQ(outcome.error().stage, HttpFailure::Stage::Send) << c.path;
      continue;
    }
#endif
    EXPECT_EQ(outcome.error().stage, HttpFailure::Stage::Read) << c.path;
    EXPECT_EQ(outcome.error().partial.status, c.status) << c.path;
    EXPECT_EQ(outcome.error().partial.header("x-request-id"), c.request_id) << c.path;
  }
}

TEST(HttpClient, ReadsTheFinalAnswersHeadersAndBody) {
  TestGateway gw;
  struct Case {
    std::string name;
    std::string raw;
    std::uint16_t status;
    std::string body;
    std::optional<std::string> request_id;
  };
  const std::vector<Case> cases = {
      {"interim answer dropped",
       "HTTP/1.1 100 Continue\r\nX-Request-Id: interim\r\n\r\n"
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}",
       200, "{}", std::nullopt},
      {"last of repeated headers, any case, blanks stripped",
       "HTTP/1.1 404 Not Found\r\nx-request-id: first\r\nX-REQUEST-ID: \t second \t\r\n"
       "Content-Length: 3\r\n\r\nabc",
       404, "abc", "second"},
      {"trailers are not headers",
       "HTTP/1.1 200 OK\r\nX-Request-Id: head\r\nTransfer-Encoding: chunked\r\n\r\n"
       "2\r\n{}\r\n0\r\nX-Request-Id: trailer\r\n\r\n",
       200, "{}", "head"},
      {"body up to the closed connection", "HTTP/1.1 500 Oops\r\nX-Request-Id: r\r\n\r\nbye", 500,
       "bye", "r"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    if (i == 0 && running_under_wine()) {
      continue;  // wine's WinHTTP refuses an interim answer that was not asked for
    }
    std::string path = "/";
    path += std::to_string(i);
    gw.on("GET", path).raw(c.raw);
    HttpClient http = client();
    HttpOutcome outcome =
        http.send({HttpMethod::Get, gw.base_url() + "/" + std::to_string(i), {}, {}});
    ASSERT_TRUE(outcome.ok()) << c.name << ": " << outcome.error().error;
    EXPECT_EQ(outcome->status, c.status) << c.name;
    EXPECT_EQ(outcome->body, c.body) << c.name;
    EXPECT_EQ(outcome->header("X-Request-Id"), c.request_id) << c.name;
  }
}

// Linux only (MIBU_POSIX_TESTS): libcurl takes proxies from the environment; WinHTTP takes them
// from the system's settings.
#ifdef MIBU_POSIX_TESTS
// Sets environment variables for one test and restores them afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name);
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    for (const auto& [name, old] : saved_) {
      old ? ::setenv(name.c_str(), old->c_str(), 1) : ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Partners behind a company proxy rely on the proxy variables; the test gateway plays the proxy
// so nothing leaves the machine.
TEST(HttpClient, UsesProxiesFromTheEnvironment) {
  TestGateway proxy;
  proxy.on("GET", "http://gateway.invalid/open/v1/regions").ok(Json::array());
  // The tunnel opens and closes at once, so the TLS handshake with the gateway fails: that is a
  // failure before any answer of the gateway, not a read failure after the proxy's "200".
  proxy.on("CONNECT", "gateway.invalid:443").raw("HTTP/1.1 200 Connection established\r\n\r\n");
  ScopedEnv env({{"http_proxy", proxy.base_url().c_str()},
                 {"https_proxy", proxy.base_url().c_str()},
                 {"HTTPS_PROXY", nullptr},
                 {"ALL_PROXY", nullptr},
                 {"all_proxy", nullptr},
                 {"NO_PROXY", nullptr},
                 {"no_proxy", nullptr}});
  HttpClient http = client();

  HttpOutcome plain =
      http.send({HttpMethod::Get, "http://gateway.invalid/open/v1/regions", {}, {}});
  ASSERT_TRUE(plain.ok()) << plain.error().error;
  EXPECT_EQ(plain->body, ok_envelope(Json::array()));
  EXPECT_EQ(proxy.last().request_line(), "GET http://gateway.invalid/open/v1/regions HTTP/1.1");

  HttpOutcome tunnelled =
      http.send({HttpMethod::Get, "https://gateway.invalid/open/v1/regions", {}, {}});
  ASSERT_FALSE(tunnelled.ok());
  EXPECT_EQ(tunnelled.error().stage, HttpFailure::Stage::Send) << tunnelled.error().error;
  EXPECT_EQ(proxy.last().request_line(), "CONNECT gateway.invalid:443 HTTP/1.1");
}

#endif  // MIBU_POSIX_TESTS

// libcurl asks for "Expect: 100-continue" before a body over 1 MB and then waits for the
// server's go-ahead; the client sends such a body at once, without the header.
TEST(HttpClient, LargeBodiesGoOutWithoutExpectContinue) {
  TestGateway gw;
  gw.on("POST", "/open/v1/orders").ok();
  // Room for a slow machine (under wine three megabytes take seconds): the question is the
  // header, not the time.
  HttpClient http = client(seconds(60));
  const std::string body(3u << 20, 'x');
  HttpOutcome outcome = http.send({HttpMethod::Post,
                                   gw.base_url() + "/open/v1/orders",
                                   {{"Content-Type", "application/json"}},
                                   body});
  ASSERT_TRUE(outcome.ok()) << outcome.error().error;
  EXPECT_EQ(gw.last().header_count("Expect"), 0u) << gw.last().head;
  EXPECT_EQ(gw.last().body.size(), body.size());
}

// An answer larger than the limit is a read failure, noticed while the body arrives: here the
// server announces far more than it sends and then keeps the connection open.
TEST(HttpClient, AnAnswerBodyAboveTheLimitIsAReadFailure) {
  EXPECT_EQ(kMaxAnswerBytes, 256u << 20);
  const std::size_t limit = 1u << 20;
  TestGateway gw;
  gw.on("GET", "/fits").reply(200, std::string(limit, 'a'));
  gw.on("GET", "/over").reply(200, std::string(limit + 1, 'a'));
  gw.on("GET", "/huge")
      .raw("HTTP/1.1 200 OK\r\nContent-Length: 100000000000\r\n\r\n" + std::string(limit + 1, 'b'));
  HttpClient http = client();
  http.limit_answer_bytes(limit);

  HttpOutcome fits = http.send({HttpMethod::Get, gw.base_url() + "/fits", {}, {}});
  ASSERT_TRUE(fits.ok()) << fits.error().error;
  EXPECT_EQ(fits->body.size(), limit);

  for (const char* path : {"/over", "/huge"}) {
    SCOPED_TRACE(path);
    HttpOutcome outcome = http.send({HttpMethod::Get, gw.base_url() + path, {}, {}});
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().stage, HttpFailure::Stage::Read);
    EXPECT_EQ(outcome.error().error, "响应体超过 1 MiB 上限，已停止读取");
    EXPECT_EQ(outcome.error().partial.status, 200);
  }

  // For a gateway call that is response_read_failed, uncertain on a write.
  GatewayTestContext t(gw.base_url());
  t.ctx().http.limit_answer_bytes(limit);
  auto call = call_gateway(t.ctx(), {HttpMethod::Get, "/huge", {}, true}, "tok");
  ASSERT_FALSE(call.ok());
  EXPECT_EQ(call.error().code(), "response_read_failed");
  EXPECT_EQ(call.error().message(), "读取 /huge 响应失败：响应体超过 1 MiB 上限，已停止读取");
  EXPECT_TRUE(call.error().uncertain());
}

// A zero timeout is raised to the minimum (lowered here from five seconds so that the test does
// not wait long): the request still ends, in a timeout.
TEST(HttpClient, SilentServerEndsInATimeoutSendFailure) {
  TestGateway gw;
  gw.on("GET", "/silent").never_answer();
  HttpClient http = client(effective_timeout(0, milliseconds(300)));
  HttpOutcome outcome = http.send({HttpMethod::Get, gw.base_url() + "/silent", {}, {}});
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().stage, HttpFailure::Stage::Send);
  EXPECT_NE(outcome.error().error.find("timed out"), std::string::npos) << outcome.error().error;
  EXPECT_EQ(gw.count(), 1u);
}

}  // namespace
}  // namespace mibu::testing
