/*
 * Runs the partner program's auth commands against a scripted local gateway and checks exit codes,
 * output, recorded requests and the session file left behind. Most tests build an AuthWorld, seed
 * sessions, queue the gateway's answers, call run and then compare both sides: what was sent and
 * what was stored. Table tests give the expected values per case and share one body. Those
 * commands run in process through TestHost, while the concurrency tests at the end start the built
 * binary, so that separate processes compete for one session file.
 */
#include <gtest/gtest.h>
#ifdef MIBU_POSIX_TESTS
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "auth/session_store.hpp"
#include "core/file_io.hpp"
#include "core/text.hpp"
#include "core/time_format.hpp"
#include "support/cli_harness.hpp"
#include "support/login_test_support.hpp"
#include "support/rsa_test_keys.hpp"
#include "support/test_gateway.hpp"

namespace mibu::testing {
namespace {

namespace fs = std::filesystem;

// The complete standard error, error line and advice line, as it is compared for equality and not
// as a prefix.
const std::string kNotLoggedIn =
    "错误 [not_logged_in]：尚未登录或会话已过期，请先执行 login "
    "或提供账号密码环境变量\n建议：请检查合作方账号密码或执行 mibu-partner auth login 重新登录。\n";

// The answer of a login with every data member.
const std::string kFullLogin = mall_ok(Json{{"token", " tok-1 "},
                                            {"id", 42},
                                            {"chnl", "web"},
                                            {"tokenVersion", 3},
                                            {"idleTimeoutSeconds", 1800},
                                            {"absoluteExpiresAt", 1700003600123}});

// One gateway, one temporary directory and one in-process program per test.
struct AuthWorld {
  TestGateway gw;
  TempDir dir;
  TestHost host;

  fs::path session_file() const { return dir / "config" / "sessions.json"; }

  // The program with --base-url and --session-file pointing at this world.
  CliRun run(std::vector<std::string> args) {
    // Put in front of the test's own arguments, which may therefore hold further global options as
    // well as the command.
    args.insert(args.begin(),
                {"--base-url", gw.base_url(), "--session-file", path_to_utf8(session_file())});
    return host.run(args);
  }

  // Replaces the whole file, so sessions of an earlier call do not stay. ASSERT_TRUE needs a void
  // function and leaves only this one: after a failed seed the test body still goes on.
  void seed(const std::vector<PartnerSession>& sessions) const {
    SessionStoreFile store;
    for (const PartnerSession& s : sessions) {
      store.sessions[session_key(s.base_url, s.account)] = s;
    }
    ASSERT_TRUE(save_store(session_file(), store));
  }

  SessionStoreFile stored() const {
    auto store = load_store(session_file());
    EXPECT_TRUE(store) << store.error();
    // A file that does not load is already recorded as a failure above; the empty store lets the
    // test go on without reading a value that is not there.
    return store ? *store : SessionStoreFile{};
  }

  std::size_t requests_to(const std::string& path) const {
    std::size_t n = 0;
    for (const RecordedRequest& r : gw.requests()) {
      // The whole path must match, so a count for "/login" does not include "/login/permission" or
      // "/login/logout".
      n += r.path == path ? 1 : 0;
    }
    return n;
  }
};

// ---- auth login ----------------------------------------------------------------------------

TEST(AuthLoginCommand, LogsInWithTheStdinPasswordPrintsAndStoresTheSession) {
  AuthWorld w;
  w.gw.on("POST", "/login").reply(200, kFullLogin);
  // The test keeps the private half, so it can decrypt what the program sent and compare it with
  // the password.
  RsaTestKey* key = rsa_test_key(2048);
  fs::path key_file = w.dir.write("login.pem", public_key_pem(key));
  const std::string password = "s3cret 密码";
  // The line ending must be removed, but the space and the non-ASCII characters inside the
  // password must survive; the decrypted value below shows both.
  w.host.stdin_text = password + "\r\n";
  // A cached session that is still valid does not spare the login.
  w.seed({cached_session(w.gw.base_url(), "13800000000", "tok-old", 5)});

  // The spaces around the account must be trimmed: the output, the request body and the session
  // key below all hold the bare number.
  CliRun run = w.run({"--public-key-file", path_to_utf8(key_file), "--account", " 13800000000 ",
                      "auth", "login", "--password-stdin"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "登录成功：13800000000\n");
  EXPECT_EQ(run.err, "");

  Json body = w.gw.last().json();
  EXPECT_EQ(body["account"], "13800000000");
  EXPECT_EQ(decrypt_base64(key, body["pwd"].get<std::string>()), password);

  const std::string base = w.gw.base_url();
  const std::string file = read_file(w.session_file());
  // Comparing the whole text fixes key order, indentation and the missing final newline. It also
  // shows that the token " tok-1 " was trimmed, that the new session took the place of "tok-old"
  // under the same key, and that both update times come from the test clock: 1700000000000 ms and
  // 1700000000 s.
  EXPECT_EQ(file,
            "{\n"
            "  \"version\": 1,\n"
            "  \"sessions\": {\n"
            "    \"" +
                base +
                "::13800000000\": {\n"
                "      \"base_url\": \"" +
                base +
                "\",\n"
                "      \"account\": \"13800000000\",\n"
                "      \"token\": \"tok-1\",\n"
                "      \"user_id\": 42,\n"
                "      \"channel\": \"web\",\n"
                "      \"token_version\": 3,\n"
                "      \"idle_timeout_seconds\": 1800,\n"
                "      \"absolute_expires_at_ms\": 1700003600123,\n"
                "      \"updated_at_unix\": 1700000000,\n"
                "      \"updated_at_ms\": 1700000000000\n"
                "    }\n"
                "  }\n"
                "}");
  // The password exists only in the encrypted request body.
  for (const std::string& text : {file, run.out, run.err, w.gw.last().body}) {
    // Only the ASCII part is searched for, which would be found even if the rest of the password
    // had been escaped or encoded differently.
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
  }
}

TEST(AuthLoginCommand, JsonOutputAndWhereTheSessionIsKept) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool custom_file_written;
    bool default_file_written;
    // What the JSON output must claim, which is not the same as a file being written: with
    // --session-file and --no-persist together a file appears and this is still false.
    bool persisted;
  };
  std::vector<Case> cases = {
      {"--no-persist alone: no file at all", {"--no-persist"}, false, false, false},
      {"--session-file", {"--session-file", "@custom"}, true, false, true},
      {"--session-file with --no-persist: written, not reported as persisted",
       {"--session-file", "@custom", "--no-persist"},
       true,
       false,
       false},
  };
#ifdef MIBU_POSIX_TESTS
  // Only on POSIX does the default location follow the environment (XDG_CONFIG_HOME); on
  // Windows it is the user's own roaming application-data folder, which a test must not touch.
  cases.insert(cases.begin(), Case{"default location", {}, false, true, true});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestGateway gw;
    gw.on("POST", "/login").reply(200, kFullLogin);
    TempDir dir;
    TestHost host;
    // Points the default location into the temporary directory, so the test can see whether a file
    // was written there and leaves the user's own configuration alone.
    host.env["XDG_CONFIG_HOME"] = path_to_utf8(dir / "xdg");
    const fs::path custom = dir / "custom" / "sessions.json";
    std::vector<std::string> args = {"--json",      "--base-url", gw.base_url(), "--account",
                                     "13800000000", "--password", "pw"};
    for (const std::string& option : c.options) {
      // "@custom" stands for a path that is known only now, because each case has a temporary
      // directory of its own.
      args.push_back(option == "@custom" ? path_to_utf8(custom) : option);
    }
    args.insert(args.end(), {"auth", "login"});

    CliRun run = host.run(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The expiry 1700003600123 ms is 23:13:20 UTC on 14 November 2023, so it is shown as 07:13:20
    // on the 15th at +08:00, with the milliseconds dropped.
    EXPECT_EQ(run.out,
              "{\n"
              "  \"absoluteExpiresAt\": \"2023-11-15 07:13:20 +08:00\",\n"
              "  \"account\": \"13800000000\",\n"
              "  \"baseUrl\": \"" +
                  gw.base_url() +
                  "\",\n"
                  "  \"ok\": true,\n"
                  "  \"persisted\": " +
                  (c.persisted ? "true" : "false") +
                  ",\n"
                  "  \"userId\": 42\n"
                  "}\n");
    EXPECT_EQ(fs::exists(custom), c.custom_file_written);
    EXPECT_EQ(fs::exists(dir / "xdg" / "mibu-partner" / "sessions.json"), c.default_file_written);
    if (!c.custom_file_written && !c.default_file_written) {
      // Stricter than the two checks above: not even an empty directory or a lock file may remain.
      EXPECT_TRUE(fs::is_empty(dir.path()));
    }
  }
}

TEST(AuthLoginCommand, JsonOutputWithoutExpiryOrUserIdHasNulls) {
  AuthWorld w;
  w.gw.on("POST", "/login").reply(200, login_ok("tok-1"));
  CliRun run = w.run({"--json", "--account", "A", "--password", "pw", "auth", "login"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Values the gateway did not send appear as null instead of being left out, so a script finds
  // the same six keys after any successful login.
  EXPECT_EQ(run.out,
            "{\n"
            "  \"absoluteExpiresAt\": null,\n"
            "  \"account\": \"A\",\n"
            "  \"baseUrl\": \"" +
                w.gw.base_url() +
                "\",\n"
                "  \"ok\": true,\n"
                "  \"persisted\": true,\n"
                "  \"userId\": null\n"
                "}\n");
}

TEST(AuthLoginCommand, FailuresBeforeAndDuringTheLogin) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // Written before the command runs, to the same path that session_file() names.
    std::string seeded_file;  // session file text; empty: no file
    std::string login_answer;
    int exit_code;
    // Only the beginning is compared, since some messages go on with a temporary path or with
    // advice.
    std::string err_prefix;
    // Zero shows that the command gave up before anything reached the gateway, so neither account
    // nor password left the program.
    std::size_t requests;
  };
  // Ends just before the path, which differs with every temporary directory.
  const std::string parse_error = "错误 [storage_error]：解析会话文件 ";
  const std::vector<Case> cases = {
      {"refused by the service",
       {"--account", "A", "--password", "pw", "auth", "login"},
       "",
       mall_fail(-40100, "密码错误"),
       3,
       "错误 [AUTH_FAILED]：密码错误\n建议：",
       1},
      {"--token never logs in",
       {"--token", "tok", "--account", "A", "--password", "pw", "auth", "login"},
       "",
       login_ok("tok-1"),
       3,
       "错误 [missing_password]：登录需要提供合作方密码\n",
       0},
      {"an account without password",
       {"--account", "A", "auth", "login"},
       "",
       login_ok("tok-1"),
       3,
       "错误 [missing_password]：登录需要提供合作方密码\n",
       0},
      {"nothing at all",
       {"auth", "login"},
       "",
       login_ok("tok-1"),
       3,
       "错误 [missing_credentials]：未提供合作方账号与密码（请传 MIBU_PARTNER_ACCOUNT / "
       "MIBU_PARTNER_PASSWORD）\n",
       0},
      {"a corrupt session file stops the command at set-up",
       {"--account", "A", "--password", "pw", "auth", "login"},
       "{}",
       login_ok("tok-1"),
       1,
       parse_error,
       0},
      {"an account with a colon could share another login's key: refused before sending",
       {"--account", "x::y", "--password", "pw", "auth", "login"},
       "",
       login_ok("tok-1"),
       2,
       "错误 [invalid_account]：合作方账号不能包含冒号（:）",
       0},
      {"a token with a line break would break every later request: refused, not cached",
       {"--account", "A", "--password", "pw", "auth", "login"},
       "",
       login_ok("tok\r\nX-Injected: 1"),
       3,
       "错误 [login_invalid_token]：登录响应中的 token 含有控制字符，已拒绝\n",
       1},
      {"a refusal with another code hides the service's text",
       {"--account", "A", "--password", "pw", "auth", "login"},
       "",
       mall_fail(10001, "internal db error at node 7"),
       1,
       "错误 [REQUEST_REJECTED]：请求未通过，请核对账号或联系技术支持\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthWorld w;
    if (c.requests > 0) {
      // The route is scripted only for cases that are to reach it; the request count below catches
      // a login that was sent unexpectedly.
      w.gw.on("POST", "/login").reply(200, c.login_answer);
    }
    if (!c.seeded_file.empty()) {
      w.dir.write("config/sessions.json", c.seeded_file);
    }
    CliRun run = w.run(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.out, "");
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test.
    EXPECT_EQ(run.err.rfind(c.err_prefix, 0), 0u) << run.err;
    // The password given in these cases must not be echoed in an error message.
    EXPECT_EQ(run.err.find("pw"), std::string::npos);
    EXPECT_EQ(w.gw.count(), c.requests);
    // Exit code 1 includes the case whose corrupt file was put there beforehand, so only the other
    // codes can demand that no session file exists.
    if (c.exit_code != 1) {
      EXPECT_FALSE(fs::exists(w.session_file()));
    }
  }
}

TEST(AuthLoginCommand, OfTwoLoginsInOneSecondTheLaterAccountIsUsed) {
  AuthWorld w;
  // "aaa" sorts first, so a tie by the second would pick it: the later login must win anyway, in
  // either order and at any millisecond of the second.
  const std::int64_t second = 1'700'000'000'000;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    for (const char* account : {"aaa", "zzz"}) {
      w.gw.on("POST", "/login").reply(200, login_ok(std::string("tok-") + account));
      // Round r puts "aaa" at 40r ms and "zzz" at 40r + 20 ms. The last round, 19, gives 760 and
      // 780, so all forty logins fall into the same second, and each is later than the one before
      // it.
      w.host.clock.set_ms(second + round * 40 + (account[0] == 'z' ? 20 : 0));
      CliRun login = w.run({"--account", account, "--password", "pw", "auth", "login"});
      ASSERT_EQ(login.exit_code, 0) << login.err;
    }
    // No account is named, so the status shows which session the program regards as the newest.
    CliRun status = w.run({"auth", "status", "--json"});
    ASSERT_EQ(status.exit_code, 0) << status.err;
    EXPECT_NE(status.out.find("\"account\": \"zzz\""), std::string::npos) << status.out;
  }
  // And back: the older account logs in again last.
  w.host.clock.set_ms(second + 999);
  w.gw.on("POST", "/login").reply(200, login_ok("tok-aaa"));
  ASSERT_EQ(w.run({"--account", "aaa", "--password", "pw", "auth", "login"}).exit_code, 0);
  // "aaa" also sorts first, so together with the rounds above this shows that time decides and not
  // the name.
  EXPECT_NE(w.run({"auth", "status", "--json"}).out.find("\"account\": \"aaa\""),
            std::string::npos);
}

// ---- auth status ---------------------------------------------------------------------------

TEST(AuthStatusCommand, ShowsTheSessionFoundAtSetUpWithoutNetworkOrToken) {
  AuthWorld w;
  const std::string base = w.gw.base_url();
  PartnerSession a = cached_session(base, "A", "tok-A", 100);
  // One millisecond before the test clock's 1'700'000'000'000, so the session has only just
  // expired; the first case still expects it to be shown.
  PartnerSession b = cached_session(base, "B", "tok-B", 200, 1'699'999'999'999);  // expired
  b.user_id = 42;
  // The newest session of the three, but on another gateway: a choice by time alone would wrongly
  // pick it.
  PartnerSession c = cached_session("https://other.example", "C", "tok-C", 300);
  w.seed({a, b, c});

  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string text;
    std::string json;
  };
  // The update times come from the seeds, in seconds: 200 s after the epoch is 08:03:20 at +08:00,
  // and 100 s is 08:01:40. For a given token the test clock's present time is shown instead.
  const std::vector<Case> cases = {
      {"nobody named: the newest session of this gateway, even expired",
       {},
       "状态：已登录\n网关：" + base +
           "\n账号：B\n客户 ID：42\n更新时间：1970-01-01 08:03:20 +08:00\n",
       "{\n"
       "  \"absoluteExpiresAt\": \"2023-11-15 06:13:19 +08:00\",\n"
       "  \"account\": \"B\",\n"
       "  \"baseUrl\": \"" +
           base +
           "\",\n"
           "  \"loggedIn\": true,\n"
           "  \"updatedAt\": \"1970-01-01 08:03:20 +08:00\",\n"
           "  \"userId\": 42\n"
           "}\n"},
      {"a named account without user id or expiry",
       {"--account", "A"},
       "状态：已登录\n网关：" + base + "\n账号：A\n更新时间：1970-01-01 08:01:40 +08:00\n",
       "{\n"
       "  \"absoluteExpiresAt\": null,\n"
       "  \"account\": \"A\",\n"
       "  \"baseUrl\": \"" +
           base +
           "\",\n"
           "  \"loggedIn\": true,\n"
           "  \"updatedAt\": \"1970-01-01 08:01:40 +08:00\",\n"
           "  \"userId\": null\n"
           "}\n"},
      {"a named account that is not cached",
       {"--account", "Z"},
       "状态：未登录（网关 " + base + "）\n",
       "{\n  \"baseUrl\": \"" + base + "\",\n  \"loggedIn\": false\n}\n"},
      {"a token: logged in now, the token itself never shown",
       {"--token", " tok-secret-given "},
       "状态：已登录\n网关：" + base + "\n账号：\n更新时间：2023-11-15 06:13:20 +08:00\n",
       "{\n"
       "  \"absoluteExpiresAt\": null,\n"
       "  \"account\": \"\",\n"
       "  \"baseUrl\": \"" +
           base +
           "\",\n"
           "  \"loggedIn\": true,\n"
           "  \"updatedAt\": \"2023-11-15 06:13:20 +08:00\",\n"
           "  \"userId\": null\n"
           "}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case runs in both modes against the same seeded file, which a status query has no
    // reason to change.
    for (bool json : {false, true}) {
      std::vector<std::string> args = c.options;
      if (json) {
        args.push_back("--json");
      }
      args.insert(args.end(), {"auth", "status"});
      CliRun run = w.run(args);
      ASSERT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(run.out, json ? c.json : c.text);
      // The seeded tokens and the given one all begin with "tok-", so this one search covers each
      // of them.
      EXPECT_EQ(run.out.find("tok-"), std::string::npos);
    }
  }
  // Counts over all cases: the status comes from local data alone, so it also works while the
  // gateway is down.
  EXPECT_EQ(w.gw.count(), 0u);
}

TEST(AuthStatusCommand, WithoutAnySessionFileNamesTheGateway) {
  AuthWorld w;
  CliRun run = w.run({"--no-persist", "auth", "status"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "状态：未登录（网关 " + w.gw.base_url() + "）\n");
  // Looking for a session must not create the file that run names with --session-file.
  EXPECT_FALSE(fs::exists(w.session_file()));
}

// ---- auth switch ---------------------------------------------------------------------------

TEST(AuthSwitchCommand, ACommandWithoutAccountThenUsesTheSwitchedAccountUntilItLogsOut) {
  AuthWorld w;
  const std::string base = w.gw.base_url();
  // B is the newest session, so without a switch B is used.
  w.seed({cached_session(base, "A", "tok-A", 100), cached_session(base, "B", "tok-B", 200),
          cached_session("https://other.example", "A", "tok-other", 300)});
  // Finds out which session the program picks by reading the token it sends. Each call queues one
  // answer and runs a command that names no account.
  auto permission_token = [&w] {
    w.gw.on("GET", "/login/permission").reply(200, mall_ok(Json{{"absoluteExpiresAt", 1}}));
    CliRun run = w.run({"auth", "permission"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return w.gw.last().header("Authorization");
  };
  EXPECT_EQ(permission_token(), "tok-B");

  CliRun switched = w.run({"--account", " A ", "auth", "switch"});
  ASSERT_EQ(switched.exit_code, 0) << switched.err;
  EXPECT_EQ(switched.out, "已切换当前账号：A（网关 " + base + "）\n");
  EXPECT_EQ(permission_token(), "tok-A");
  // The switch is stored per gateway. The account of the same name on the other gateway gets no
  // entry.
  EXPECT_EQ(w.stored().current, (CurrentAccounts{{base, "A"}}));

  CliRun status = w.run({"auth", "status"});
  EXPECT_EQ(status.out, "状态：已登录\n网关：" + base +
                            "\n账号：A\n更新时间：1970-01-01 08:01:40 +08:00\n"
                            "当前账号：A（由 auth switch 指定）\n");
  // An account named on the command line wins for that command, and the output still reports the
  // switched one, so the switch itself is not changed by it.
  CliRun given = w.run({"--account", "B", "--json", "auth", "status"});
  EXPECT_NE(given.out.find("\"current\": {\n    \"account\": \"B\",\n    \"reason\": "
                           "\"given\",\n    \"switchedAccount\": \"A\"\n  }"),
            std::string::npos)
      << given.out;

  // A newer login of another account keeps the switch; the other gateway never had one.
  w.gw.on("POST", "/login").reply(200, login_ok("tok-C"));
  // C's login carries the test clock's time and is thus far newer than B's 200 s, which matters
  // once the switch is gone.
  ASSERT_EQ(w.run({"--account", "C", "--password", "pw", "auth", "login"}).exit_code, 0);
  EXPECT_EQ(permission_token(), "tok-A");
  EXPECT_EQ(w.stored().current, (CurrentAccounts{{base, "A"}}));

  // Logging the current account out forgets the switch: the newest session is used again.
  w.gw.on("POST", "/login/logout").reply(200, mall_ok(nullptr));
  // No account is named, so this logs out the switched account A and not C, the newest one.
  CliRun logout = w.run({"auth", "logout"});
  ASSERT_EQ(logout.exit_code, 0) << logout.err;
  EXPECT_TRUE(w.stored().current.empty());
  // C and not B: the fallback is the newest session at this moment, not the one used before the
  // switch.
  EXPECT_EQ(permission_token(), "tok-C");
  EXPECT_EQ(w.run({"auth", "status"}).out.find("当前账号"), std::string::npos);
}

TEST(AuthSwitchCommand, RefusesAnAccountWithoutSessionAndLeavesTheFileAsItWas) {
  AuthWorld w;
  const std::string base = w.gw.base_url();
  // The expiry of 1'000'000 ms is long past for the test clock. An expired session can still be
  // shown by auth status, but cannot be switched to.
  w.seed({cached_session(base, "A", "tok-A", 100),
          cached_session(base, "E", "tok-E", 100, 1'000'000)});  // expired
  // Kept as text rather than as a loaded store, so that even a rewrite with the same sessions in
  // another form would be noticed.
  const std::string before = read_text_file(w.session_file()).value();
  struct Case {
    std::vector<std::string> options;
    std::string code;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {{}, "missing_account", 2},
      {{"--account", "Z"}, "account_not_logged_in", 2},
      {{"--account", "E"}, "account_not_logged_in", 2},
      {{"--account", "a:b"}, "invalid_account", 2},
  };
  // One world serves all cases, as a refusal must not change anything that the next case could
  // see.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--json", "auth", "switch"});
    CliRun run = w.run(args);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_NE(run.err.find("\"error\": \"" + c.code + "\""), std::string::npos) << run.err;
    EXPECT_EQ(read_text_file(w.session_file()).value(), before);
  }
  // The refusals are decided from the arguments and the session file, without asking the gateway.
  EXPECT_EQ(w.gw.count(), 0u);
}

// ---- auth permission -----------------------------------------------------------------------

TEST(AuthPermissionCommand, PrintsTheSummaryAsJsonInBothModes) {
  AuthWorld w;
  w.seed({cached_session(w.gw.base_url(), "B", "tok-B", 200)});
  // The answer has no monthlyOrderingEnabled, and the summary still reports it as true beside a
  // monamount of "12.5". Members the summary does not know, such as "other", must not show up in
  // it.
  w.gw.on("GET", "/login/permission")
      .reply(200, mall_ok(Json{{"absoluteExpiresAt", 1700003600000},
                               {"monamount", "12.5"},
                               {"other", "ignored"}}));
  // The expiry is printed here as the number the gateway sent, unlike in login and status, which
  // print a formatted time.
  const std::string expected =
      "{\n"
      "  \"absoluteExpiresAt\": 1700003600000,\n"
      "  \"authenticated\": true,\n"
      "  \"monthlyOrderingEnabled\": true\n"
      "}\n";
  CliRun text = w.run({"auth", "permission"});
  CliRun json = w.run({"auth", "permission", "--json"});
  // This command has no separate text form, so both runs must give exactly the same output.
  for (const CliRun& run : {text, json}) {
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, expected);
  }
  EXPECT_EQ(w.gw.last().request_line(), "GET /login/permission?cId=4 HTTP/1.1");
  EXPECT_EQ(w.gw.last().header("Authorization"), "tok-B");
}

TEST(AuthPermissionCommand, OneReLoginAfterAnAuthAnswerWhenAPasswordIsKnown) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool cached;  // A's session "tok-A" in the file
    int first_status;
    int second_status;
    std::size_t logins;
    // Checks order and number at once: {"tok-A", "tok-fresh"} means one refused query, one login
    // and one repeat, and nothing after that.
    std::vector<std::string> tokens;  // Authorization of each permission query
    int exit_code;
  };
  const std::vector<Case> cases = {
      {"cached token refused, then accepted",
       {"--account", "A", "--password", "pw"},
       true,
       401,
       200,
       1,
       {"tok-A", "tok-fresh"},
       0},
      {"refused twice: the second answer is final",
       {"--account", "A", "--password", "pw"},
       true,
       401,
       401,
       1,
       {"tok-A", "tok-fresh"},
       3},
      {"no cached session: login first",
       {"--account", "A", "--password", "pw"},
       false,
       200,
       200,
       1,
       {"tok-fresh"},
       0},
      {"a given token is never replaced",
       {"--token", "tok-given", "--account", "A", "--password", "pw"},
       true,
       401,
       200,
       0,
       {"tok-given"},
       3},
      {"no password and no session: not logged in", {"--account", "Z"}, true, 200, 200, 0, {}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuthWorld w;
    if (c.cached) {
      w.seed({cached_session(w.gw.base_url(), "A", "tok-A", 100)});
    }
    if (c.logins > 0) {
      w.gw.on("POST", "/login").reply(200, login_ok("tok-fresh"));
    }
    // The refusal is HTML and not the service's JSON, so the program has to recognise it by its
    // status 401 without parsing the body.
    auto answer = [](int status) {
      return status == 200 ? mall_ok(Json{{"monthlyOrderingEnabled", true}})
                           : std::string("<html>expired</html>");
    };
    // One answer per query the case expects: the first status, then the second.
    const int statuses[] = {c.first_status, c.second_status};
    // The array holds two statuses, so a case may list at most two tokens.
    for (std::size_t i = 0; i < c.tokens.size(); ++i) {
      w.gw.on("GET", "/login/permission").reply(statuses[i], answer(statuses[i]));
    }
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"auth", "permission"});

    CliRun run = w.run(args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(w.requests_to("/login"), c.logins);
    std::vector<std::string> tokens;
    for (const RecordedRequest& r : w.gw.requests()) {
      if (r.path == "/login/permission") {
        // A query sent without the header shows up as "(none)" in the comparison instead of being
        // skipped.
        tokens.push_back(r.header("Authorization").value_or("(none)"));
      }
    }
    EXPECT_EQ(tokens, c.tokens);
    // Two kinds of exit code 3: with no query sent there was no session to use, while after a
    // refused query the session is reported as no longer valid.
    if (c.exit_code == 3 && c.tokens.empty()) {
      EXPECT_EQ(run.err, kNotLoggedIn);
    } else if (c.exit_code == 3) {
      EXPECT_EQ(run.err.rfind("错误 [AUTH_FAILED]：登录会话已失效\n", 0), 0u) << run.err;
    } else {
      EXPECT_EQ(run.out,
                "{\n  \"absoluteExpiresAt\": null,\n  \"authenticated\": true,\n"
                "  \"monthlyOrderingEnabled\": true\n}\n");
    }
  }
}

// ---- auth logout ---------------------------------------------------------------------------

TEST(AuthLogoutCommand, RevokesAndForgetsOnlyItsOwnSessionThenHasNothingLeft) {
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "--json" : "text");
    AuthWorld w;
    const std::string base = w.gw.base_url();
    // Kept in a variable because the whole record is compared after the logout, not just its key.
    PartnerSession b = cached_session(base, "B", "tok-B", 200);
    w.seed({cached_session(base, "A", "tok-A", 100), b});
    w.gw.on("POST", "/login/logout").reply(200, mall_ok(nullptr));
    std::vector<std::string> args = {"--account", "A", "auth", "logout"};
    if (json) {
      args.push_back("--json");
    }

    CliRun first = w.run(args);
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.out, json ? "{\n  \"hadSession\": true,\n  \"ok\": true\n}\n"
                              : "已退出当前合作方会话并清除本地 Token 缓存。\n");
    ASSERT_EQ(w.gw.count(), 1u);
    EXPECT_EQ(w.gw.last().request_line(), "POST /login/logout HTTP/1.1");
    EXPECT_EQ(w.gw.last().header("Authorization"), "tok-A");
    // B must be left with the same contents in every compared field, so the logout may remove A's
    // entry but not touch its neighbour.
    EXPECT_EQ(w.stored().sessions,
              (std::map<std::string, PartnerSession>{{session_key(base, "B"), b}}));

    // Repeating a logout is a success and not an error. The request count stays at 1, since
    // without a session there is no token to revoke.
    CliRun second = w.run(args);
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(second.out,
              json ? "{\n  \"hadSession\": false,\n  \"ok\": true\n}\n" : "当前无本地会话缓存。\n");
    EXPECT_EQ(w.gw.count(), 1u);
  }
}

TEST(AuthLogoutCommand, SucceedsWhateverTheNetworkOrTheFile) {
  struct Case {
    const char* name;
    bool gateway_reachable;
    std::vector<std::string> options;
    std::size_t requests;
    // The file holds only A's entry, so "removed" can be checked below as an empty store.
    bool entry_removed;
  };
  const std::vector<Case> cases = {
      {"unreachable service", false, {"--account", "A"}, 0, true},
      {"a given token is revoked; the file is left alone", true, {"--token", "tok-x"}, 1, false},
      {"nothing to log out from", true, {"--account", "Z"}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir / "sessions.json";
    std::string base;
    // Held by pointer so that the gateway can be taken down in the middle of a test while its
    // address stays in use.
    std::unique_ptr<TestGateway> gw = std::make_unique<TestGateway>();
    if (c.requests > 0) {
      // The request arrives but gets no answer, and the logout must succeed even so.
      gw->on("POST", "/login/logout").close_after_request();
    }
    // Taken before the gateway may be destroyed; the seeded session and the command both need the
    // address afterwards.
    base = gw->base_url();
    if (!c.gateway_reachable) {
      // From here on nothing answers at that address, and the entry must still be removed from the
      // file.
      gw.reset();
    }
    SessionStoreFile store;
    store.sessions[session_key(base, "A")] = cached_session(base, "A", "tok-A", 100);
    ASSERT_TRUE(save_store(file, store));

    TestHost host;
    std::vector<std::string> args = {"--base-url", base, "--session-file", path_to_utf8(file)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"auth", "logout"});
    CliRun run = host.run(args);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Without a gateway there is nothing that could have counted requests.
    if (gw) {
      EXPECT_EQ(gw->count(), c.requests);
    }
    auto after = load_store(file);
    ASSERT_TRUE(after) << after.error();
    EXPECT_EQ(after->sessions.empty(), c.entry_removed);
  }
}

TEST(AuthLogoutCommand, SaysWhenTheGatewayMayStillHonourTheToken) {
  struct Case {
    const char* name;
    int status;  // 0: the connection is closed without an answer
    bool revoked;
  };
  // A 401 counts as revoked because a gateway that refuses the token no longer honours it. After a
  // 500 or a lost connection its state is unknown, so the user has to be told.
  const Case cases[] = {
      {"revoked", 200, true},
      {"the gateway no longer knows the token", 401, true},
      {"a server failure", 500, false},
      {"no answer", 0, false},
  };
  for (const Case& c : cases) {
    for (bool json : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (json ? " --json" : ""));
      AuthWorld w;
      w.seed({cached_session(w.gw.base_url(), "A", "tok-A", 100)});
      if (c.status == 0) {
        w.gw.on("POST", "/login/logout").close_after_request();
      } else {
        // The body is the same for each status, so only the status can make the difference between
        // the cases.
        w.gw.on("POST", "/login/logout").reply(c.status, "{}");
      }
      std::vector<std::string> args = {"auth", "logout"};
      if (json) {
        args.push_back("--json");
      }
      CliRun run = w.run(args);
      ASSERT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(run.err, "");
      // remoteRevoked is written only when it is false; after a confirmed logout the object has
      // just its two usual members.
      std::string expected = json ? std::string("{\n  \"hadSession\": true,\n  \"ok\": true") +
                                        (c.revoked ? "" : ",\n  \"remoteRevoked\": false") + "\n}\n"
                                  : "已退出当前合作方会话并清除本地 Token 缓存。\n";
      if (!json && !c.revoked) {
        // The notice follows the normal success line. The reason in brackets depends on the
        // failure, so the fixed parts are checked around it and the text "HTTP 500" only for that
        // case.
        EXPECT_EQ(run.out.rfind(expected + "注意：网关未确认吊销（", 0), 0u) << run.out;
        EXPECT_NE(run.out.find("），该 Token 在网关可能仍然有效。\n"), std::string::npos);
        if (c.status == 500) {
          EXPECT_NE(run.out.find("（HTTP 500）"), std::string::npos);
        }
      } else {
        EXPECT_EQ(run.out, expected);
      }
      // The local entry is gone either way.
      EXPECT_TRUE(w.stored().sessions.empty());
    }
  }
}

#ifdef MIBU_POSIX_TESTS
TEST(AuthLogoutCommand, AnEntryThatCouldNotBeForgottenIsAnError) {
  AuthWorld w;
  const std::string base = w.gw.base_url();
  w.seed({cached_session(base, "A", "tok-A", 100)});
  const std::string before = read_file(w.session_file());
  // Writable by others: refused, so the token in it stays; the logout must not claim otherwise.
  fs::permissions(w.session_file(), fs::perms(0666));
  w.gw.on("POST", "/login/logout").reply(200, "{}");
  // The given token is the one cached for A, so a complete logout includes removing A's entry from
  // this file.
  CliRun run = w.run({"--token", "tok-A", "--account", "A", "auth", "logout"});
  EXPECT_NE(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("错误 [storage_error]：读取会话文件 ", 0), 0u) << run.err;
  // The refused file is neither repaired nor rewritten.
  EXPECT_EQ(read_file(w.session_file()), before);
  // The gateway was still asked to revoke the token: the failure concerns the local entry, and the
  // remote half is not skipped because of it.
  EXPECT_EQ(w.gw.count(), 1u);
}
#endif  // MIBU_POSIX_TESTS

TEST(AuthLogoutCommand, AnUnreadableFileIsLeftAloneAndDoesNotFailTheLogout) {
  AuthWorld w;
  w.gw.on("POST", "/login/logout").reply(200, mall_ok(nullptr));
  // The token session needs no file; the corrupt file stays exactly as it was.
  w.dir.write("config/sessions.json", "{not json");
  // Here the token comes from the command line, and a file that cannot be parsed must not turn the
  // revocation into a failure.
  CliRun run = w.run({"--token", "tok-x", "--account", "A", "auth", "logout"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "已退出当前合作方会话并清除本地 Token 缓存。\n");
  EXPECT_EQ(read_file(w.session_file()), "{not json");
  EXPECT_EQ(w.gw.count(), 1u);
}

// ---- Many invocations at once --------------------------------------------------------------

// Linux only (MIBU_POSIX_TESTS): the processes are started with fork and run_binary.
#ifdef MIBU_POSIX_TESTS
// Sixty logins of different accounts at once, as separate processes: every one succeeds and
// every one's session is in the file afterwards (each change of the file holds its lock, so no
// rename replaces a version that lacks another's session).
TEST(ConcurrentLogins, SixtyProcessesShareOneSessionFileAndNoneIsLost) {
  constexpr int kProcesses = 60;
  TestGateway gw;
  TestGateway::Script& login = gw.on("POST", "/login");
  std::set<std::string> tokens;
  for (int i = 0; i < kProcesses; ++i) {
    std::string token = "tok-" + std::to_string(i);
    tokens.insert(token);
    // Which process gets which token depends on the order in which the requests arrive, so the
    // tokens are compared later as a set and not per account.
    login.reply(200, login_ok(token));
  }
  TempDir dir;
  const fs::path session_dir = dir / "shared";
  const fs::path file = session_dir / "sessions.json";

  // Everything the children need is prepared before the first fork: between fork and exec a
  // child of this multi-threaded process may only make async-signal-safe calls.
  struct Child {
    std::vector<std::string> argv;
    std::string out_path;
    std::string err_path;
    pid_t pid = -1;
  };
  std::vector<Child> children(kProcesses);
  starting_a_program();
  const std::string binary = MIBU_BINARY_PATH;
  for (int i = 0; i < kProcesses; ++i) {
    Child& child = children[i];
    child.argv = {binary,
                  "--base-url",
                  gw.base_url(),
                  "--session-file",
                  path_to_utf8(file),
                  "--account",
                  "1380000" + std::to_string(1000 + i),
                  "--password",
                  "pw",
                  "auth",
                  "login"};
    child.out_path = path_to_utf8(dir / ("out-" + std::to_string(i)));
    child.err_path = path_to_utf8(dir / ("err-" + std::to_string(i)));
  }
  std::string path_env = "PATH=/usr/bin:/bin";
  // The children get this environment instead of the test's own, so no variable set on the machine
  // can supply an account, a password or a session file.
  std::vector<char*> envp = {path_env.data(), nullptr};
  std::vector<std::vector<char*>> argvs;
  for (Child& child : children) {
    std::vector<char*>& argv = argvs.emplace_back();
    for (std::string& arg : child.argv) {
      // Points into the strings held by `children`, so neither that vector nor its strings may
      // change until the last child has been started.
      argv.push_back(arg.data());
    }
    // execve finds the end of the argument list by this null pointer.
    argv.push_back(nullptr);
  }

  for (int i = 0; i < kProcesses; ++i) {
    Child& child = children[i];
    child.pid = ::fork();
    ASSERT_GE(child.pid, 0);
    // In the child only open, dup2, execve and _exit follow. _exit is used rather than exit, which
    // would run the parent's exit handlers and flush its copied buffers a second time.
    if (child.pid == 0) {
      int in = ::open("/dev/null", O_RDONLY);
      int out = ::open(child.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = ::open(child.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Exit code 126 means the redirection failed and 127 that the program could not be started,
      // so either can be told from a failed login.
      if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
          ::dup2(err, 2) < 0) {
        ::_exit(126);
      }
      ::execve(binary.c_str(), argvs[i].data(), envp.data());
      ::_exit(127);
    }
  }

  int succeeded = 0;
  // Waiting starts only after the last fork, so the logins can overlap. A child's output files are
  // read once it has ended and they are complete.
  for (int i = 0; i < kProcesses; ++i) {
    Child& child = children[i];
    int status = 0;
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child " << i << " ended by a signal";
    const std::string out = read_file(child.out_path);
    const std::string err = read_file(child.err_path);
    const int code = WEXITSTATUS(status);
    EXPECT_EQ(code, 0) << err;
    succeeded += code == 0 ? 1 : 0;
    // Index 6 is the account: the binary, two options with their values and "--account" come
    // before it.
    EXPECT_EQ(out, "登录成功：" + child.argv[6] + "\n");
    EXPECT_EQ(err, "");
  }
  EXPECT_EQ(succeeded, kProcesses);

  auto store = load_store(file);
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(store->sessions.size(), static_cast<std::size_t>(kProcesses));
  std::set<std::string> stored_tokens;
  for (const auto& [key, session] : store->sessions) {
    // Every session must lie under the key made from its own account, so no login wrote its data
    // into another's entry.
    EXPECT_EQ(key, session_key(gw.base_url(), session.account));
    stored_tokens.insert(session.token);
  }
  // Equal sets, with sixty distinct tokens queued, mean that no session was lost and no token was
  // stored in place of another.
  EXPECT_EQ(stored_tokens, tokens);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(session_dir)) {
    left.insert(path_to_utf8(entry.path().filename()));
  }
  // The lock file stays by design of this check, but a temporary file left over from a replacement
  // would make the sets differ.
  EXPECT_EQ(left, (std::set<std::string>{"sessions.json", "sessions.json.lock"}));
}

// Logouts and logins of other accounts at the same time: a logout whose rename came after a
// login's read brought the logged-out session back, and a login's rename after a logout's read
// lost the new session.
TEST(ConcurrentLogins, LoginsBesideLogoutsNeitherLoseNorRevive) {
  constexpr int kEach = 20;
  TestGateway gw;
  gw.on("POST", "/login").reply(200, login_ok("tok"));
  gw.on("POST", "/login/logout").reply(200, mall_ok(nullptr));
  TempDir dir;
  const fs::path file = dir / "config" / "sessions.json";
  const fs::path key = dir.write("login.pem", public_key_pem(rsa_test_key(2048)));

  SessionStoreFile seeded;
  std::vector<std::vector<std::string>> commands;
  std::vector<std::string> expected;
  for (int i = 0; i < kEach; ++i) {
    std::string leaving = "137" + std::to_string(10000000 + i);
    seeded.sessions[session_key(gw.base_url(), leaving)] =
        cached_session(gw.base_url(), leaving, "tok-" + leaving, 5);
    commands.push_back({"--account", leaving, "auth", "logout"});
    expected.push_back("139" + std::to_string(10000000 + i));
    // Logouts and logins alternate in the list, so the two kinds are started side by side and not
    // one group after the other.
    commands.push_back({"--account", expected.back(), "--password", "pw", "auth", "login"});
  }
  ASSERT_TRUE(save_store(file, seeded));

  const std::map<std::string, std::string> env = {
      {"MIBU_PARTNER_BASE_URL", gw.base_url()},
      {"MIBU_PARTNER_SESSION_FILE", path_to_utf8(file)},
      {"MIBU_PARTNER_PUBLIC_KEY_FILE", path_to_utf8(key)}};
  // Sized beforehand, so each thread writes to an element of its own and needs no lock; growing
  // the vector meanwhile would move the elements.
  std::vector<CliRun> runs(commands.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    // The index is captured by value, as the loop changes its variable while the threads are
    // running.
    threads.emplace_back([&, i] { runs[i] = run_binary(commands[i], env); });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // Element 1 is the account in both kinds of command, so a failure names the one concerned.
    EXPECT_EQ(runs[i].exit_code, 0) << commands[i][1] << ": " << runs[i].err;
  }

  // Only the new logins remain: every logged-out session is gone for good.
  auto store = load_store(file);
  ASSERT_TRUE(store) << store.error();
  std::vector<std::string> accounts;
  for (const auto& [stored_key, session] : store->sessions) {
    accounts.push_back(session.account);
  }
  // The store is sorted by key, and with one gateway that means by account. The expected accounts
  // were made in rising order, so the two lists can be compared directly; a revived "137..."
  // account would come first.
  EXPECT_EQ(accounts, expected);
}
#endif  // MIBU_POSIX_TESTS

}  // namespace
}  // namespace mibu::testing
