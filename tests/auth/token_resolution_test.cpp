/*
 * Checks which token a command ends up with, from set-up to the gateway call.
 * resolve_initial_session picks a session from a given token or from the session file,
 * ensure_token decides whether the context's session can still be used or a login is needed, and
 * the two call wrappers add a single repetition after an Auth answer. The gateway is scripted, so
 * the tests judge the requests it recorded as well as the returned value or error. The clock is
 * under the tests' control, which lets expiry be checked to the millisecond.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "auth/session_store.hpp"
#include "auth/token_resolution.hpp"
#include "support/login_test_support.hpp"
#include "support/rsa_test_keys.hpp"
#include "support/test_gateway.hpp"

namespace mibu::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kNowMs = 1'700'000'000'000;  // the test clock's default
// Sessions carry their own time in whole seconds but their expiry in milliseconds, so both units
// are needed and must not be mixed.
constexpr std::int64_t kNowS = kNowMs / 1000;
const std::string kBase = "https://gw.example";
const std::string kThings = "/open/v1/things";

// Matches the path exactly and without the query: a call to /open/v1/goods/detail?gId=1 is counted
// under /open/v1/goods/detail.
std::size_t count_requests(const TestGateway& gw, const std::string& path) {
  std::size_t n = 0;
  for (const RecordedRequest& r : gw.requests()) {
    n += r.path == path ? 1 : 0;
  }
  return n;
}

// Gives one entry per request to the path, in the order received, with nullopt where the header
// was absent. The length therefore also checks how many calls were made. Callers compare the
// entries with bare tokens, so a scheme prefix in the header would fail the tests.
std::vector<std::optional<std::string>> authorizations(const TestGateway& gw,
                                                       const std::string& path) {
  std::vector<std::optional<std::string>> out;
  for (const RecordedRequest& r : gw.requests()) {
    if (r.path == path) {
      out.push_back(r.header("Authorization"));
    }
  }
  return out;
}

// ---- Set-up --------------------------------------------------------------------------------

TEST(InitialSession, TokenThenNamedAccountThenNewestSessionOfTheGateway) {
  TempDir dir;
  const fs::path good = dir / "sessions.json";
  SessionStoreFile store;
  // Files each session under the key made from its own gateway and account, the same key form that
  // load_session is given further down.
  auto put = [&](const PartnerSession& s) {
    store.sessions[session_key(s.base_url, s.account)] = s;
  };
  put(cached_session(kBase, "A", "tok-A", 100));
  put(cached_session(kBase, "B", "tok-B", 200));
  // The newest session of the whole file belongs to another gateway. A look-up that forgot to
  // filter by gateway would return tok-C (300) instead of tok-B (200).
  put(cached_session("https://other.example", "C", "tok-C", 300));
  ASSERT_TRUE(save_store(good, store));
  const fs::path tie = dir / "tie.json";
  SessionStoreFile tied;
  // Y is put in before X with the same time, so the expected X shows that a tie is settled by key
  // order and not by order of insertion.
  tied.sessions[session_key(kBase, "Y")] = cached_session(kBase, "Y", "tok-Y", 5);
  tied.sessions[session_key(kBase, "X")] = cached_session(kBase, "X", "tok-X", 5);
  ASSERT_TRUE(save_store(tie, tied));
  // An empty object parses as JSON but is refused as a session file. Any attempt to read it gives
  // an error, so the cases that pass this path and still succeed prove that the file was left
  // unread.
  const fs::path corrupt = dir.write("corrupt.json", "{}");
  const fs::path missing = dir / "missing.json";

  struct Case {
    const char* name;
    // The members are given in the order account, password, token.
    std::optional<Credentials> credentials;
    std::optional<fs::path> path;
    // An empty value means that the call succeeds and finds no session, which is different from
    // failing. It is not looked at when storage_error is set.
    std::optional<PartnerSession> expected;
    bool storage_error = false;
  };
  const std::vector<Case> cases = {
      {"a token is used as it is, with the account as given, without reading the file",
       Credentials{" A ", std::nullopt, " tok-given\t"}, corrupt,
       cached_session(kBase, " A ", "tok-given", kNowS)},
      {"a token without an account", Credentials{"", std::nullopt, "tok-given"}, std::nullopt,
       cached_session(kBase, "", "tok-given", kNowS)},
      {"a token of spaces counts as none: the account's session",
       Credentials{"A", std::nullopt, " \u3000 "}, good, cached_session(kBase, "A", "tok-A", 100)},
      {"the account is trimmed for the look-up", Credentials{" B ", "pw", std::nullopt}, good,
       cached_session(kBase, "B", "tok-B", 200)},
      {"an account without a cached session", Credentials{"Z", "pw", std::nullopt}, good,
       std::nullopt},
      {"nobody named: the newest session of this gateway", std::nullopt, good,
       cached_session(kBase, "B", "tok-B", 200)},
      {"equal times: the first key", std::nullopt, tie, cached_session(kBase, "X", "tok-X", 5)},
      {"no session file", std::nullopt, std::nullopt, std::nullopt},
      {"a file that does not exist", Credentials{"A", std::nullopt, std::nullopt}, missing,
       std::nullopt},
      {"a blank account does not read the file", Credentials{"  ", std::nullopt, " "}, corrupt,
       std::nullopt},
      {"a corrupt file stops an account", Credentials{"A", "pw", std::nullopt}, corrupt,
       std::nullopt, true},
      {"a corrupt file stops the newest-session look-up", std::nullopt, corrupt, std::nullopt,
       true},
  };
  // Its default time is kNowMs, which is why a session made from a given token is expected to
  // carry kNowS.
  FixedClock clock;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = resolve_initial_session(kBase, c.credentials, c.path, clock);
    if (c.storage_error) {
      ASSERT_FALSE(session);
      EXPECT_EQ(session.error().kind(), ErrorKind::Storage);
      // Searching backwards from position 0 can only match at the start, so this tests a prefix.
      // The parser's own reason after it is left open.
      EXPECT_EQ(session.error().message().rfind("解析会话文件 " + corrupt.string() + " 失败：", 0),
                0u);
      continue;
    }
    ASSERT_TRUE(session) << session.error();
    // Compares the whole optional session, so a wrong account, time or gateway fails just as a
    // wrong token does. It covers the cases that expect none as well.
    EXPECT_EQ(*session, c.expected);
  }
}

// ---- ensure_token --------------------------------------------------------------------------

TEST(EnsureToken, CachedTokenUntilSixtySecondsBeforeExpiryThenLoginOrNotLoggedIn) {
  struct Case {
    const char* name;
    std::int64_t now_ms;
    std::optional<std::int64_t> expires_at_ms;
    std::string token;
    // With a positive expiry the token is used only if the expiry is more than 60,000 ms after the
    // current time cut down to whole seconds.
    bool cached;  // the cached token is used; otherwise a login is needed
  };
  // In the whole-seconds case the clock is 999 ms past kNowMs and the expiry 60,001 ms past it.
  // The plain difference, 59,002 ms, would ask for a login; cutting the clock down to kNowMs
  // leaves 60,001 ms, one above the margin, so the cached token stands. The largest expiry guards
  // against arithmetic that overflows when the margin is applied.
  const std::vector<Case> cases = {
      {"exactly at the margin", kNowMs, kNowMs + 60'000, "tok-cached", false},
      {"one millisecond later", kNowMs, kNowMs + 60'001, "tok-cached", true},
      {"now is taken in whole seconds", kNowMs + 999, kNowMs + 60'001, "tok-cached", true},
      {"already expired", kNowMs, kNowMs - 1, "tok-cached", false},
      {"no expiry", kNowMs, std::nullopt, "tok-cached", true},
      {"expiry zero never expires", kNowMs, 0, "tok-cached", true},
      {"negative expiry never expires", kNowMs, -1, "tok-cached", true},
      {"the largest expiry", kNowMs, std::numeric_limits<std::int64_t>::max(), "tok-cached", true},
      {"an empty token", kNowMs, std::nullopt, "", false},
  };
  for (const Case& c : cases) {
    // Each case runs with and without a password. A usable token must give the same result both
    // times, and an unusable one must lead to a login or to the not-logged-in error.
    for (bool with_password : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (with_password ? ", with password" : ", no password"));
      TestGateway gw;
      // The login is scripted only where one is expected; the other branches check that the
      // gateway received nothing.
      if (!c.cached && with_password) {
        gw.on("POST", "/login").reply(200, login_ok("tok-fresh"));
      }
      GatewayTestContext t(gw.base_url());
      t.host.clock.set_ms(c.now_ms);
      t.ctx().public_key_pem = public_key_pem(rsa_test_key(2048));
      t.ctx().credentials =
          Credentials{"A", with_password ? std::optional<std::string>("pw") : std::nullopt, {}};
      // The session's own time stays at kNowS even where the clock is moved, so only the expiry
      // and the token decide the outcome.
      t.ctx().set_current_session(
          cached_session(gw.base_url(), "A", c.token, kNowS, c.expires_at_ms));

      auto token = ensure_token(t.ctx());
      if (c.cached) {
        ASSERT_TRUE(token) << token.error();
        EXPECT_EQ(*token, "tok-cached");
        EXPECT_EQ(gw.count(), 0u);
      } else if (with_password) {
        ASSERT_TRUE(token) << token.error();
        EXPECT_EQ(*token, "tok-fresh");
        EXPECT_EQ(count_requests(gw, "/login"), 1u);
        // The new token must also replace the session in the context, or the next call would find
        // the old one and log in again.
        EXPECT_EQ(t.ctx().current_session()->token, "tok-fresh");
      } else {
        ASSERT_FALSE(token);
        EXPECT_EQ(token.error(), not_logged_in());
        EXPECT_EQ(token.error().message(),
                  "尚未登录或会话已过期，请先执行 login 或提供账号密码环境变量");
        EXPECT_EQ(exit_code_of(token.error()), 3);
        EXPECT_EQ(gw.count(), 0u);
      }
    }
  }
}

// No session is set here, so ensure_token goes straight to the login. The gateway refuses it
// inside an HTTP 200 answer, and the caller must get that refusal with its own message, not the
// general not-logged-in error.
TEST(EnsureToken, ALoginFailureIsReturnedUnchanged) {
  TestGateway gw;
  gw.on("POST", "/login").reply(200, mall_fail(-40100, "密码错误"));
  GatewayTestContext t(gw.base_url());
  t.ctx().public_key_pem = public_key_pem(rsa_test_key(2048));
  t.ctx().credentials = Credentials{"A", "pw", std::nullopt};
  auto token = ensure_token(t.ctx());
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error(), CliError::auth("AUTH_FAILED", "密码错误"));
}

// ---- The single re-login -------------------------------------------------------------------

struct RetryCase {
  const char* name;
  bool cached;                             // a valid cached session "tok-cached" at the start
  bool password;                           // otherwise --token style credentials without a password
  std::vector<std::string> login_answers;  // queue of /login answers
  std::function<void(TestGateway::Script&)> call_answers;  // queue of call answers
  // Counts every login of the run, the one made before the first call included, so it can be 2
  // although only one follows an Auth answer.
  std::size_t logins;
  std::vector<std::optional<std::string>> call_tokens;  // Authorization of each call
  std::optional<std::string> error_code;                // otherwise the call succeeds
  std::string error_message = {};

  // GoogleTest finds this friend through the argument's type and prints the name of a failing case
  // instead of the raw bytes of the struct.
  friend void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }
};

// Builds the table for the call_authenticated test. The first and second error messages differ on
// purpose, so that a case shows which of the errors reached the caller. Where the last expected
// token is tok-cached, no login succeeded, and the test uses this to decide whether a stored
// session must exist.
std::vector<RetryCase> retry_cases() {
  return {
      {"valid cached token",
       true,
       true,
       {},
       [](TestGateway::Script& s) {
         s.ok(Json{{"n", 1}});
       },
       0,
       {"tok-cached"},
       std::nullopt},
      {"401 then success: one login and one repetition",
       true,
       true,
       {login_ok("tok-fresh-1")},
       [](TestGateway::Script& s) {
         s.fail(401, "AUTH_FAILED", "expired").ok(Json{{"n", 1}});
       },
       1,
       {"tok-cached", "tok-fresh-1"},
       std::nullopt},
      {"LOGIN_REQUIRED with a trace id counts as Auth",
       true,
       true,
       {login_ok("tok-fresh-1")},
       [](TestGateway::Script& s) {
         // The HTTP status is 200, so this answer can be recognised as an Auth error only by its
         // code.
         s.fail(200, "LOGIN_REQUIRED", "login")
             .header("X-Request-Id", "trace-1")
             .ok(Json{{"n", 1}});
       },
       1,
       {"tok-cached", "tok-fresh-1"},
       std::nullopt},
      {"Auth twice: the second error is final",
       true,
       true,
       {login_ok("tok-fresh-1")},
       [](TestGateway::Script& s) {
         // The second refusal also comes with a fresh token. Another login here would go round
         // without end for an account the gateway keeps refusing.
         s.fail(401, "AUTH_FAILED", "first").fail(401, "AUTH_FAILED", "second");
       },
       1,
       {"tok-cached", "tok-fresh-1"},
       "AUTH_FAILED",
       "second"},
      {"a failing re-login replaces the first error",
       true,
       true,
       {mall_fail(-40100, "密码已修改")},
       [](TestGateway::Script& s) { s.fail(401, "AUTH_FAILED", "expired"); },
       1,
       {"tok-cached"},
       "AUTH_FAILED",
       "密码已修改"},
      {"a repetition failing otherwise is final too",
       true,
       true,
       {login_ok("tok-fresh-1")},
       [](TestGateway::Script& s) {
         s.fail(401, "AUTH_FAILED", "expired").fail(409, "ORDER_IN_PROGRESS", "busy");
       },
       1,
       {"tok-cached", "tok-fresh-1"},
       "ORDER_IN_PROGRESS",
       "busy"},
      {"no password: no login",
       true,
       false,
       {},
       [](TestGateway::Script& s) { s.fail(401, "AUTH_FAILED", "expired"); },
       0,
       {"tok-cached"},
       "AUTH_FAILED",
       "expired"},
      {"other errors are not retried",
       true,
       true,
       {},
       [](TestGateway::Script& s) { s.fail(403, "FORBIDDEN", "no"); },
       0,
       {"tok-cached"},
       "FORBIDDEN",
       "no"},
      {"no session: login first, then once more after Auth",
       false,
       true,
       {login_ok("tok-fresh-1"), login_ok("tok-fresh-2")},
       [](TestGateway::Script& s) {
         // The login made for lack of a session does not use up the one allowed after an Auth
         // answer, hence two logins and two different tokens.
         s.fail(401, "AUTH_FAILED", "expired").ok(Json{{"n", 1}});
       },
       2,
       {"tok-fresh-1", "tok-fresh-2"},
       std::nullopt},
      {"no session, no password: not logged in, nothing sent",
       false,
       false,
       {},
       [](TestGateway::Script&) {},
       0,
       {},
       "not_logged_in",
       "尚未登录或会话已过期，请先执行 login 或提供账号密码环境变量"},
  };
}

class CallAuthenticated : public ::testing::TestWithParam<RetryCase> {};

TEST_P(CallAuthenticated, LogsInAtMostOnceAndRepeatsTheIdenticalCall) {
  const RetryCase& c = GetParam();
  TestGateway gw;
  TestGateway::Script& login = gw.on("POST", "/login");
  for (const std::string& answer : c.login_answers) {
    login.reply(200, answer);
  }
  c.call_answers(gw.on("POST", kThings));
  GatewayTestContext t(gw.base_url());
  TempDir dir;
  t.ctx().public_key_pem = public_key_pem(rsa_test_key(2048));
  t.ctx().session_path = dir / "sessions.json";
  // The token "tok" must not turn up in any request. It is a matter for resolve_initial_session at
  // set-up; call_authenticated works from the context's session, and without one it reports
  // not_logged_in although this token is present.
  t.ctx().credentials =
      c.password ? Credentials{"A", "pw", std::nullopt} : Credentials{"A", std::nullopt, "tok"};
  if (c.cached) {
    // The cached session is put into the context only and not into the file, so a session found in
    // the file later must come from a login.
    t.ctx().set_current_session(cached_session(gw.base_url(), "A", "tok-cached", kNowS));
  }
  // OrderedJson keeps b before a, and the body is compared as text below, so a repetition that
  // sorted or rebuilt the members would be noticed.
  GatewayRequest request{HttpMethod::Post, kThings, OrderedJson{{"b", 1}, {"a", "x"}}, true};

  auto result = call_authenticated(t.ctx(), request);

  EXPECT_EQ(count_requests(gw, "/login"), c.logins);
  EXPECT_EQ(authorizations(gw, kThings), c.call_tokens);
  for (const RecordedRequest& r : gw.requests()) {
    if (r.path == kThings) {
      EXPECT_EQ(r.request_line(), "POST /open/v1/things HTTP/1.1");
      EXPECT_EQ(r.body, R"({"b":1,"a":"x"})");
    }
  }
  if (c.error_code) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), *c.error_code);
    EXPECT_EQ(result.error().message(), c.error_message);
  } else {
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->to_json(), (Json{{"n", 1}}));
  }
  // The emptiness test has to come first, because back() on an empty vector is undefined. The rest
  // selects the cases in which a login succeeded, including those whose repeated call failed
  // afterwards.
  if (!c.call_tokens.empty() && c.call_tokens.back() != "tok-cached") {
    // Every login, the automatic ones included, is kept for later invocations.
    auto stored = load_session(dir / "sessions.json", session_key(gw.base_url(), "A"));
    ASSERT_TRUE(stored) << stored.error();
    // The first check says that the file could be read, this one that it holds a session for the
    // key.
    ASSERT_TRUE(*stored);
    EXPECT_EQ(std::optional<std::string>((*stored)->token), c.call_tokens.back());
    EXPECT_EQ(t.ctx().current_session(), *stored);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CallAuthenticated, ::testing::ValuesIn(retry_cases()),
                         [](const ::testing::TestParamInfo<RetryCase>& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so the index stands in for the descriptive text.
                           return "case" + std::to_string(info.index);
                         });

TEST(CallOptionallyAuthenticated, AnonymousOnlyWithoutSessionAndWithoutPassword) {
  struct Case {
    const char* name;
    // An empty value is used both for no session and for a session without expiry; the next member
    // tells them apart.
    std::optional<std::int64_t> cached_expiry;  // a cached session with this expiry; or none
    bool cached;
    bool password;
    std::size_t logins;
    std::vector<std::optional<std::string>> call_tokens;
    std::optional<std::string> error_code;
  };
  // An expiry of kNowMs lies inside the margin. Such a session must end in not_logged_in with
  // nothing sent, not in a silent anonymous call: a caller who had a session learns that it has
  // run out.
  const std::vector<Case> cases = {
      {"anonymous, and an Auth answer is final",
       std::nullopt,
       false,
       false,
       0,
       {std::nullopt},
       "AUTH_FAILED"},
      {"a cached session is used", std::nullopt, true, false, 0, {"tok-cached"}, "AUTH_FAILED"},
      {"an expiring session without password is not logged in",
       kNowMs,
       true,
       false,
       0,
       {},
       "not_logged_in"},
      {"a password logs in first, then retries once",
       std::nullopt,
       false,
       true,
       2,
       {"tok-fresh", "tok-fresh"},
       "AUTH_FAILED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestGateway gw;
    if (c.logins > 0) {
      gw.on("POST", "/login").reply(200, login_ok("tok-fresh"));
    }
    if (!c.call_tokens.empty()) {
      // One scripted answer serves both calls of the password case, just as one login answer
      // serves both logins.
      gw.on("GET", "/open/v1/goods/detail").fail(401, "AUTH_FAILED", "no");
    }
    GatewayTestContext t(gw.base_url());
    t.ctx().public_key_pem = public_key_pem(rsa_test_key(2048));
    if (c.password) {
      t.ctx().credentials = Credentials{"A", "pw", std::nullopt};
    }
    if (c.cached) {
      t.ctx().set_current_session(
          cached_session(gw.base_url(), "A", "tok-cached", kNowS, c.cached_expiry));
    }
    GatewayRequest request{HttpMethod::Get, "/open/v1/goods/detail?gId=1", std::nullopt, false};
    auto result = call_optionally_authenticated(t.ctx(), request);
    // Every case ends in an error, because the gateway refuses each call it gets; the code shows
    // whether the refusal came from the gateway or from the local check.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), c.error_code);
    EXPECT_EQ(count_requests(gw, "/login"), c.logins);
    EXPECT_EQ(authorizations(gw, "/open/v1/goods/detail"), c.call_tokens);
  }
}

}  // namespace
}  // namespace mibu::testing
