/*
 * Runs login, permission query and remote logout against a scripted HTTP gateway, checking both
 * the request that goes out and the result or error that comes back. A test scripts a route on a
 * TestGateway, wraps the gateway in a LoginContext and passes its ctx() to the call under test.
 * Failures are described by ExpectedError values, mostly built by small factories, and compared in
 * expect_error. The table tests make a new gateway and context for each row, so request counts and
 * the current session never carry over from one row to the next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "auth/login_service.hpp"
#include "auth/session_store.hpp"
#include "support/login_test_support.hpp"
#include "support/rsa_test_keys.hpp"
#include "support/test_gateway.hpp"

namespace mibu::testing {
namespace {

namespace fs = std::filesystem;

constexpr char kAccept[] = "application/vnd.mibu.partner+json";

// A context against the test gateway that can log in as 13800000000.
struct LoginContext {
  // Only the base URL is taken from gw, so the gateway must still be alive when a call is made.
  // The tests get this by declaring the gateway before the context.
  explicit LoginContext(const TestGateway& gw) : t(gw.base_url()) {
    // The same fixed test key is used for decryption in the body test, so the encrypted password
    // can be read back.
    ctx().public_key_pem = public_key_pem(rsa_test_key(2048));
    // The members are account, password and token, in that order. The token stays unset because
    // login works from the password alone.
    ctx().credentials = Credentials{"13800000000", "secret", std::nullopt};
  }
  GatewayContext& ctx() { return t.ctx(); }
  GatewayTestContext t;
};

// Everything expect_error compares. A status of nullopt is an assertion too: it says the error
// carries no HTTP status, as when the connection closes before any answer.
struct ExpectedError {
  ErrorKind kind;
  std::string code;
  std::string message;
  std::optional<std::uint16_t> status;  // the Transport error's own status
  bool message_is_prefix = false;       // the rest is the HTTP client's description
};

// The caller must have established that the result holds an error before passing it in. The checks
// are non-fatal, so one mismatch does not hide the others.
void expect_error(const CliError& error, const ExpectedError& expected) {
  // Login-service errors are never traced and never uncertain.
  EXPECT_EQ(error.kind(), expected.kind) << error;
  EXPECT_EQ(error.code(), expected.code);
  if (expected.message_is_prefix) {
    // rfind with position 0 can match only at the very start, which makes this a prefix test.
    EXPECT_EQ(error.message().rfind(expected.message, 0), 0u) << error.message();
    // Strictly longer, because a message that ends with the prefix has lost the description of the
    // cause.
    EXPECT_GT(error.message().size(), expected.message.size());
  } else {
    EXPECT_EQ(error.message(), expected.message);
  }
  EXPECT_EQ(error.status(), expected.status);
  EXPECT_FALSE(error.uncertain());
}

// For refusals that share the code AUTH_FAILED. Other errors of kind Auth, such as
// missing_password or login_empty_data, have codes of their own and are written out in the tables.
ExpectedError auth_failed(std::string message) {
  return {ErrorKind::Auth, "AUTH_FAILED", std::move(message), std::nullopt};
}
// The text is fixed: what the gateway said is not passed on. A refusal with code -40200 and "系统繁忙"
// must still give exactly this message.
ExpectedError rejected() {
  return {ErrorKind::Gateway, "REQUEST_REJECTED", "请求未通过，请核对账号或联系技术支持",
          std::nullopt};
}
// Pass prefix as true when the message ends in a description from the HTTP client or JSON reader,
// whose wording the tests leave open.
ExpectedError transport(std::string code, std::string message, std::optional<std::uint16_t> status,
                        bool prefix = false) {
  return {ErrorKind::Transport, std::move(code), std::move(message), status, prefix};
}

using ScriptAnswer = std::function<void(TestGateway::Script&)>;

// Captures by value, since the table rows are built long before a gateway exists to run the answer
// on.
ScriptAnswer reply(int status, std::string body) {
  return [status, body](TestGateway::Script& s) { s.reply(status, body); };
}

// A body cut short: the connection closes before the announced length arrived.
const ScriptAnswer kTruncated = [](TestGateway::Script& s) {
  // Only 4 of the 80 announced bytes follow. The status line is complete, though, so the rows
  // using this expect a read error with status 200 rather than a network error.
  s.raw("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 80\r\n\r\n{\"co");
};
// No status line is sent at all, so the matching errors have no status.
const ScriptAnswer kSilentClose = [](TestGateway::Script& s) { s.close_after_request(); };

// ---- Requests ------------------------------------------------------------------------------

TEST(LoginService, LoginBodyIsCompactInKeyOrderWithTheTrimmedAccountAndEncryptedPassword) {
  TestGateway gw;
  gw.on("POST", "/login").reply(200, login_ok("t-1"));
  LoginContext t(gw);
  const std::string password = " pass 密码\t";  // sent exactly as given, spaces included
  t.ctx().credentials = Credentials{" \u300013800000000 \n", password, std::nullopt};

  auto session = login_partner(t.ctx());
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(session->account, "13800000000");

  const std::string body = gw.last().body;
  // The keys stand in alphabetical order with no whitespace between tokens. The text stops at the
  // opening quote of pwd, whose value cannot be compared literally here.
  const std::string head = R"({"account":"13800000000","cId":4,"isnewtype":true,"pwd":")";
  ASSERT_EQ(body.rfind(head, 0), 0u) << body;
  // Prefix and suffix are asserted first because the cut below relies on both: it drops the head
  // and the closing quote and brace.
  ASSERT_EQ(body.substr(body.size() - 2), "\"}");
  const std::string pwd = body.substr(head.size(), body.size() - head.size() - 2);
  // A 2048-bit RSA result has 256 bytes, and Base64 turns each started group of 3 into 4
  // characters: 86 groups give 344.
  EXPECT_EQ(pwd.size(), 344u);
  EXPECT_EQ(decrypt_base64(rsa_test_key(2048), pwd), password);
}

TEST(LoginService, EachCallSendsItsMethodTargetAndHeaders) {
  struct Case {
    const char* name;
    std::function<void(GatewayContext&)> call;
    std::string request_line;
    // Header name -> expected value; nullopt: the header is not sent.
    std::vector<std::pair<std::string, std::optional<std::string>>> headers;
    bool has_body;
    std::string answer;  // the service's answer to the one request
  };
  // The token must appear in Authorization exactly as passed in, with no scheme word before it and
  // its space and "==" untouched. Login must send no such header, as it is the call that obtains
  // the token.
  const std::vector<Case> cases = {
      {"login",
       [](GatewayContext& ctx) { (void)login_partner(ctx); },
       "POST /login HTTP/1.1",
       {{"Accept", kAccept},
        {"Content-Type", "application/json"},
        {"User-Agent", "mibu-partner/" MIBU_VERSION},
        {"Authorization", std::nullopt}},
       true,
       login_ok("t-1")},
      {"permission",
       [](GatewayContext& ctx) { (void)query_permission(ctx, "raw token=="); },
       "GET /login/permission?cId=4 HTTP/1.1",
       {{"Accept", kAccept},
        {"Authorization", "raw token=="},
        {"User-Agent", "mibu-partner/" MIBU_VERSION},
        {"Content-Type", std::nullopt}},
       false,
       mall_ok(Json::object())},
      {"logout",
       [](GatewayContext& ctx) { revoke_remote_session(ctx, "raw token=="); },
       "POST /login/logout HTTP/1.1",
       {{"Authorization", "raw token=="},
        {"Accept", "*/*"},
        {"User-Agent", "mibu-partner/" MIBU_VERSION},
        {"Content-Type", std::nullopt}},
       false,
       mall_ok(nullptr)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestGateway gw;
    // "POST /login HTTP/1.1" -> method "POST", path "/login" (the query is not part of a route).
    std::string method = c.request_line.substr(0, c.request_line.find(' '));
    // The +1 skips the space after the method. For "GET /login/permission?cId=4 HTTP/1.1" this and
    // the next line leave "/login/permission?cId=4".
    std::string target = c.request_line.substr(method.size() + 1);
    target = target.substr(0, target.find(' '));
    // Without a query, find returns npos and substr keeps the whole target, so one expression
    // serves all three rows.
    gw.on(method, target.substr(0, target.find('?'))).reply(200, c.answer);
    LoginContext t(gw);
    c.call(t.ctx());
    // Fatal, because last() below needs a recorded request. It also rules out a second request,
    // such as a retry.
    ASSERT_EQ(gw.count(), 1u);
    RecordedRequest r = gw.last();
    // The route ignores the query, so this comparison is what checks cId=4.
    EXPECT_EQ(r.request_line(), c.request_line);
    for (const auto& [name, value] : c.headers) {
      EXPECT_EQ(r.header(name), value) << name;
      // At most one rather than exactly one, since rows with nullopt expect none. A header sent
      // twice would fail here even if its value is right.
      EXPECT_LE(r.header_count(name), 1u) << name;
    }
    // Logout is a POST, yet it must send an empty body.
    EXPECT_EQ(!r.body.empty(), c.has_body);
  }
}

// ---- Login ---------------------------------------------------------------------------------

TEST(LoginService, MissingCredentialsAreReportedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::optional<Credentials> credentials;
    std::string public_key;  // empty: a usable key
    ExpectedError error;
  };
  // The second row fixes the order of the checks: with both password and account unusable, the
  // password is reported. An empty password counts as missing, and an account of blanks counts as
  // empty. The kinds differ as well: a missing password is Auth, while a blank account or key is
  // Invalid.
  const std::vector<Case> cases = {
      {"no credentials",
       std::nullopt,
       "",
       {ErrorKind::Auth, "missing_credentials",
        "未提供合作方账号与密码（请传 MIBU_PARTNER_ACCOUNT / MIBU_PARTNER_PASSWORD）",
        std::nullopt}},
      {"no password, blank account: the password is reported",
       Credentials{"  ", std::nullopt, std::nullopt},
       "",
       {ErrorKind::Auth, "missing_password", "登录需要提供合作方密码", std::nullopt}},
      {"empty password",
       Credentials{"13800000000", "", std::nullopt},
       "",
       {ErrorKind::Auth, "missing_password", "登录需要提供合作方密码", std::nullopt}},
      {"a token never logs in",
       Credentials{"13800000000", std::nullopt, "tok"},
       "",
       {ErrorKind::Auth, "missing_password", "登录需要提供合作方密码", std::nullopt}},
      {"blank account",
       Credentials{" \t", "secret", std::nullopt},
       "",
       {ErrorKind::Invalid, "missing_account", "登录账号不能为空", std::nullopt}},
      {"unusable public key",
       Credentials{"13800000000", "secret", std::nullopt},
       "  \n",
       {ErrorKind::Invalid, "invalid_public_key", "RSA 公钥不能为空", std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestGateway gw;
    LoginContext t(gw);
    t.ctx().credentials = c.credentials;
    // An empty string keeps the key set by LoginContext, so the row for an unusable key has to use
    // blanks, which are not empty here but must be treated as an empty key.
    if (!c.public_key.empty()) {
      t.ctx().public_key_pem = c.public_key;
    }
    auto session = login_partner(t.ctx());
    ASSERT_FALSE(session);
    expect_error(session.error(), c.error);
    // Shows that the checks come before any network use, not merely that they win over the answer.
    EXPECT_EQ(gw.count(), 0u);
  }
}

// An answer passes through stages, and the earliest failing one decides: connection, body, HTTP
// status, envelope, code, then data. So a 401 whose body refuses the password is still
// login_http_error, and code 1 with a numeric errMsg is a broken envelope rather than a refusal.
// Status 201 gets past the status check, as the fraction row shows by failing on its code instead.
TEST(LoginService, EveryUnsuccessfulAnswerBecomesItsError) {
  struct Case {
    const char* name;
    ScriptAnswer answer;
    ExpectedError error;
  };
  // The credential range is -40199 to -40100, both ends included. Outside it, a keyword in errMsg
  // still means the credentials: -40200 with "密码错误" is AUTH_FAILED, while -40200 with "系统繁忙" is
  // REQUEST_REJECTED. An absent or null errMsg is replaced by a built text containing the code,
  // but an empty errMsg stays empty.
  const std::vector<Case> cases = {
      {"connection closed without an answer", kSilentClose,
       transport("login_network_error", "登录请求失败：", std::nullopt, true)},
      {"body cut short", kTruncated,
       transport("login_read_error", "读取登录响应失败：", 200, true)},
      {"500 with a readable envelope: the status decides", reply(500, login_ok("t-1")),
       transport("login_http_error", "登录接口返回 HTTP 500", 500)},
      {"401 is an HTTP error too", reply(401, mall_fail(-40100, "密码错误")),
       transport("login_http_error", "登录接口返回 HTTP 401", 401)},
      {"not JSON", reply(200, "<html>login</html>"),
       transport("login_invalid_json", "解析登录响应失败：", 200, true)},
      {"not an object", reply(200, "[0]"),
       transport("login_invalid_json", "解析登录响应失败：the body is not a JSON object", 200)},
      {"code missing", reply(200, R"({"data":{"token":"t"}})"),
       transport("login_invalid_json", "解析登录响应失败：code is missing", 200)},
      {"code given twice", reply(200, R"({"code":5,"code":0,"data":{"token":"t"}})"),
       transport("login_invalid_json", "解析登录响应失败：", 200, true)},
      {"code beyond 32 bits", reply(200, R"({"code":2147483648})"),
       transport("login_invalid_json", "解析登录响应失败：code is not a signed 32-bit integer",
                 200)},
      {"code below 32 bits", reply(200, R"({"code":-2147483649})"),
       transport("login_invalid_json", "解析登录响应失败：code is not a signed 32-bit integer",
                 200)},
      {"code as a fraction", reply(201, R"({"code":0.0,"data":{"token":"t"}})"),
       transport("login_invalid_json", "解析登录响应失败：code is not a signed 32-bit integer",
                 201)},
      {"code as text", reply(200, R"({"code":"0","data":{"token":"t"}})"),
       transport("login_invalid_json", "解析登录响应失败：code is not a signed 32-bit integer",
                 200)},
      {"a control character inside the token",
       reply(200, "{\"code\":0,\"data\":{\"token\":\"tok-secret\x01\"}}"),
       transport("login_invalid_json", "解析登录响应失败：", 200, true)},
      {"errMsg a number", reply(200, R"({"code":1,"errMsg":5})"),
       transport("login_invalid_json", "解析登录响应失败：errMsg is neither a string nor null",
                 200)},

      // Refusals: the code range, or a keyword in the message, means the credentials.
      {"code at the top of the range", reply(200, mall_fail(-40100, "whatever it says")),
       auth_failed("whatever it says")},
      {"code at the bottom of the range", reply(200, mall_fail(-40199, "")), auth_failed("")},
      {"code in the range without errMsg", reply(200, mall_fail(-40150)),
       auth_failed("登录失败（code=-40150）")},
      {"errMsg null counts as absent", reply(200, R"({"code":-40101,"errMsg":null})"),
       auth_failed("登录失败（code=-40101）")},
      {"keyword 锁定", reply(200, mall_fail(500, "账户已锁定")), auth_failed("账户已锁定")},
      {"keyword 密码", reply(200, mall_fail(-40200, "密码错误")), auth_failed("密码错误")},
      {"keyword 账号", reply(200, mall_fail(1, "账号不存在")), auth_failed("账号不存在")},
      {"just outside the range, no keyword", reply(200, mall_fail(-40200, "系统繁忙")), rejected()},
      {"just above the range", reply(200, mall_fail(-40099, "x")), rejected()},
      {"no errMsg: the built message has no keyword", reply(200, mall_fail(7)), rejected()},

      {"data absent",
       reply(200, R"({"code":0})"),
       {ErrorKind::Auth, "login_empty_data", "登录响应缺少 data 字段", std::nullopt}},
      {"data null",
       reply(200, R"({"code":0,"data":null,"errMsg":null})"),
       {ErrorKind::Auth, "login_empty_data", "登录响应缺少 data 字段", std::nullopt}},
      {"token of spaces",
       reply(200, login_ok(" \u3000 ")),
       {ErrorKind::Auth, "login_missing_token", "登录响应缺少 token", std::nullopt}},
      {"token a number",
       reply(200, mall_ok(Json{{"token", 12345}})),
       {ErrorKind::Auth, "login_missing_token", "登录响应缺少 token", std::nullopt}},
      {"data not an object",
       reply(200, mall_ok("token")),
       {ErrorKind::Auth, "login_missing_token", "登录响应缺少 token", std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestGateway gw;
    c.answer(gw.on("POST", "/login"));
    LoginContext t(gw);
    PartnerSession before = cached_session(gw.base_url(), "13800000000", "old", 1);
    // An older session is made current so that the last check of the loop can show a failed login
    // neither clears nor replaces it.
    t.ctx().set_current_session(before);
    auto session = login_partner(t.ctx());
    ASSERT_FALSE(session);
    expect_error(session.error(), c.error);
    // What the reader stopped at is not quoted: it may be part of a token.
    EXPECT_EQ(session.error().message().find("tok-secret"), std::string::npos);
    // Auth exits with 3 and Transport with 5; Gateway, the one other kind in this table, exits
    // with 1.
    EXPECT_EQ(exit_code_of(session.error()), c.error.kind == ErrorKind::Auth        ? 3
                                             : c.error.kind == ErrorKind::Transport ? 5
                                                                                    : 1);
    EXPECT_EQ(t.ctx().current_session(), before);
  }
}

TEST(LoginService, DataMembersBecomeTheSessionOnlyWhenTheyHaveTheRightType) {
  const std::int64_t now_s = 1'700'000'000;  // the test clock
  struct Case {
    const char* name;
    std::string body;
    std::function<void(PartnerSession&)> expect;  // applied to a token-only session
  };
  // Optional members of the wrong type are treated as absent and never fail the login, unlike a
  // bad code in the envelope. The token is trimmed. tokenVersion is cut to 32 bits: 4294967297 is
  // 2^32 + 1 and becomes 1. That happens only if the number fits signed 64 bits first, so
  // 18446744073709551615 is absent, not -1. A repeated member is accepted inside data, whereas a
  // repeated code in the envelope is an error.
  const std::vector<Case> cases = {
      {"every member",
       mall_ok(Json{{"token", " tok-1 "},
                    {"id", 42},
                    {"chnl", "web"},
                    {"tokenVersion", 3},
                    {"idleTimeoutSeconds", 1800},
                    {"absoluteExpiresAt", 1700003600123},
                    {"unknown", {1, 2}}}),
       [](PartnerSession& s) {
         s.user_id = 42;
         s.channel = "web";
         s.token_version = 3;
         s.idle_timeout_seconds = 1800;
         s.absolute_expires_at_ms = 1700003600123;
       }},
      {"tokenVersion keeps its low 32 bits as a signed value",
       mall_ok(Json{{"token", "tok-1"}, {"tokenVersion", 4294967297}}),
       [](PartnerSession& s) { s.token_version = 1; }},
      {"tokenVersion 2^31 wraps to the lowest value",
       mall_ok(Json{{"token", "tok-1"}, {"tokenVersion", 2147483648}}),
       [](PartnerSession& s) { s.token_version = std::numeric_limits<std::int32_t>::min(); }},
      {"tokenVersion negative", mall_ok(Json{{"token", "tok-1"}, {"tokenVersion", -1}}),
       [](PartnerSession& s) { s.token_version = -1; }},
      {"numbers written as text, fractions and bools are absent",
       R"({"code":0,"data":{"token":"tok-1","id":"42","tokenVersion":1.0,)"
       R"("absoluteExpiresAt":1.7e12,"idleTimeoutSeconds":true,"chnl":7}})",
       [](PartnerSession&) {}},
      {"integers beyond signed 64 bits are absent",
       R"({"code":0,"data":{"token":"tok-1","id":9223372036854775808,)"
       R"("absoluteExpiresAt":-9223372036854775808,"tokenVersion":18446744073709551615}})",
       [](PartnerSession& s) {
         // Of the three numbers in this row only -2^63 fits a signed 64-bit integer; 2^63 and 2^64
         // - 1 are dropped.
         s.absolute_expires_at_ms = std::numeric_limits<std::int64_t>::min();
       }},
      {"null members are absent", R"({"code":0,"data":{"token":"tok-1","id":null,"chnl":null}})",
       [](PartnerSession&) {}},
      {"inside data a repeated member is the later one",
       R"({"code":0,"data":{"token":"first","token":"tok-1","id":1,"id":2}})",
       [](PartnerSession& s) { s.user_id = 2; }},
      {"unknown envelope members and an errMsg with code 0 are ignored",
       R"({"errMsg":"ok","extra":[1],"code":0,"data":{"token":"tok-1"}})", [](PartnerSession&) {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestGateway gw;
    gw.on("POST", "/login").reply(200, c.body);
    LoginContext t(gw);
    // The blanks around the account must not reach the session, which is expected to hold the
    // trimmed form.
    t.ctx().credentials = Credentials{" 13800000000 ", "secret", std::nullopt};
    PartnerSession expected = cached_session(gw.base_url(), "13800000000", "tok-1", now_s);
    expected.updated_at_ms = now_s * 1000;  // the same reading of the clock, to the millisecond
    // Applied last, so a row names only what differs from a session with nothing but a token.
    c.expect(expected);
    auto session = login_partner(t.ctx());
    ASSERT_TRUE(session) << session.error();
    EXPECT_EQ(*session, expected);
    // The session returned and the one installed in the context must be equal in every compared
    // member.
    EXPECT_EQ(t.ctx().current_session(), expected);
  }
}

TEST(LoginService, TheSessionIsStoredBeforeItIsInstalledAndAFailedStoreFailsTheLogin) {
  TempDir dir;
  // A regular file cannot have children, so creating a directory at this path fails whatever
  // rights the test runs with.
  dir.write("blocker", "a file where a directory is needed");
  struct Case {
    const char* name;
    fs::path session_path;
    bool stored;
  };
  // In the first row the directory "new" does not exist yet, so storing has to create it as well.
  const std::vector<Case> cases = {
      {"writable location", dir / "new" / "sessions.json", true},
      {"directory cannot be created", dir / "blocker" / "sessions.json", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestGateway gw;
    gw.on("POST", "/login").reply(200, login_ok("tok-new"));
    LoginContext t(gw);
    t.ctx().session_path = c.session_path;
    PartnerSession before = cached_session(gw.base_url(), "13800000000", "tok-old", 1);
    t.ctx().set_current_session(before);

    auto session = login_partner(t.ctx());
    if (c.stored) {
      ASSERT_TRUE(session) << session.error();
      // Reads the file back under the key made from base URL and account, which shows that the
      // session was written where a later lookup will find it.
      auto stored = load_session(c.session_path, session_key(gw.base_url(), "13800000000"));
      ASSERT_TRUE(stored) << stored.error();
      EXPECT_EQ(*stored, *session);
      EXPECT_EQ(t.ctx().current_session(), *session);
    } else {
      ASSERT_FALSE(session);
      EXPECT_EQ(session.error().kind(), ErrorKind::Storage);
      // The message must name the directory that could not be created, not the session file. What
      // follows the path is left open.
      EXPECT_EQ(session.error().message().rfind("创建配置目录 " + (dir / "blocker").string(), 0),
                0u)
          << session.error().message();
      // Because storing comes first, a failed store leaves the old session current instead of one
      // that exists only in memory.
      EXPECT_EQ(t.ctx().current_session(), before);
    }
  }
}

// ---- Permission ----------------------------------------------------------------------------

TEST(PermissionQuery, EveryUnsuccessfulAnswerBecomesItsError) {
  struct Case {
    const char* name;
    ScriptAnswer answer;
    ExpectedError error;
  };
  // The rules differ from login in three ways. A 401 means an expired session and is Auth whatever
  // its body says, while other bad statuses stay Transport. Keywords do not count, so code 500
  // with "账号已锁定" is REQUEST_REJECTED; only the range -40199 to -40100 refuses the credentials.
  // Absent or null data is AUTH_FAILED, without a code of its own.
  const std::vector<Case> cases = {
      {"connection closed without an answer", kSilentClose,
       transport("permission_network_error", "查询登录权限失败：", std::nullopt, true)},
      {"body cut short", kTruncated,
       transport("permission_read_error", "读取权限响应失败：", 200, true)},
      {"401, whatever the body", reply(401, mall_ok(Json{{"monamount", 1}})),
       auth_failed("登录会话已失效")},
      {"403", reply(403, mall_fail(-40100, "x")),
       transport("permission_http_error", "权限接口返回 HTTP 403", 403)},
      {"502", reply(502, "<html>bad gateway</html>"),
       transport("permission_http_error", "权限接口返回 HTTP 502", 502)},
      {"not JSON", reply(200, "ok"),
       transport("permission_invalid_json", "解析权限响应失败：", 200, true)},
      {"errMsg given twice", reply(200, R"({"code":1,"errMsg":"a","errMsg":"b"})"),
       transport("permission_invalid_json", "解析权限响应失败：", 200, true)},
      {"code in the range", reply(200, mall_fail(-40100, "会话过期")), auth_failed("会话过期")},
      {"code in the range without errMsg", reply(200, mall_fail(-40199)),
       auth_failed("查询权限失败（code=-40199）")},
      {"keywords do not count here", reply(200, mall_fail(500, "账号已锁定")), rejected()},
      {"other code without errMsg", reply(200, mall_fail(3)), rejected()},
      {"data absent", reply(200, R"({"code":0,"errMsg":null})"), auth_failed("登录状态已失效")},
      {"data null", reply(200, R"({"code":0,"data":null})"), auth_failed("登录状态已失效")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestGateway gw;
    c.answer(gw.on("GET", "/login/permission"));
    LoginContext t(gw);
    auto summary = query_permission(t.ctx(), "tok");
    ASSERT_FALSE(summary);
    expect_error(summary.error(), c.error);
  }
}

TEST(PermissionQuery, ATokenThatCannotBeSentIsRefusedBeforeSending) {
  TestGateway gw;
  LoginContext t(gw);
  // The first token holds a line break, which would end the header line early; the second shows
  // that another control character is refused as well. Both begin with "tok", the text the message
  // is searched for below.
  for (const std::string& token : {std::string("tok\r\nX-Injected: 1"), std::string("tok\x01")}) {
    auto summary = query_permission(t.ctx(), token);
    ASSERT_FALSE(summary);
    expect_error(summary.error(),
                 transport("permission_network_error", "查询登录权限失败：", std::nullopt, true));
    // The message names the header, never its value.
    EXPECT_EQ(summary.error().message().find("tok"), std::string::npos);
  }
  // Checked after the loop, so it covers both tokens.
  EXPECT_EQ(gw.count(), 0u);
}

TEST(PermissionQuery, SummaryCopiesTheExpiryAndDerivesMonthlyOrdering) {
  struct Case {
    const char* name;
    std::string data;  // the data member as JSON text
    // A nullptr here becomes JSON null: the summary must contain absoluteExpiresAt even when the
    // answer has none.
    Json expires;
    bool monthly;
  };
  // A real boolean decides alone; otherwise the amount must be greater than zero. Text counts only
  // if all of it is a decimal number: "1e-3" is 0.001 and enables ordering, " 100" and "inf" do
  // not. "1e400" does, although it is too large for a double. Data that is not an object still
  // yields a summary, with null and false, whereas login reports a missing token for it.
  const std::vector<Case> cases = {
      {"the boolean wins over the amount",
       R"({"monthlyOrderingEnabled":false,"monamount":500,"absoluteExpiresAt":1700003600000})",
       1700003600000, false},
      {"boolean true", R"({"monthlyOrderingEnabled":true,"monamount":0})", nullptr, true},
      {"a non-boolean flag falls back to the amount",
       R"({"monthlyOrderingEnabled":"true","monamount":0})", nullptr, false},
      {"positive amount", R"({"monamount":0.01})", nullptr, true},
      {"zero amount", R"({"monamount":0})", nullptr, false},
      {"negative amount", R"({"monamount":-5})", nullptr, false},
      {"positive decimal text", R"({"monamount":"1500.50"})", nullptr, true},
      {"decimal text with exponent", R"({"monamount":"1e-3"})", nullptr, true},
      {"zero text", R"({"monamount":"0.00"})", nullptr, false},
      {"negative text", R"({"monamount":"-1"})", nullptr, false},
      {"text that is not a number", R"({"monamount":"unlimited"})", nullptr, false},
      {"text with spaces", R"({"monamount":" 100"})", nullptr, false},
      {"text infinity is not a decimal number", R"({"monamount":"inf"})", nullptr, false},
      {"a huge decimal text", R"({"monamount":"1e400"})", nullptr, true},
      {"amount of another type", R"({"monamount":[1]})", nullptr, false},
      {"no amount", R"({})", nullptr, false},
      {"expiry copied whatever its type", R"({"absoluteExpiresAt":"tomorrow"})", "tomorrow", false},
      {"data not an object", R"([{"monthlyOrderingEnabled":true}])", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestGateway gw;
    // The row's text is spliced in unparsed, so "{}" gives {"code":0,"data":{}} and numbers reach
    // the reader exactly as written.
    gw.on("GET", "/login/permission").reply(200, R"({"code":0,"data":)" + c.data + "}");
    LoginContext t(gw);
    auto summary = query_permission(t.ctx(), "tok");
    ASSERT_TRUE(summary) << summary.error();
    // Compares the whole object, so an extra member fails too. The outer parentheses keep the
    // commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(*summary, (Json{{"absoluteExpiresAt", c.expires},
                              {"authenticated", true},
                              {"monthlyOrderingEnabled", c.monthly}}));
  }
}

// ---- Logout --------------------------------------------------------------------------------

TEST(RemoteLogout, NeverFailsWhateverTheServiceDoes) {
  // Nothing to assert beyond returning: each of these must simply be absorbed.
  std::vector<ScriptAnswer> answers = {kSilentClose, kTruncated, reply(500, "x"),
                                       reply(200, mall_fail(-40100, "x"))};
  for (const ScriptAnswer& answer : answers) {
    TestGateway gw;
    answer(gw.on("POST", "/login/logout"));
    LoginContext t(gw);
    revoke_remote_session(t.ctx(), "tok");
    // Each call must send its request exactly once, so failures are neither retried nor avoided by
    // sending nothing.
    EXPECT_EQ(gw.count(), 1u);
  }
  std::string unreachable;
  {
    // The inner scope destroys the gateway before the calls below, leaving only its URL.
    TestGateway gone;
    unreachable = gone.base_url();
  }
  // Built directly, since LoginContext needs a live TestGateway and logout is given its token as
  // an argument.
  GatewayTestContext t(unreachable);
  revoke_remote_session(t.ctx(), "tok");
  // A token ending in a line break cannot be sent as a header value, and that too must be
  // absorbed.
  revoke_remote_session(t.ctx(), "tok\r\n");
}

}  // namespace
}  // namespace mibu::testing
