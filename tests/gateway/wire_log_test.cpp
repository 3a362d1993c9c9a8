// --verbose and MIBU_PARTNER_VERBOSE: every request and answer and the session choice on
// standard error, secrets redacted, standard output and the error document unchanged.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/catalog_test_support.hpp"

namespace mibu::testing {
namespace {

// Both values reach the command line through the "LOGIN" placeholder. The account may show up in
// the session notes, while the password must not appear anywhere in standard error.
constexpr char kAccount[] = "13800000000";
constexpr char kPassword[] = "pw-Very-Secret-9";

// The run's standard error split into what --verbose added (lines starting "* ", "> ", "< ")
// and the rest, which must be what the run without --verbose printed.
struct SplitErr {
  // Each entry keeps its trailing newline, so an expected text ending in "\n" also pins the end of
  // the line.
  std::vector<std::string> verbose;
  std::string rest;
};

// Lines keep their order on both sides, and the rest is joined byte for byte so it can be compared
// with the quiet run's whole standard error. For example, "* a\nb\n> c" gives the verbose lines "*
// a\n" and "> c" and the rest "b\n".
SplitErr split_err(const std::string& err) {
  SplitErr split;
  std::size_t at = 0;
  while (at < err.size()) {
    std::size_t end = err.find('\n', at);
    // The end lies one past the newline, so the loop advances even over an empty line. Text
    // without a final newline still counts as a last line.
    end = end == std::string::npos ? err.size() : end + 1;
    std::string line = err.substr(at, end - at);
    // Calling rfind with position 0 is a prefix test. A second line of a multi-line verbose
    // message would carry no marker, land in the rest and break the comparison with the quiet run.
    if (line.rfind("* ", 0) == 0 || line.rfind("> ", 0) == 0 || line.rfind("< ", 0) == 0) {
      split.verbose.push_back(line);
    } else {
      split.rest += line;
    }
    at = end;
  }
  return split;
}

// The text must lie within a single line. It is a substring match, so a leading "> " does not tie
// it to the start of the line.
bool has_line(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& line : lines) {
    if (line.find(text) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The same scripted gateway and session file, run once quietly and once verbosely. "LOGIN" in
// the globals stands for the options of a possible login.
struct Pair {
  CliRun quiet;
  CliRun loud;
  // The address of the verbose run's gateway; the quiet run had a gateway of its own.
  std::string base_url;
};

// Each pass builds a new bench and runs the script on it, so answers queued for the quiet run are
// not used up before the verbose one. The two runs then differ only in how verbosity is switched
// on, and in whatever belongs to the bench itself, such as the gateway address.
Pair run_both(const std::function<void(CatalogBench&)>& script,
              const std::vector<std::string>& command, const std::vector<std::string>& globals,
              bool by_environment = false) {
  Pair pair;
  // Quiet comes first and verbose second; base_url relies on this order, because the last pass
  // overwrites it.
  for (bool loud : {false, true}) {
    CatalogBench bench;
    script(bench);
    std::vector<std::string> args;
    for (const std::string& option : globals) {
      if (option == "LOGIN") {
        for (const std::string& o : bench.login_options(kAccount, kPassword)) {
          args.push_back(o);
        }
      } else {
        args.push_back(option);
      }
    }
    // The variable goes into the bench's own environment map, and the arguments stay identical in
    // both runs.
    if (loud && by_environment) {
      bench.host.env["MIBU_PARTNER_VERBOSE"] = "1";
    } else if (loud) {
      args.emplace_back("--verbose");
    }
    (loud ? pair.loud : pair.quiet) = bench.run(command, args);
    pair.base_url = bench.gw.base_url();
  }
  return pair;
}

TEST(Verbose, ShowsEveryRequestAndTheSessionChoiceButNeverATokenOrThePassword) {
  Pair pair = run_both(
      [](CatalogBench& b) {
        // A cached session about to expire, a login, a refusal of the new token, one more login.
        b.cache_session(kAccount, "tok-CACHED-1", b.host.clock.now_unix_ms() + 30'000);
        // The two logins are answered in this order: the first token replaces the cached session,
        // which has 30 seconds left and so falls inside the 60-second margin, and the second
        // follows the gateway's 401.
        b.gw.on("POST", "/login")
            .reply(200, R"({"code":0,"data":{"token":"tok-FRESH-2"}})")
            .reply(200, R"({"code":0,"data":{"token":"tok-FRESH-3","absoluteExpiresAt":1}})");
        b.gw.on("GET", "/open/v1/addresses")
            .fail(401, "AUTH_FAILED", "expired")
            .ok(Json{{"b", 1}, {"a", "地址"}})
            .header("X-Request-Id", "rid-77");
      },
      {"address", "list"}, {"LOGIN"});
  ASSERT_EQ(pair.quiet.exit_code, 0) << pair.quiet.err;
  EXPECT_EQ(pair.loud.exit_code, 0) << pair.loud.err;
  EXPECT_EQ(pair.loud.out, pair.quiet.out);
  SplitErr err = split_err(pair.loud.err);
  EXPECT_EQ(err.rest, pair.quiet.err);

  const std::vector<std::string>& v = err.verbose;
  EXPECT_TRUE(has_line(v, "* 会话：缓存的会话（账号 13800000000")) << pair.loud.err;
  EXPECT_TRUE(has_line(v, "60 秒内过期，以账号 13800000000 登录"));
  // The newline right after the path shows that nothing else is printed behind the address.
  EXPECT_TRUE(has_line(v, "> POST " + pair.base_url + "/login\n"));
  EXPECT_TRUE(has_line(v, "> GET " + pair.base_url + "/open/v1/addresses\n"));
  EXPECT_TRUE(has_line(v, "> Authorization: <redacted>\n"));
  EXPECT_TRUE(has_line(v, "> Content-Type: application/json\n"));
  EXPECT_TRUE(has_line(v, "> 请求体 "));
  // The scripted refusal has no X-Request-Id, which the log must say outright; rid-77 belongs to
  // the successful answer after it.
  EXPECT_TRUE(has_line(v, "< HTTP 401，X-Request-Id: （无）"));
  EXPECT_TRUE(has_line(v, "< HTTP 200，X-Request-Id: rid-77，响应体 "));
  EXPECT_TRUE(has_line(v, "网关拒绝了 Token（AUTH_FAILED），重新登录后重试一次"));
  EXPECT_TRUE(has_line(v, "已写入会话文件"));
  EXPECT_TRUE(has_line(v, " ms\n"));
  // The search covers the whole standard error, not just the marked lines. Each token is
  // different, so a failure tells which one leaked.
  for (const char* secret : {"tok-CACHED-1", "tok-FRESH-2", "tok-FRESH-3", kPassword, "pwd"}) {
    EXPECT_EQ(pair.loud.err.find(secret), std::string::npos) << secret << "\n" << pair.loud.err;
  }
}

// The lines of the session choice ("* 会话：…") in a run's standard error.
std::vector<std::string> session_notes(const std::string& err) {
  std::vector<std::string> notes;
  for (const std::string& line : split_err(err).verbose) {
    if (line.rfind("* 会话：", 0) == 0) {
      notes.push_back(line);
    }
  }
  return notes;
}

TEST(Verbose, AuthPermissionLogsInAgainAsEveryOtherCallDoes) {
  // A cached session the gateway refuses, one login, one repetition that succeeds.
  auto script = [](const char* method, const char* path, bool mall) {
    // The captures must be copies: the returned lambda runs inside run_both, after the parameters
    // of the outer one are gone.
    return [=](CatalogBench& b) {
      // An hour of remaining life keeps the session clear of the 60-second margin, so it is the
      // gateway's refusal that triggers the login.
      b.cache_session(kAccount, "tok-CACHED-1", b.host.clock.now_unix_ms() + 3'600'000);
      b.gw.on("POST", "/login").reply(200, R"({"code":0,"data":{"token":"tok-FRESH-2"}})");
      // The two branches refuse in different forms, a bare 401 with an HTML body or an envelope
      // with AUTH_FAILED, yet both must lead to the same login and repetition.
      if (mall) {
        b.gw.on(method, path)
            .reply(401, "<html>expired</html>")
            .reply(200, R"({"code":0,"data":{}})");
      } else {
        b.gw.on(method, path).fail(401, "AUTH_FAILED", "expired").ok(Json::object());
      }
    };
  };
  Pair open_api =
      run_both(script("GET", "/open/v1/addresses", false), {"address", "list"}, {"LOGIN"});
  Pair permission =
      run_both(script("GET", "/login/permission", true), {"auth", "permission"}, {"LOGIN"});
  ASSERT_EQ(open_api.loud.exit_code, 0) << open_api.loud.err;
  ASSERT_EQ(permission.loud.exit_code, 0) << permission.loud.err;
  std::vector<std::string> notes = session_notes(open_api.loud.err);
  ASSERT_EQ(notes.size(), 3u) << open_api.loud.err;
  EXPECT_TRUE(has_line(notes, "网关拒绝了 Token（AUTH_FAILED），重新登录后重试一次，以账号 " +
                                  std::string(kAccount) + " 登录"));
  // Equality covers the text, number and order of the notes, so a note that named the path of the
  // call would fail here.
  EXPECT_EQ(session_notes(permission.loud.err), notes) << permission.loud.err;
}

TEST(Verbose, TheErrorDocumentAndTheTokenOptionStayAsTheyAre) {
  Pair pair = run_both(
      [](CatalogBench& b) {
        b.gw.on("GET", "/open/v1/goods/detail")
            .fail(404, "NOT_FOUND", "商品不存在")
            .header("X-Request-Id", "rid-9");
      },
      {"goods", "detail", "42"}, {"--json", "--token", "tok-GIVEN-5"}, true);
  ASSERT_EQ(pair.quiet.exit_code, 1) << pair.quiet.err;
  EXPECT_EQ(pair.loud.exit_code, 1);
  // Even with --json, the error document goes to standard error and standard output stays empty.
  EXPECT_EQ(pair.loud.out, "");
  SplitErr err = split_err(pair.loud.err);
  EXPECT_EQ(err.rest, pair.quiet.err);
  EXPECT_TRUE(
      has_line(err.verbose, "会话：使用 --token / MIBU_PARTNER_TOKEN 给出的 Token，不会登录"));
  EXPECT_TRUE(has_line(err.verbose, "< HTTP 404，X-Request-Id: rid-9"));
  EXPECT_EQ(pair.loud.err.find("tok-GIVEN-5"), std::string::npos) << pair.loud.err;
}

// What people write for on and off, in any case; anything else is a usage error naming them.
TEST(Verbose, TheVariableTakesTheUsualWordsForOnAndOff) {
  struct Case {
    const char* value;
    int exit_code;
    bool verbose;
  };
  // An empty value means off, but blanks are not trimmed (" 1" is refused) and numbers other than
  // 0 and 1 are errors.
  for (const Case& c :
       {Case{"1", 0, true}, Case{"true", 0, true}, Case{"TRUE", 0, true}, Case{"yes", 0, true},
        Case{"On", 0, true}, Case{"0", 0, false}, Case{"", 0, false}, Case{"false", 0, false},
        Case{"No", 0, false}, Case{"OFF", 0, false}, Case{"maybe", 2, false}, Case{"2", 2, false},
        Case{" 1", 2, false}}) {
    CatalogBench bench;
    // Only the valid values get a scripted answer; a refused one must end the run before any
    // request, as the zero count below checks.
    if (c.exit_code == 0) {
      bench.gw.on("GET", "/open/v1/regions").ok(Json::array());
    }
    bench.host.env["MIBU_PARTNER_VERBOSE"] = c.value;
    CliRun run = bench.run({"address", "regions"});
    EXPECT_EQ(run.exit_code, c.exit_code) << c.value << "\n" << run.err;
    EXPECT_EQ(!split_err(run.err).verbose.empty(), c.verbose) << c.value << "\n" << run.err;
    if (c.exit_code == 2) {
      EXPECT_EQ(run.err.rfind("错误 [usage_error]：环境变量 MIBU_PARTNER_VERBOSE 的取值 '", 0), 0u)
          << run.err;
      EXPECT_NE(run.err.find("1、true、yes、on"), std::string::npos) << run.err;
      EXPECT_EQ(bench.gw.count(), 0u);
    }
  }
}

}  // namespace
}  // namespace mibu::testing
