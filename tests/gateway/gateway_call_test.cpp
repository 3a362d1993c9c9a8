/*
 * Drives call_gateway and call_gateway_as against a scripted local HTTP server and compares what
 * comes back with tables of expected results. Most tests register a reply on a TestGateway, build
 * a GatewayTestContext from its base URL, make the call, then check either the JSON data or the
 * ErrorReport that to_report derives from the error. The ExpectedError helpers are shared by
 * several tables, so editing one changes the expectation in more than one test. Many cases run
 * once as a read and once as a write, because that flag decides whether a transport failure is
 * reported as uncertain. http_failure_error and encode_query_value are tested directly, without a
 * server.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "gateway/base_url.hpp"
#include "gateway/gateway_call.hpp"
#include "support/test_gateway.hpp"
#include "support/test_platform.hpp"

namespace mibu::testing {
namespace {

// Filled positionally by the helpers below and by one brace list inside answer_cases, so adding or
// moving a member means matching each of those lists.
struct ExpectedError {
  ErrorKind kind;
  std::string code;
  std::string message;
  // Empty for Gateway and Invalid errors: a 409 with a readable failure envelope expects
  // std::nullopt here, although the server did send a status.
  std::optional<std::uint16_t> status;  // as reported
  bool uncertain_on_write;              // uncertain exactly when the call writes
  // Compared as an optional, so an empty value demands a report with no trace id at all. That is
  // how an ignored X-Request-Id header is checked.
  std::optional<std::string> trace_id;
  // Follows the error kind in the tables here: 1 for Gateway, 2 for Invalid, 3 for Auth, 4 for
  // Forbidden and 5 for Transport.
  int exit_code;
};

// A row sets either data or error, not both and not neither. The test loop looks at data first and
// dereferences error when data is empty, so a row with neither would be undefined behaviour.
struct AnswerCase {
  std::string name;
  int status;
  std::string body;
  HeaderList headers;
  std::string path;
  // Json(nullptr) and {} mean different things here. The first is a present value, a success whose
  // data is null; the second is an empty optional, a call that must fail.
  std::optional<Json> data;  // the result when the call succeeds
  std::optional<ExpectedError> error;
};

// The id matches the default trace argument of unusable, auth and forbidden. A row that sends
// these headers can use the default; a row without them must pass std::nullopt to those helpers.
const HeaderList kTraced = {{"X-Request-Id", "hdr-1"}};
const std::string kOrders = "/open/v1/orders";
const std::string kUnusable200 = "服务返回了无法使用的响应（HTTP 200）";

// The helper that sets uncertain_on_write, since after such a failure a write may or may not have
// taken effect. Its trace defaults to none, unlike the helpers below, because the rows calling it
// directly expect no trace id.
ExpectedError transport(std::string code, std::string message, std::uint16_t status,
                        std::optional<std::string> trace = std::nullopt) {
  return {
      ErrorKind::Transport, std::move(code), std::move(message), status, true, std::move(trace), 5};
}
// Expected result for a reply whose envelope can't be used. The status picks the code but not the
// wording: 502 gives INTERNAL_ERROR and 404 gives invalid_response, both with the same sentence
// around the number.
ExpectedError unusable(std::uint16_t status, std::optional<std::string> trace = "hdr-1") {
  return transport(status >= 500 ? "INTERNAL_ERROR" : "invalid_response",
                   "服务返回了无法使用的响应（HTTP " + std::to_string(status) + "）", status,
                   std::move(trace));
}
// The code and the status are fixed, whatever the server sent. A LOGIN_REQUIRED envelope under
// HTTP 200 is still expected as AUTH_FAILED with status 401; the message is what varies.
ExpectedError auth(std::string message, std::optional<std::string> trace = "hdr-1") {
  return {ErrorKind::Auth, "AUTH_FAILED", std::move(message), 401, false, std::move(trace), 3};
}
// Unlike auth, this keeps the envelope's own code, such as NO_CREDIT. FORBIDDEN is expected when a
// 403 has no readable envelope to take a code from.
ExpectedError forbidden(std::string code, std::string message,
                        std::optional<std::string> trace = "hdr-1") {
  return {
      ErrorKind::Forbidden, std::move(code), std::move(message), 403, false, std::move(trace), 4};
}
// Used for failures the server explained itself. For a 429 the Retry-After value is expected
// inside the message: "30" is a whole number of seconds and is shown as 30s, "1.5" is quoted
// without a unit, and a value with bytes outside visible ASCII leaves the message unchanged.
ExpectedError gateway(std::string code, std::string message,
                      std::optional<std::string> trace = std::nullopt) {
  return {ErrorKind::Gateway,
          std::move(code),
          std::move(message),
          std::nullopt,
          false,
          std::move(trace),
          1};
}

// The groups follow the order of decisions: is the envelope readable, does it report success, and
// if not, which kind of failure is it. The first step matters for similar looking rows. With
// status 401, a null code makes the envelope unreadable and yields the fixed login text, while an
// empty code is readable, so the message is composed from the path and UNKNOWN_ERROR. A requestId
// in the envelope wins over the header, and a null one falls back to it.
std::vector<AnswerCase> answer_cases() {
  return {
      // Readable envelopes reporting success: data, whatever the status.
      {"success wins over a server error status",
       500,
       R"({"success":true,"data":{"orderNo":"T1"}})",
       {},
       kOrders,
       Json{{"orderNo", "T1"}},
       {}},
      {"success without data is null", 200, R"({"success":true})", {}, kOrders, Json(nullptr), {}},
      {"success with null data is null",
       200,
       R"({"success":true,"data":null,"requestId":null})",
       {},
       kOrders,
       Json(nullptr),
       {}},
      {"unknown members ignored; inside data a repeated member is the later one",
       200,
       R"({"extra":{"x":1,"x":2},"success":true,"data":{"a":1,"a":{"b":2}}})",
       {},
       kOrders,
       Json{{"a", {{"b", 2}}}},
       {}},

      // Unreadable bodies: the status alone decides.
      {"HTML page with 200",
       200,
       "<html><body>maintenance</body></html>",
       kTraced,
       kOrders,
       {},
       unusable(200)},
      {"empty body with 200", 200, "", {}, kOrders, {}, unusable(200, std::nullopt)},
      {"not JSON with 502", 502, "Bad Gateway", kTraced, kOrders, {}, unusable(502)},
      {"HTML page with 401",
       401,
       "<html>login</html>",
       kTraced,
       kOrders,
       {},
       auth("登录凭据失效，请重新登录")},
      {"empty body with 403",
       403,
       "",
       {},
       kOrders,
       {},
       forbidden("FORBIDDEN", "当前账号没有访问权限", std::nullopt)},
      {"HTML page with 404", 404, "<html>not found</html>", kTraced, kOrders, {}, unusable(404)},
      {"code null",
       200,
       R"({"success":false,"code":null,"message":"m"})",
       kTraced,
       kOrders,
       {},
       unusable(200)},
      {"code null with 401",
       401,
       R"({"success":false,"code":null,"message":"m"})",
       kTraced,
       kOrders,
       {},
       auth("登录凭据失效，请重新登录")},
      {"message null",
       409,
       R"({"success":false,"code":"ORDER_IN_PROGRESS","message":null})",
       kTraced,
       kOrders,
       {},
       unusable(409)},
      {"success given twice",
       200,
       R"({"success":true,"data":1,"success":false})",
       kTraced,
       kOrders,
       {},
       unusable(200)},
      {"data given twice",
       200,
       R"({"success":true,"data":1,"data":2})",
       kTraced,
       kOrders,
       {},
       unusable(200)},
      {"success not a boolean",
       200,
       R"({"success":"true","data":1})",
       kTraced,
       kOrders,
       {},
       unusable(200)},
      {"success missing",
       200,
       R"({"code":"X","message":"m"})",
       kTraced,
       kOrders,
       {},
       unusable(200)},
      {"not an object", 200, R"([{"success":true}])", kTraced, kOrders, {}, unusable(200)},
      {"requestId neither string nor null",
       200,
       R"({"success":true,"data":1,"requestId":7})",
       kTraced,
       kOrders,
       {},
       unusable(200)},
      {"text after the JSON value",
       200,
       R"({"success":true} x)",
       kTraced,
       kOrders,
       {},
       unusable(200)},
      {"X-Request-Id outside visible ASCII is ignored",
       500,
       "oops",
       {{"X-Request-Id", "trace-\xC3\xA9"}},
       kOrders,
       {},
       unusable(500, std::nullopt)},
      {"X-Request-Id with a tab is kept",
       500,
       "oops",
       {{"X-Request-Id", "a\tb"}},
       kOrders,
       {},
       unusable(500, "a\tb")},

      // Readable envelopes reporting failure: classified.
      {"empty code with 401",
       401,
       R"({"success":false,"code":"","message":""})",
       kTraced,
       kOrders,
       {},
       auth("/open/v1/orders 返回错误：UNKNOWN_ERROR")},
      {"blank code and message",
       200,
       R"({"success":false,"code":"  ","message":" \t"})",
       {},
       "/open/v1/cart/add",
       {},
       gateway("UNKNOWN_ERROR", "/open/v1/cart/add 返回错误：UNKNOWN_ERROR")},
      {"code trimmed, message as received, envelope requestId wins",
       409,
       R"({"success":false,"code":" ORDER_IN_PROGRESS\n","message":" 处理中 ","requestId":"env-1"})",
       kTraced,
       kOrders,
       {},
       gateway("ORDER_IN_PROGRESS", " 处理中 ", "env-1")},
      {"bad-request status",
       400,
       fail_envelope("ORDER_IN_PROGRESS", "m"),
       kTraced,
       kOrders,
       {},
       ExpectedError{ErrorKind::Invalid, "ORDER_IN_PROGRESS", "m", std::nullopt, false, "hdr-1",
                     2}},
      {"service unavailable under 200",
       200,
       fail_envelope("SERVICE_UNAVAILABLE", "维护中"),
       {},
       kOrders,
       {},
       transport("INTERNAL_ERROR", "维护中", 200)},
      {"login required under 200",
       200,
       fail_envelope("LOGIN_REQUIRED", "请登录"),
       {},
       kOrders,
       {},
       auth("请登录", std::nullopt)},
      {"forbidden envelope with null requestId",
       403,
       R"({"success":false,"code":"NO_CREDIT","message":"无权限","requestId":null})",
       kTraced,
       kOrders,
       {},
       forbidden("NO_CREDIT", "无权限")},
      {"unknown code with envelope requestId only",
       200,
       R"({"success":false,"code":"MONTH_CREDIT_DENIED","message":"额度不足","requestId":"env-2"})",
       {},
       kOrders,
       {},
       gateway("MONTH_CREDIT_DENIED", "额度不足", "env-2")},
      {"429 with Retry-After",
       429,
       fail_envelope("RATE_LIMITED", "请求过于频繁"),
       {{"Retry-After", "30"}},
       kOrders,
       {},
       gateway("RATE_LIMITED", "请求过于频繁（Retry-After: 30s）")},
      // The unit belongs to a number of seconds only; a date is quoted as it came.
      {"429 with Retry-After as an HTTP date",
       429,
       fail_envelope("RATE_LIMITED", "请求过于频繁"),
       {{"Retry-After", "Wed, 16 Dec 2026 07:28:00 GMT"}},
       kOrders,
       {},
       gateway("RATE_LIMITED", "请求过于频繁（Retry-After: Wed, 16 Dec 2026 07:28:00 GMT）")},
      {"429 with Retry-After neither seconds nor a date",
       429,
       fail_envelope("RATE_LIMITED", "请求过于频繁"),
       {{"Retry-After", "1.5"}},
       kOrders,
       {},
       gateway("RATE_LIMITED", "请求过于频繁（Retry-After: 1.5）")},
      {"429 without Retry-After",
       429,
       fail_envelope("RATE_LIMITED", "请求过于频繁"),
       {},
       kOrders,
       {},
       gateway("RATE_LIMITED", "请求过于频繁")},
      {"429 with a Retry-After outside visible ASCII",
       429,
       fail_envelope("RATE_LIMITED", "请求过于频繁"),
       {{"Retry-After", "30\xE7\xA7\x92"}},
       kOrders,
       {},
       gateway("RATE_LIMITED", "请求过于频繁")},
      {"429 with Retry-After on a composed message",
       429,
       fail_envelope("", ""),
       {{"Retry-After", "7"}},
       "/open/v1/cart/add",
       {},
       gateway("UNKNOWN_ERROR", "/open/v1/cart/add 返回错误：UNKNOWN_ERROR（Retry-After: 7s）")},
      {"Retry-After on another status",
       503,
       fail_envelope("SERVICE_UNAVAILABLE", "维护中"),
       {{"Retry-After", "30"}},
       kOrders,
       {},
       transport("INTERNAL_ERROR", "维护中", 503)},
  };
}

// Runs each row twice, as a read and as a write, with the same reply. The ASSERT checks return
// from the whole test, so the first row with the wrong outcome stops the rows after it.
TEST(CallGateway, EveryAnswerBecomesDataOrOneClassifiedError) {
  for (const AnswerCase& c : answer_cases()) {
    for (bool is_write : {false, true}) {
      SCOPED_TRACE(c.name + (is_write ? " (write)" : " (read)"));
      // A new server and context for each pass, so the scripted reply and any open connection
      // belong to a single call.
      TestGateway gw;
      gw.on("POST", c.path).reply(c.status, c.body, c.headers);
      GatewayTestContext t(gw.base_url());
      Result<JsonValue> result =
          call_gateway(t.ctx(), {HttpMethod::Post, c.path, OrderedJson::object(), is_write}, "tok");

      // Tests whether the optional holds a value, not what the value is, so the rows expecting
      // null data take this branch too.
      if (c.data) {
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result->to_json(), *c.data);
        // Success rows have no error, so going on would dereference an empty optional.
        continue;
      }
      ASSERT_FALSE(result.ok()) << result->to_json().dump();
      const ExpectedError& want = *c.error;
      // The kind is read from the innermost error, while the remaining checks use the report built
      // from the whole chain. A wrapper added around the error must leave both intact.
      EXPECT_EQ(result.error().innermost().kind(), want.kind);
      ErrorReport report = to_report(result.error());
      EXPECT_EQ(report.code, want.code);
      EXPECT_EQ(report.message, want.message);
      EXPECT_EQ(report.status, want.status);
      // For unusable(200) this expects false on the read pass and true on the write pass; for an
      // auth row it expects false on both.
      EXPECT_EQ(report.uncertain, want.uncertain_on_write && is_write);
      EXPECT_EQ(report.trace_id, want.trace_id);
      EXPECT_EQ(report.exit_code, want.exit_code);
    }
  }
}

// Covers calls that end without a complete answer. The cases differ in how far the exchange got:
// without a response head there is no status or trace id, and with one both are kept even though
// the body is lost.
TEST(CallGateway, TransportFailuresKeepThePathTheStatusAndTheWriteFlag) {
  TestGateway gw;
  gw.on("POST", "/open/v1/orders").close_after_request();
  // The head promises 50 body bytes but 11 follow, so the client has a valid status and request id
  // and then fails while reading the body.
  gw.on("POST", "/open/v1/cart/add")
      .raw("HTTP/1.1 200 OK\r\nX-Request-Id: hdr-cut\r\nContent-Length: 50\r\n\r\n{\"success\":");
#ifdef MIBU_POSIX_TESTS
  UntrustedTlsServer tls;
#endif

  // The base URL is part of the case because the certificate case talks to a different server from
  // the other two.
  struct Case {
    std::string name;
    std::string base_url;
    std::string path;
    std::string code;
    std::string message_start;
    std::optional<std::uint16_t> status;
    std::optional<std::string> trace_id;
  };
  for (const Case& c : {
           Case{"closed before answering", gw.base_url(), "/open/v1/orders", "request_failed",
                "请求 /open/v1/orders 失败：", std::nullopt, std::nullopt},
#ifdef MIBU_POSIX_TESTS  // the test TLS server needs OpenSSL; Windows: scripts/test-windows.sh
           Case{"untrusted certificate", tls.base_url(), "/open/v1/orders", "request_failed",
                "请求 /open/v1/orders 失败：", std::nullopt, std::nullopt},
#endif
           Case{"body cut short", gw.base_url(), "/open/v1/cart/add", "response_read_failed",
                "读取 /open/v1/cart/add 响应失败：", 200, "hdr-cut"},
       }) {
    for (bool is_write : {false, true}) {
      SCOPED_TRACE(c.name + (is_write ? " (write)" : " (read)"));
      GatewayTestContext t(c.base_url);
      Result<JsonValue> result =
          call_gateway(t.ctx(), {HttpMethod::Post, c.path, OrderedJson::object(), is_write}, "tok");
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().innermost().kind(), ErrorKind::Transport);
      ErrorReport report = to_report(result.error());
      EXPECT_EQ(report.code, c.code);
      // rfind with position 0 compares at the start only, so this is a prefix test. The text after
      // the prefix comes from the HTTP client and isn't pinned down.
      EXPECT_EQ(report.message.rfind(c.message_start, 0), 0u) << report.message;
      // The message must be longer than its prefix, otherwise the client's reason for the failure
      // was dropped.
      EXPECT_GT(report.message.size(), c.message_start.size()) << "the client's description";
      EXPECT_EQ(report.status, c.status);
      // All of these failures count as uncertain for a write, including the one where no answer
      // arrived at all.
      EXPECT_EQ(report.uncertain, is_write);
      EXPECT_EQ(report.trace_id, c.trace_id);
      EXPECT_EQ(report.exit_code, 5);
    }
  }
#ifdef MIBU_POSIX_TESTS
  // Two calls were aimed at this server, one read and one write. The count must still be zero, so
  // neither request with its token was handed over under the untrusted certificate.
  EXPECT_EQ(tls.count(), 0u);
#endif
}

// A typed data: an object whose orderNo is a string. A member given twice at the top of data
// is an error; deeper down the later member wins.
const TypedData kOrderData{[](const JsonValue& data) -> std::optional<std::string> {
                             // The first function returns std::nullopt to accept the data, or a
                             // description of what doesn't fit. The second tells at which paths
                             // inside data a repeated member is an error; the empty path is data
                             // itself.
                             if (data.kind() != JsonDocument::Kind::Object) {
                               // Absent data and null data both end up here with the type name
                               // null, and this text becomes the tail of the empty_data message.
                               // For data such as [1] the text isn't part of the expected report.
                               return "invalid type: " + std::string(data.type_name()) +
                                      ", expected struct TradeOrder";
                             }
                             auto order_no = data.find("orderNo");
                             // A number as orderNo is treated like an absent one. The description
                             // doesn't reach the report either way, which is the general one from
                             // unusable(200).
                             if (!order_no || order_no->kind() != JsonDocument::Kind::String) {
                               return std::string("missing field `orderNo`");
                             }
                             return std::nullopt;
                           },
                           [](const JsonPath& path_in_data) { return path_in_data.empty(); }};

// The check also applies to failure envelopes: data that is present but doesn't fit makes the
// envelope unusable, while null data is accepted and the failure is classified as usual. Absent or
// null data in a success gets its own code, empty_data.
TEST(CallGateway, TypedDataDecidesWhatFitsAndWhereRepeatsAreErrors) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::optional<Json> data;
    std::optional<ExpectedError> error;
  };
  const std::vector<Case> cases = {
      {"fits",
       200,
       R"({"success":true,"data":{"orderNo":"T1","n":1}})",
       Json{{"orderNo", "T1"}, {"n", 1}},
       {}},
      {"repeat below the top of data: the later member",
       200,
       R"({"success":true,"data":{"orderNo":"T1","x":{"a":1,"a":2}}})",
       Json{{"orderNo", "T1"}, {"x", {{"a", 2}}}},
       {}},
      {"absent",
       201,
       R"({"success":true})",
       {},
       transport("empty_data",
                 "/open/v1/orders 成功响应缺少 data 字段：invalid type: null, expected struct "
                 "TradeOrder",
                 201)},
      {"null",
       200,
       R"({"success":true,"data":null,"requestId":"env-1"})",
       {},
       transport("empty_data",
                 "/open/v1/orders 成功响应缺少 data 字段：invalid type: null, expected struct "
                 "TradeOrder",
                 200)},
      {"wrong type", 200, R"({"success":true,"data":[1]})", {}, unusable(200)},
      {"missing member", 200, R"({"success":true,"data":{"orderNo":7}})", {}, unusable(200)},
      {"repeat at the top of data",
       200,
       R"({"success":true,"data":{"orderNo":"T1","orderNo":"T2"}})",
       {},
       unusable(200)},
      {"failure with data that does not fit",
       409,
       R"({"success":false,"code":"ORDER_IN_PROGRESS","message":"m","data":"x"})",
       {},
       unusable(409)},
      {"failure with null data",
       409,
       R"({"success":false,"code":"ORDER_IN_PROGRESS","message":"m","data":null})",
       {},
       gateway("ORDER_IN_PROGRESS", "m", "hdr-1")},
  };
  for (const Case& c : cases) {
    for (bool is_write : {false, true}) {
      SCOPED_TRACE(c.name + (is_write ? " (write)" : " (read)"));
      TestGateway gw;
      // Each reply carries the request id hdr-1, also in the empty_data cases. Those expect no
      // trace id, so they show that the header, and the envelope's env-1, are left out on purpose.
      gw.on("POST", kOrders).reply(c.status, c.body, kTraced);
      GatewayTestContext t(gw.base_url());
      Result<JsonValue> result =
          call_gateway(t.ctx(), {HttpMethod::Post, kOrders, OrderedJson::object(), is_write}, "tok",
                       &kOrderData);
      if (c.data) {
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result->to_json(), *c.data);
        continue;
      }
      ASSERT_FALSE(result.ok()) << result->to_json().dump();
      ErrorReport report = to_report(result.error());
      EXPECT_EQ(report.code, c.error->code);
      EXPECT_EQ(report.message, c.error->message);
      EXPECT_EQ(report.status, c.error->status);
      EXPECT_EQ(report.uncertain, c.error->uncertain_on_write && is_write);
      EXPECT_EQ(report.trace_id, c.error->trace_id);
    }
  }
}

using HeaderSet = std::vector<std::pair<std::string, std::string>>;

// Takes its argument by value, so the recorded and expected lists stay as they were. Sorting
// removes header order from the comparison, but an extra, absent or repeated header still makes
// the lists differ.
HeaderSet sorted(HeaderSet headers) {
  std::sort(headers.begin(), headers.end());
  return headers;
}

// Compares the request line, the full header set and the body bytes, so a header added by the HTTP
// library fails the test. The table shows that the token goes out exactly as given, without a
// scheme, and that a POST without a body sends Content-Length 0 and no Content-Type.
TEST(CallGateway, SendsExactlyTheRequestTheCallerDescribes) {
  TestGateway gw;
  // This one reply serves both the first and the last case, which differ in query string and
  // token.
  gw.on("GET", "/open/v1/orders/detail").ok(Json::object());
  gw.on("POST", "/open/v1/orders").ok(Json::object());
  gw.on("POST", "/open/v1/cart/list").ok(Json::array());
  GatewayTestContext t(gw.base_url());
  const std::string host = "127.0.0.1:" + std::to_string(gw.port());

  OrderedJson order;  // members in the caller's order, not sorted
  order["upstreamOrderNo"] = "U-1";
  order["items"] = OrderedJson::array({OrderedJson{{"gId", 12345}, {"num", "10"}}});
  // Chosen so that byte count and character count differ. The two Chinese characters take three
  // bytes each in UTF-8, and both quotes and the newline become two-byte escapes, so the
  // 82-character body needs Content-Length 86.
  order["remark"] = "加急 \"A\"\n";

  struct Case {
    GatewayRequest request;
    std::optional<std::string> token;
    std::string request_line;
    HeaderSet headers;
    std::string body;
  };
  const std::vector<Case> cases = {
      {{HttpMethod::Get, "/open/v1/orders/detail?upstreamOrderNo=" + encode_query_value("U 1/单"),
        std::nullopt, false},
       "tok-1",
       "GET /open/v1/orders/detail?upstreamOrderNo=U%201%2F%E5%8D%95 HTTP/1.1",
       {{"Host", host},
        {"User-Agent", "mibu-partner/" MIBU_VERSION},
        {"Accept", "*/*"},
        {"Authorization", "tok-1"}},
       ""},
      {{HttpMethod::Post, "/open/v1/orders", order, true},
       "Bearer-less token",
       "POST /open/v1/orders HTTP/1.1",
       {{"Host", host},
        {"User-Agent", "mibu-partner/" MIBU_VERSION},
        {"Accept", "*/*"},
        {"Authorization", "Bearer-less token"},
        {"Content-Type", "application/json"},
        {"Content-Length", "86"}},
       R"({"upstreamOrderNo":"U-1","items":[{"gId":12345,"num":"10"}],"remark":"加急 \"A\"\n"})"},
      {{HttpMethod::Post, "/open/v1/cart/list", std::nullopt, false},
       std::nullopt,
       "POST /open/v1/cart/list HTTP/1.1",
       {{"Host", host},
        {"User-Agent", "mibu-partner/" MIBU_VERSION},
        {"Accept", "*/*"},
        {"Content-Length", "0"}},
       ""},
      {{HttpMethod::Get, "/open/v1/orders/detail", std::nullopt, false},
       std::nullopt,
       "GET /open/v1/orders/detail HTTP/1.1",
       {{"Host", host}, {"User-Agent", "mibu-partner/" MIBU_VERSION}, {"Accept", "*/*"}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request_line);
    // All cases share one context, which the connection check after the loop depends on. The
    // outcome has to be checked before gw.last() is read, or a call that sent nothing would be
    // compared with the previous request.
    ASSERT_TRUE(call_gateway(t.ctx(), c.request, c.token).ok());
    RecordedRequest seen = gw.last();
    EXPECT_EQ(seen.request_line(), c.request_line);
    EXPECT_EQ(sorted(seen.headers), sorted(c.headers));
    EXPECT_EQ(seen.body, c.body);
  }
  // One invocation, one connection; only a write comes on a connection of its own, so that
  // libcurl can never send it a second time.
  std::vector<RecordedRequest> seen = gw.requests();
  // An equal count shows that no request was sent twice. It also keeps seen[i] in range below,
  // where requests and cases are paired by index.
  ASSERT_EQ(seen.size(), cases.size());
  // wine's WinHTTP pools idle connections across sessions, so there a write may reuse the reads'
  // connection (and close it after itself).
  for (std::size_t i = 0; i < cases.size() && !running_under_wine(); ++i) {
    // The second case is the only write, so cases one, three and four must have used connection 1
    // and the second a different one. This also shows that the reads go on using their connection
    // after the write.
    EXPECT_EQ(seen[i].connection == 1, !cases[i].request.is_write) << cases[i].request_line;
  }
}

// The path must reach the server untouched. A client that normalises URLs would resolve the ".."
// segment or merge the double slash, and the request would then go to another resource.
TEST(CallGateway, UrlIsTheBaseAddressFollowedDirectlyByThePath) {
  TestGateway gw;
  gw.on("GET", "/api/open/v1/../goods//detail").ok(1);
  // Wraps the address in a leading space, two trailing slashes and a tab. Validation has to strip
  // them all, leaving a base that ends in /api, so that appending a path beginning with a slash
  // gives exactly one slash between them.
  std::string spaced = " ";
  spaced += gw.base_url();
  spaced += "/api//\t";
  auto base = validate_base_url(spaced);
  ASSERT_TRUE(base.ok()) << base.error();
  GatewayTestContext t(*base);
  Result<JsonValue> result =
      call_gateway(t.ctx(), {HttpMethod::Get, "/open/v1/../goods//detail?id=1", {}, false}, {});
  ASSERT_TRUE(result.ok()) << result.error();
  // The route above was registered without the query, so the query is checked here through the
  // recorded target.
  EXPECT_EQ(gw.last().target, "/api/open/v1/../goods//detail?id=1");
}

// No route is registered because no request may arrive. The refusals surface as ordinary errors
// from the call, with the same code and prefix as a failed send.
TEST(CallGateway, RefusesUnsendableTokensAndBodiesWithoutSending) {
  TestGateway gw;
  GatewayTestContext t(gw.base_url());

  // A line break in a token would end the Authorization header and let the rest of the token pass
  // as another header, as the first value tries to do. The last value starts with an escape
  // character, another control byte that a header value can't hold.
  for (const std::string token : {"tok\r\nX-Admin: 1", "tok\n", "\x1btok"}) {
    for (bool is_write : {false, true}) {
      Result<JsonValue> result = call_gateway(
          t.ctx(), {HttpMethod::Post, kOrders, OrderedJson::object(), is_write}, token);
      ASSERT_FALSE(result.ok());
      ErrorReport report = to_report(result.error());
      EXPECT_EQ(report.code, "request_failed");
      EXPECT_EQ(report.message.rfind("请求 /open/v1/orders 失败：", 0), 0u) << report.message;
      // This works because neither the path nor the fixed wording contains "tok". A new token
      // value in this list should keep that three-letter part, or the check proves nothing.
      EXPECT_EQ(report.message.find("tok"), std::string::npos) << "the token is never shown";
      // The flag follows is_write even though nothing was sent, the same as for any other
      // request_failed error.
      EXPECT_EQ(report.uncertain, is_write);
      EXPECT_EQ(report.exit_code, 5);
    }
  }

  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is a plain parenthesis and not a continuation
  // byte, so the string can't be encoded as JSON.
  OrderedJson bad_text{{"remark", "\xC3\x28"}};  // not UTF-8
  Result<JsonValue> result =
      call_gateway(t.ctx(), {HttpMethod::Post, kOrders, bad_text, true}, "tok");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code(), "json_encode_failed");

  // Checked at the end so that it covers the six calls with bad tokens as well as the one with the
  // bad body.
  EXPECT_EQ(gw.count(), 0u);
}

// Builds failures by hand, so stages that are hard to provoke over a socket, such as running out
// of memory, can be tested. The wording supplies codes and message prefixes, while the failure
// supplies the stage, the description and, if one arrived, the response head.
TEST(HttpFailureError, OneMappingForEveryRequestThatDidNotComplete) {
  HttpFailure send{HttpFailure::Stage::Send, "connection refused", {}, false};
  HttpResponse head;
  head.status = 200;
  head.headers = {{"X-Request-Id", "hdr-7"}};
  HttpFailure read{HttpFailure::Stage::Read, "body cut short", head, false};
  HttpFailure no_status{HttpFailure::Stage::Read, "head cut short", {}, false};
  // The description is empty because the message for this failure is a fixed text. The head with
  // status 200 is there to show that neither status nor trace id is taken from it.
  HttpFailure memory{HttpFailure::Stage::Read, "", head, true};
  const HttpFailureWording open_api{"request_failed", "请求 /p 失败：", "response_read_failed",
                                    "读取 /p 响应失败：", true};
  // Leaves out the last member, which the other wording sets to true. The result is that a read
  // failure keeps its status 200 but reports no trace id, even though the head carries hdr-7.
  const HttpFailureWording login{"login_network_error", "登录请求失败：", "login_read_error",
                                 "读取登录响应失败："};

  struct Case {
    std::string name;
    // References to the locals above, which avoids copies. They must be declared before the table
    // and outlive it.
    const HttpFailure& failure;
    const HttpFailureWording& wording;
    bool is_write;
    std::string code;
    std::string message;
    std::optional<std::uint16_t> status;
    std::optional<std::string> trace_id;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"send", send, open_api, false, "request_failed", "请求 /p 失败：connection refused",
       std::nullopt, std::nullopt, 5},
      {"send of a write", send, open_api, true, "request_failed",
       "请求 /p 失败：connection refused", std::nullopt, std::nullopt, 5},
      {"read, traced by the head's request id", read, open_api, false, "response_read_failed",
       "读取 /p 响应失败：body cut short", 200, "hdr-7", 5},
      {"read, untraced wording", read, login, false, "login_read_error",
       "读取登录响应失败：body cut short", 200, std::nullopt, 5},
      {"read before any status arrived has no status", no_status, login, false, "login_read_error",
       "读取登录响应失败：head cut short", std::nullopt, std::nullopt, 5},
      {"memory ran out on a read", memory, open_api, false, "out_of_memory",
       "内存不足，命令未能完成", std::nullopt, std::nullopt, 1},
      {"memory ran out after a write", memory, open_api, true, "out_of_memory",
       "内存不足，未能读取 /p 的响应", std::nullopt, std::nullopt, 5},
      {"login send", send, login, false, "login_network_error", "登录请求失败：connection refused",
       std::nullopt, std::nullopt, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ErrorReport report = to_report(http_failure_error(c.failure, "/p", c.is_write, c.wording));
    EXPECT_EQ(report.code, c.code);
    EXPECT_EQ(report.message, c.message);
    EXPECT_EQ(report.status, c.status);
    EXPECT_EQ(report.trace_id, c.trace_id);
    // Holds for memory failures too. A read that runs out of memory has simply failed and exits
    // with 1, but after a write the server may already have acted, so the report is uncertain and
    // exits with 5.
    EXPECT_EQ(report.uncertain, c.is_write);
    EXPECT_EQ(report.exit_code, c.exit_code);
  }
}

// A record type read from data: the orderNo of an object, which must be a string.
struct OrderNo {
  std::string text;
};
// Works like kOrderData but also builds the value: the first function returns either the record or
// a description of the problem, and the second again makes repeats an error at the top of data
// only.
const DataReader<OrderNo> kOrderNo{
    [](const JsonValue& data) -> Result<OrderNo, std::string> {
      auto order_no = data.find("orderNo");
      if (!order_no) {
        // Null data arrives here too, since looking up a member in it finds nothing. That gives
        // "missing field `orderNo` in null", which the test below expects inside the empty_data
        // message.
        return std::string("missing field `orderNo` in ") + data.type_name();
      }
      if (order_no->kind() != JsonDocument::Kind::String) {
        return std::string("orderNo is not a string");
      }
      // Makes its own std::string, so the record doesn't depend on the parsed document staying
      // alive.
      return OrderNo{std::string(order_no->string())};
    },
    [](const JsonPath& path_in_data) { return path_in_data.empty(); }};

// The replies are handed out in the order they are queued, one for each call. The first call takes
// the fitting one and the loop takes the other four, so the list of expected errors must keep the
// same order as the replies.
TEST(CallGatewayAs, HandsOutTheValueTheReaderMadeOfTheData) {
  TestGateway gw;
  gw.on("POST", kOrders)
      .reply(200, R"({"success":true,"data":{"orderNo":"T1","n":{"a":1,"a":2}}})")
      .reply(200, R"({"success":true,"data":{"orderNo":7}})", kTraced)
      .reply(200, R"({"success":true,"data":{"orderNo":"T1","orderNo":"T2"}})", kTraced)
      .reply(200, R"({"success":true})", kTraced)
      .reply(409, R"({"success":false,"code":"ORDER_IN_PROGRESS","message":"m"})", kTraced);
  GatewayTestContext t(gw.base_url());
  const GatewayRequest request{HttpMethod::Post, kOrders, OrderedJson::object(), true};

  // The reply repeats a member inside n, below the top of data, so it must still be accepted.
  Result<OrderNo> fits = call_gateway_as(t.ctx(), request, "tok", kOrderNo);
  ASSERT_TRUE(fits.ok()) << fits.error();
  EXPECT_EQ(fits->text, "T1");

  for (const ExpectedError& want :
       {unusable(200), unusable(200),
        transport("empty_data",
                  "/open/v1/orders 成功响应缺少 data 字段：missing field `orderNo` in null", 200),
        gateway("ORDER_IN_PROGRESS", "m", "hdr-1")}) {
    SCOPED_TRACE(want.code);
    Result<OrderNo> result = call_gateway_as(t.ctx(), request, "tok", kOrderNo);
    ASSERT_FALSE(result.ok()) << result->text;
    ErrorReport report = to_report(result.error());
    EXPECT_EQ(report.code, want.code);
    EXPECT_EQ(report.message, want.message);
    EXPECT_EQ(report.status, want.status);
    EXPECT_EQ(report.trace_id, want.trace_id);
  }
}

// Escaping works on bytes, not characters: each of the two Chinese characters is three UTF-8 bytes
// and becomes three %XX groups. Hex digits are upper case, a space becomes %20 and not a plus
// sign, and a literal plus or percent sign is escaped, so the value can be decoded without
// ambiguity.
TEST(EncodeQueryValue, KeepsUnreservedCharactersAndEscapesEveryOtherByte) {
  struct Case {
    std::string value;
    std::string encoded;
  };
  for (const Case& c : {
           Case{"", ""},
           Case{"AZaz09-._~", "AZaz09-._~"},
           Case{"a b", "a%20b"},
           Case{"a/b?c=d&e+f#g%h", "a%2Fb%3Fc%3Dd%26e%2Bf%23g%25h"},
           Case{"手机", "%E6%89%8B%E6%9C%BA"},
           Case{std::string("\0\x7f\xff", 3), "%00%7F%FF"},
           Case{"!*'();:@$,[]", "%21%2A%27%28%29%3B%3A%40%24%2C%5B%5D"},
       }) {
    EXPECT_EQ(encode_query_value(c.value), c.encoded) << c.value;
  }
}

}  // namespace
}  // namespace mibu::testing
