/*
 * Runs the goods commands end to end on a CatalogBench and checks the exit code, the printed text
 * and the requests that reached its scripted gateway. A test first prepares the bench with cached
 * sessions and scripted answers, then runs a command line, then looks at what the gateway
 * recorded; preparation has to come before the run that relies on it. The table of queries that
 * work without a token feeds the first two tests, which settle under which identity such a query
 * goes out and when it is refused. The remaining tests cover how options turn into request bodies
 * and targets, and which mistakes are caught locally.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/catalog_test_support.hpp"

namespace mibu::testing {
namespace {

const std::string kAccount = "13800000000";
// Compared as a whole, so the code in brackets, the hint line and both line ends are part of the
// contract.
const std::string kNotLoggedIn =
    "错误 [not_logged_in]：尚未登录或会话已过期，请先执行 login 或提供账号密码环境变量\n"
    "建议：请检查合作方账号密码或执行 mibu-partner auth login 重新登录。\n";

// A command line and the request it has to become. The target includes the query string. An absent
// body belongs to the GET calls, whereas a POST without options still carries "{}".
struct GoodsCall {
  std::vector<std::string> command;
  std::string method;
  std::string target;
  std::optional<std::string> body;
};

// The static table is built on the first call and lives until the program ends, so loops may hold
// references into it.
const std::vector<GoodsCall>& optional_calls() {
  static const std::vector<GoodsCall> calls = {
      {{"goods", "categories"}, "GET", "/open/v1/catalog/categories", std::nullopt},
      {{"goods", "detail", "42"}, "GET", "/open/v1/goods/detail?gId=42", std::nullopt},
      {{"goods", "filters"}, "POST", "/open/v1/goods/filters", "{}"},
      {{"goods", "search", "牛奶"}, "POST", "/open/v1/goods/search", R"({"keyword":"牛奶"})"},
  };
  return calls;
}

// The gateway answers the path (without its query) with the unsorted data.
void script_answer(CatalogBench& bench, const std::string& method, const std::string& target) {
  // "/open/v1/goods/detail?gId=42" is registered as "/open/v1/goods/detail". Without a '?', find
  // returns npos and substr keeps the whole target.
  bench.gw.on(method, target.substr(0, target.find('?'))).reply(200, std::string(kUnsortedAnswer));
}

// Who the optional queries go out as: anonymous only when there is no session and no login is
// possible; otherwise exactly as the commands that require a token.
TEST(GoodsQueries, AnonymousOnlyWithoutSessionAndWithoutPossibleLogin) {
  struct Case {
    std::string name;
    // Gets the bench of the current round, so that it can cache a session or script a login on it.
    std::function<std::vector<std::string>(CatalogBench&)> setup;  // returns the global options
    std::optional<std::string> token;  // sent in Authorization; absent: anonymous
    bool logs_in;
  };
  const std::vector<Case> cases = {
      {"no session, no account", [](CatalogBench&) { return std::vector<std::string>{}; },
       std::nullopt, false},
      {"an account without password and no session of its own",
       [](CatalogBench& b) {
         // The cached session belongs to a different account than the one asked for. It must not
         // be borrowed, so the query goes out anonymously instead of with "other-tok".
         b.cache_session("13900000000", "other-tok");
         return std::vector<std::string>{"--account", kAccount};
       },
       std::nullopt, false},
      {"the newest cached session",
       [](CatalogBench& b) {
         b.cache_session(kAccount, "cached-tok");
         return std::vector<std::string>{};
       },
       "cached-tok", false},
      {"--token",
       [](CatalogBench&) {
         // The blanks around the value must be gone from the request: " tok-1 " is sent as
         // "tok-1".
         return std::vector<std::string>{"--token", " tok-1 "};
       },
       "tok-1", false},
      {"a password and nothing cached",
       [](CatalogBench& b) {
         // The login answer has to be scripted here because the command itself logs in while it
         // runs.
         b.script_login("new-tok");
         return b.login_options(kAccount);
       },
       "new-tok", true},
  };
  for (const Case& c : cases) {
    for (const GoodsCall& call : optional_calls()) {
      SCOPED_TRACE(c.name + ": " + call.target);
      // A new bench for every pair of case and call: a session kept from an earlier login, or
      // requests already recorded, would change the list checked below.
      CatalogBench bench;
      script_answer(bench, call.method, call.target);
      // The setup is an argument of run, so it has finished before the command starts.
      CliRun run = bench.run(call.command, c.setup(bench));
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(run.out, kSortedOutput);
      EXPECT_EQ(run.err, "");
      std::vector<std::string> expected;
      // With a login the gateway sees two requests, "POST /login" and then the query; otherwise
      // just the query. Comparing the full list also catches a needless login.
      if (c.logs_in) {
        expected.emplace_back("POST /login");
      }
      expected.push_back(call.method + " " + call.target);
      ASSERT_EQ(bench.targets(), expected);
      bench.expect_call(bench.gw.last(), call.method, call.target, c.token, call.body);
    }
  }
}

TEST(GoodsQueries, NoUsableTokenAndNoLoginEndsBeforeAnyRequest) {
  struct Case {
    std::string name;
    std::vector<std::string> command;
    bool expired_session;  // else nothing cached at all
  };
  // This command differs from the optional queries: with nothing cached they would go out
  // anonymously, but it has to be refused.
  std::vector<Case> cases = {{"goods batch needs a token", {"goods", "batch", "1"}, false}};
  // A cached session about to expire cannot be used, and without a password it cannot be
  // renewed: the optional queries do not fall back to anonymous then.
  for (const GoodsCall& call : optional_calls()) {
    cases.push_back({"expiring session", call.command, true});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.command[1]);
    CatalogBench bench;
    // The expiry lies 60'000 ms ahead, exactly at the margin. The session has not run out yet, but
    // it already counts as unusable.
    if (c.expired_session) {
      // Expiring within the 60-second margin of the bench clock.
      bench.cache_session(kAccount, "old-tok", bench.host.clock.now_unix_ms() + 60'000);
    }
    CliRun run = bench.run(c.command);
    EXPECT_EQ(run.exit_code, 3);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, kNotLoggedIn);
    // Not even a login attempt may reach the gateway.
    EXPECT_EQ(bench.gw.count(), 0u);
  }
}

TEST(GoodsQueries, AnAnonymousAuthAnswerIsFinal) {
  CatalogBench bench;
  bench.gw.on("GET", "/open/v1/goods/detail").fail(401, "LOGIN_REQUIRED", "请先登录");
  CliRun run = bench.run({"goods", "detail", "7"}, {"--json"});
  EXPECT_EQ(run.exit_code, 3);
  // The gateway's message and status are passed on, but its own code LOGIN_REQUIRED is reported as
  // AUTH_FAILED, and the hint is added locally.
  EXPECT_EQ(run.err,
            "{\n  \"ok\": false,\n  \"exit_code\": 3,\n  \"error\": \"AUTH_FAILED\",\n"
            "  \"message\": \"请先登录\",\n  \"status\": 401,\n"
            "  \"hint\": \"请检查合作方账号密码或执行 mibu-partner auth login 重新登录。\"\n}\n");
  // One request means that the 401 led neither to a retry nor to a login.
  EXPECT_EQ(bench.gw.count(), 1u);
}

// Members follow a fixed order, whatever the order of the options: keyword, categoryId, filters,
// supplyType, sort, page, pageSize. An option that is not given leaves its member out, while an
// empty text or a zero is sent as it is.
TEST(GoodsFiltersAndSearch, BodiesInMemberOrderWithMergedFilters) {
  struct Case {
    std::vector<std::string> command;
    std::string path;
    std::string body;
  };
  // In the second case "z=1", " brand =A, ,B" and "brand=B,C" become brand [A,B,C] and z [1]: keys
  // are trimmed and sorted, blank values dropped, and repeated values kept once at their first
  // place. Just the first '=' splits, so "a=b=c,颜色=红" gives key "a" with the values "b=c" and
  // "颜色=红". The page 4294967295 is the largest 32-bit unsigned number and must arrive unchanged.
  const std::vector<Case> cases = {
      {{"goods", "filters"}, "/open/v1/goods/filters", "{}"},
      {{"goods", "filters", "--filter", "z=1", "--supply-type", "S", "--keyword", "", "--filter",
        " brand =A, ,B", "--category-id", "C1", "--filter", "brand=B,C"},
       "/open/v1/goods/filters",
       R"({"keyword":"","categoryId":"C1","filters":{"brand":["A","B","C"],"z":["1"]},"supplyType":"S"})"},
      {{"goods", "filters", "--filter", "brand="},
       "/open/v1/goods/filters",
       R"({"filters":{"brand":[]}})"},
      {{"goods", "search"}, "/open/v1/goods/search", "{}"},
      {{"goods", "search", " 奶 粉 ", "--page-size", "0", "--sort", "price_asc", "--page",
        "4294967295", "--category-id", "", "--supply-type", "X", "--filter", "a=b=c,颜色=红"},
       "/open/v1/goods/search",
       R"({"keyword":" 奶 粉 ","categoryId":"","filters":{"a":["b=c","颜色=红"]},"supplyType":"X","sort":"price_asc","page":4294967295,"pageSize":0})"},
      {{"goods", "search", "--page", "2"}, "/open/v1/goods/search", R"({"page":2})"},
  };
  CatalogBench bench;
  script_answer(bench, "POST", "/open/v1/goods/filters");
  script_answer(bench, "POST", "/open/v1/goods/search");
  for (const Case& c : cases) {
    // The empty entry stands for text mode. It is not passed on, because an empty string would be
    // a word of its own on the command line.
    for (const char* json : {"", "--json"}) {
      std::vector<std::string> globals;
      if (*json != '\0') {
        globals.push_back(json);
      }
      CliRun run = bench.run(c.command, globals);
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(run.out, kSortedOutput);
      bench.expect_call(bench.gw.last(), "POST", c.path, std::nullopt, c.body);
    }
  }
}

// " 123 " loses its blanks and the lone tab is dropped, but the second "123" stays: unlike filter
// values, ids are not reduced to distinct ones. The cached session is needed because this command
// requires a token.
TEST(GoodsBatch, SendsTheTrimmedIdsInOrderWithRepeats) {
  CatalogBench bench;
  bench.cache_session(kAccount, "cached-tok");
  script_answer(bench, "POST", "/open/v1/goods/batch");
  CliRun run = bench.run({"goods", "batch", " 123 ", "A100", "\t", "123"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, kSortedOutput);
  bench.expect_call(bench.gw.last(), "POST", "/open/v1/goods/batch", "cached-tok",
                    R"({"goodsIds":["123","A100","123"]})");
}

TEST(GoodsCategories, BlankParentIdAsksForTheTopLevel) {
  struct Case {
    std::optional<std::string> parent_id;
    std::string target;
  };
  // The bytes E3 80 80 are the ideographic space U+3000, which counts as blank too. In the last
  // case the value is percent-encoded byte by byte as UTF-8, with the space as %20 and the slash
  // as %2F, so that it cannot be read as part of the path.
  const std::vector<Case> cases = {
      {std::nullopt, "/open/v1/catalog/categories"},
      {"", "/open/v1/catalog/categories"},
      {" \t\xE3\x80\x80", "/open/v1/catalog/categories"},
      {" 12 ", "/open/v1/catalog/categories?parentId=12"},
      {"a b/食品", "/open/v1/catalog/categories?parentId=a%20b%2F%E9%A3%9F%E5%93%81"},
  };
  CatalogBench bench;
  script_answer(bench, "GET", "/open/v1/catalog/categories");
  for (const Case& c : cases) {
    std::vector<std::string> command = {"goods", "categories"};
    // An absent value leaves the option out, while "" passes it with an empty value; both must ask
    // for the same target.
    if (c.parent_id) {
      command.insert(command.end(), {"--parent-id", *c.parent_id});
    }
    CliRun run = bench.run(command);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    bench.expect_call(bench.gw.last(), "GET", c.target, std::nullopt, std::nullopt);
  }
}

TEST(GoodsCommands, LocalErrorsComeBeforeAnyLoginOrRequest) {
  struct Case {
    std::vector<std::string> command;
    std::string err;
  };
  const std::string bad_filter =
      "错误 [invalid_filter]：--filter 格式必须为 key=val1,val2，当前为：";
  // Filters are checked in the order given and the first bad one is reported: with "=A" before
  // "b", the message is about the empty key, although "b" lacks its '=' as well.
  const std::vector<Case> cases = {
      {{"goods", "batch", " ", "\t"}, "错误 [missing_goods_ids]：goodsIds 不能为空\n"},
      {{"goods", "detail", "0"}, "错误 [invalid_gid]：gId 必须为正整数\n"},
      {{"goods", "filters", "--filter", "a=1", "--filter", "brand"}, bad_filter + "brand\n"},
      {{"goods", "filters", "--filter", " =A"}, "错误 [invalid_filter]：筛选键不能为空\n"},
      {{"goods", "search", "x", "--filter", "a,b"}, bad_filter + "a,b\n"},
      {{"goods", "search", "--filter", "=A", "--filter", "b"},
       "错误 [invalid_filter]：筛选键不能为空\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command[1]);
    CatalogBench bench;
    // The account and password would make a login possible, so a count of zero shows that the
    // arguments are checked first.
    CliRun run = bench.run(c.command, bench.login_options(kAccount));
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(bench.gw.count(), 0u);
  }
}

}  // namespace
}  // namespace mibu::testing
