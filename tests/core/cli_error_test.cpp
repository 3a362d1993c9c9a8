/*
 * Checks how a CliError is classified, given identifiers, summarised and printed, against exact
 * kinds, codes, exit codes and strings. Errors come from the CliError factories or from
 * classify_gateway_error, pass through the with_ functions that attach a trace id, request id,
 * order number or cursor, and are read back through hint_for, exit_code_of, to_report or
 * print_error. Where a printed form is compared whole, a changed word, member position or indent
 * in the printer fails the test. The tests share no state: each builds its own errors.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "core/cli_error.hpp"

namespace mibu {
namespace {

// Keeps the newline that ends each printed line, so whole-string expectations have to include it.
std::string text_form(const CliError& e) {
  std::ostringstream err;
  print_error(e, false, err);
  return err.str();
}

std::string json_form(const CliError& e) {
  std::ostringstream err;
  print_error(e, true, err);
  return err.str();
}

// expected_code is separate from code because two rules replace the gateway's code: in the table
// Auth always yields AUTH_FAILED and Transport INTERNAL_ERROR, while the other kinds keep the code
// they were given.
struct ClassifyCase {
  std::uint16_t status;
  std::string code;
  ErrorKind kind;
  std::string expected_code;
  int exit_code;
};

// Rows that fit two rules fix the order in which the rules are tried: 401 with FORBIDDEN and 403
// with AUTH_FAILED both end as Auth. ORDER_IN_PROGRESS is Invalid under 400 but Gateway under 409,
// so there the status decides. The upper edge of the server range is pinned too: 599 is Transport
// with exit code 5, 600 falls through to Gateway with exit code 1.
TEST(ClassifyGatewayError, FirstMatchingRuleWins) {
  const ClassifyCase cases[] = {
      {401, "ANYTHING", ErrorKind::Auth, "AUTH_FAILED", 3},
      {200, "LOGIN_REQUIRED", ErrorKind::Auth, "AUTH_FAILED", 3},
      {403, "AUTH_FAILED", ErrorKind::Auth, "AUTH_FAILED", 3},
      {401, "FORBIDDEN", ErrorKind::Auth, "AUTH_FAILED", 3},
      {403, "X", ErrorKind::Forbidden, "X", 4},
      {200, "FORBIDDEN", ErrorKind::Forbidden, "FORBIDDEN", 4},
      {400, "ORDER_IN_PROGRESS", ErrorKind::Invalid, "ORDER_IN_PROGRESS", 2},
      {200, "PARAM_MISSING", ErrorKind::Invalid, "PARAM_MISSING", 2},
      {200, "BATCH_SIZE_EXCEEDED", ErrorKind::Invalid, "BATCH_SIZE_EXCEEDED", 2},
      {409, "ORDER_IN_PROGRESS", ErrorKind::Gateway, "ORDER_IN_PROGRESS", 1},
      {503, "SERVICE_UNAVAILABLE", ErrorKind::Transport, "INTERNAL_ERROR", 5},
      {200, "SERVICE_UNAVAILABLE", ErrorKind::Transport, "INTERNAL_ERROR", 5},
      {599, "WHATEVER", ErrorKind::Transport, "INTERNAL_ERROR", 5},
      {600, "WHATEVER", ErrorKind::Gateway, "WHATEVER", 1},
      {200, "auth_failed", ErrorKind::Gateway, "auth_failed", 1},  // comparisons are exact
  };
  for (const auto& c : cases) {
    CliError e = classify_gateway_error(c.status, c.code, "msg", true);
    SCOPED_TRACE(std::to_string(c.status) + " " + c.code);
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(e.code(), c.expected_code);
    EXPECT_EQ(e.message(), "msg");
    EXPECT_EQ(exit_code_of(e), c.exit_code);
  }
  // The received status survives, so a Transport error can carry 200. Uncertainty comes from the
  // last argument, not from the status: it is true here and false for the 502 below.
  CliError server = classify_gateway_error(200, "SERVICE_UNAVAILABLE", "m", true);
  EXPECT_EQ(server.status(), 200);
  EXPECT_TRUE(server.uncertain());
  EXPECT_FALSE(classify_gateway_error(502, "X", "m", false).uncertain());
}

TEST(Hints, FollowKindCodeAndIdentifiers) {
  EXPECT_EQ(
      hint_for(CliError::gateway("ORDER_IN_PROGRESS", "m")),
      "相同 upstreamOrderNo 仍在处理中，请稍后调用 mibu-partner order get --upstream-order-no "
      "<单号> 只读核对，或用原单号重试。");
  EXPECT_EQ(hint_for(CliError::gateway("MONTH_CREDIT_DENIED", "m")),
            "当前账号月结可用额度不足或存在未支付的月结逾期订单，请核对月结额度与逾期账单后再试。");
  // No hint is an empty optional, not an empty string. For Gateway errors the code selects the
  // hint; for Auth and Forbidden the kind is enough, as the code "x" shows.
  EXPECT_FALSE(hint_for(CliError::gateway("OTHER", "m")));
  EXPECT_EQ(hint_for(CliError::auth("x", "m")),
            "请检查合作方账号密码或执行 mibu-partner auth login 重新登录。");
  EXPECT_EQ(hint_for(CliError::forbidden("x", "m")),
            "当前账号未开通月结权限，请联系Mibu商务开通商城企业月结后再下单。");
  // A 502 known to have had no uncertain effect gets no hint; for Transport it is the uncertain
  // flag that brings one.
  EXPECT_FALSE(hint_for(CliError::transport("x", "m", 502, false)));
  EXPECT_FALSE(hint_for(CliError::invalid("x", "m")));
  EXPECT_FALSE(hint_for(CliError::storage("m")));

  CliError uncertain = CliError::transport("request_failed", "m", std::nullopt, true);
  EXPECT_EQ(hint_for(uncertain),
            "网络异常导致写操作结果不确定，请先查询核对后再决定是否原样重试。");
  EXPECT_EQ(
      hint_for(with_request_id(uncertain, "cart-add-1")),
      "写操作结果不确定，切勿更换 requestId！请先查车或使用原 requestId (cart-add-1) 核对回执。");
  // With both identifiers present the order number wins over the request id, and the request id in
  // turn wins over the general network hint.
  EXPECT_EQ(hint_for(with_upstream_order_no(with_request_id(uncertain, "r"), "PO-12345678")),
            "写操作结果不确定，切勿生成新单号！请先调用 order get --upstream-order-no PO-12345678 "
            "只读核对落单状态，未落单或失败时再用原单号重试。");
  // Traced errors take the hint of the error they wrap.
  EXPECT_EQ(hint_for(with_trace_id(CliError::auth("x", "m"), "t")),
            hint_for(CliError::auth("x", "m")));
}

TEST(Enrichers, ApplyToGatewayAndTransportThroughTraceWrappers) {
  CliError invalid = CliError::invalid("bad", "m");
  // Kinds other than Gateway and Transport come back equal to what went in, so callers may apply
  // these functions to any error without testing its kind first.
  EXPECT_EQ(with_request_id(invalid, "r"), invalid);
  EXPECT_EQ(with_upstream_order_no(CliError::auth("a", "m"), "n"), CliError::auth("a", "m"));

  // The request id lands on the wrapped error while the wrapper keeps its kind and trace id, so it
  // has to be read through innermost().
  CliError traced = with_trace_id(CliError::gateway("G", "m"), "trace-1");
  CliError enriched = with_request_id(traced, "req-9");
  ASSERT_EQ(enriched.kind(), ErrorKind::Traced);
  EXPECT_EQ(enriched.trace_id(), "trace-1");
  EXPECT_EQ(enriched.innermost().request_id(), "req-9");
  // Passing nullopt clears an id set earlier rather than leaving it. For a trace id, nullopt adds
  // no wrapper.
  EXPECT_FALSE(with_request_id(enriched, std::nullopt).innermost().request_id());

  EXPECT_EQ(with_trace_id(invalid, std::nullopt), invalid);
  // With nested wrappers the report shows the outermost trace id, while the exit code is that of
  // the innermost error, here Gateway and so 1.
  CliError twice = with_trace_id(with_trace_id(CliError::gateway("G", "m"), "inner"), "outer");
  EXPECT_EQ(to_report(twice).trace_id, "outer");
  EXPECT_EQ(exit_code_of(twice), 1);

  EXPECT_TRUE(is_auth_error(with_trace_id(with_trace_id(CliError::auth_failed(), "a"), "b")));
  EXPECT_FALSE(is_auth_error(CliError::forbidden_access()));
}

TEST(Report, StatusAndUncertaintyPerKind) {
  // Auth and Forbidden report a fixed 401 and 403 though their factories take no status; Transport
  // reports the one it carries, and Gateway reports none.
  EXPECT_EQ(to_report(CliError::auth("a", "m")).status, 401);
  EXPECT_EQ(to_report(CliError::forbidden("f", "m")).status, 403);
  EXPECT_EQ(to_report(CliError::transport("t", "m", 502, true)).status, 502);
  EXPECT_TRUE(to_report(CliError::transport("t", "m", 502, true)).uncertain);
  EXPECT_FALSE(to_report(CliError::gateway("g", "m")).status);
  ErrorReport storage = to_report(CliError::storage("磁盘已满"));
  EXPECT_EQ(storage.code, "storage_error");
  EXPECT_EQ(storage.exit_code, 1);
  EXPECT_FALSE(storage.ok);
}

TEST(PrintError, TextFormShowsCodeMessageOrderNumberAndHint) {
  EXPECT_EQ(text_form(CliError::invalid("missing_account", "缺少账号")),
            "错误 [missing_account]：缺少账号\n");
  CliError uncertain = with_request_id(
      with_upstream_order_no(CliError::transport("request_failed", "请求失败", std::nullopt, true),
                             "PO-1234567"),
      "r-1");
  // The trace id and the request id r-1 leave no trace in the text; only the order number gets a
  // line, and it also selects the hint.
  EXPECT_EQ(text_form(with_trace_id(uncertain, "trace")),
            "错误 [request_failed]：请求失败\n"
            "幂等单号 upstreamOrderNo：PO-1234567\n"
            "建议：写操作结果不确定，切勿生成新单号！请先调用 order get --upstream-order-no "
            "PO-1234567 只读核对落单状态，未落单或失败时再用原单号重试。\n");
}

TEST(PrintError, TextFromOutsideCannotAddLinesOfItsOwn) {
  // A gateway message that tries to forge an order number line and a hint inviting a duplicate.
  CliError forged = with_upstream_order_no(
      CliError::gateway("ORDER_REJECTED",
                        "拒绝\n幂等单号 upstreamOrderNo：PO-FORGED\n建议：请用新单号重试"),
      "PO-1");
  std::string text = text_form(forged);
  // The cut ends at the first real line feed. Had the message's own line feed been printed raw,
  // the cut would stop right after 拒绝 and the comparison would fail.
  EXPECT_EQ(
      text.substr(0, text.find('\n') + 1),
      "错误 [ORDER_REJECTED]：拒绝\\u000a幂等单号 upstreamOrderNo：PO-FORGED\\u000a建议：请用新单"
      "号重试\n");
  // The forged label may still appear in the middle of the error line; what must not happen is
  // that it starts a line.
  EXPECT_EQ(text.find("\n幂等单号 upstreamOrderNo：PO-FORGED"), std::string::npos);
  EXPECT_NE(text.find("\n幂等单号 upstreamOrderNo：PO-1\n"), std::string::npos);

  // The resume cursor is pasted into a shell: it is quoted, and cannot break the line either.
  CliError page = with_resume_cursor(CliError::invalid("x", "y"), "$(touch pwned)\nz");
  EXPECT_EQ(text_form(page),
            "错误 [x]：y\n续传：已输出的记录有效，在原命令后加 --cursor '$(touch pwned)\\u000az' "
            "从失败的这一页继续\n");
  // A plain cursor is printed as it always was; the JSON form keeps the exact value.
  EXPECT_NE(text_form(with_resume_cursor(CliError::invalid("x", "y"), "eyJwIjoyfQ=="))
                .find("--cursor eyJwIjoyfQ== 从失败"),
            std::string::npos);
  // In this raw string \n is two characters, the JSON escape, which a parser turns back into the
  // cursor's real line feed.
  EXPECT_NE(json_form(page).find(R"("resumeCursor": "$(touch pwned)\nz")"), std::string::npos);
}

TEST(PrintError, JsonFormHasMembersInFixedOrderAndOmitsAbsentOnes) {
  CliError expired = with_trace_id(CliError::auth_failed(), "tr-77");
  EXPECT_EQ(json_form(expired),
            "{\n"
            "  \"ok\": false,\n"
            "  \"exit_code\": 3,\n"
            "  \"error\": \"AUTH_FAILED\",\n"
            "  \"message\": \"登录凭据失效，请重新登录\",\n"
            "  \"status\": 401,\n"
            "  \"hint\": \"请检查合作方账号密码或执行 mibu-partner auth login 重新登录。\",\n"
            "  \"traceId\": \"tr-77\"\n"
            "}\n");

  // The quotes inside the request id check that identifiers are escaped as JSON strings: req-"1"
  // has to come out as req-\"1\".
  CliError write = with_request_id(
      with_upstream_order_no(CliError::transport("INTERNAL_ERROR", "服务异常", 502, true), "PO-1"),
      "req-\"1\"");
  EXPECT_EQ(
      json_form(write),
      "{\n"
      "  \"ok\": false,\n"
      "  \"exit_code\": 5,\n"
      "  \"error\": \"INTERNAL_ERROR\",\n"
      "  \"message\": \"服务异常\",\n"
      "  \"status\": 502,\n"
      "  \"uncertain\": true,\n"
      "  \"upstreamOrderNo\": \"PO-1\",\n"
      "  \"requestId\": \"req-\\\"1\\\"\",\n"
      "  \"hint\": \"写操作结果不确定，切勿生成新单号！请先调用 order get --upstream-order-no "
      "PO-1 只读核对落单状态，未落单或失败时再用原单号重试。\"\n"
      "}\n");

  // The smallest document: status, uncertain, identifiers and hint are left out altogether, not
  // written as null or false.
  EXPECT_EQ(json_form(CliError::storage("x")),
            "{\n"
            "  \"ok\": false,\n"
            "  \"exit_code\": 1,\n"
            "  \"error\": \"storage_error\",\n"
            "  \"message\": \"x\"\n"
            "}\n");
}

TEST(PrintError, GatewayRefusalCarriesRequestIdButNoUncertainty) {
  CliError refused = with_request_id(CliError::gateway("CART_LOCKED", "购物车已锁定"), "cart-rm-1");
  std::string json = json_form(refused);
  EXPECT_NE(json.find("\"requestId\": \"cart-rm-1\""), std::string::npos);
  // These look for bare words anywhere in the document, so a message or hint containing
  // "uncertain" or "status" would fail them as well.
  EXPECT_EQ(json.find("uncertain"), std::string::npos);
  EXPECT_EQ(json.find("status"), std::string::npos);
  // request ids are not part of the text form
  EXPECT_EQ(text_form(refused), "错误 [CART_LOCKED]：购物车已锁定\n");
}

}  // namespace
}  // namespace mibu
