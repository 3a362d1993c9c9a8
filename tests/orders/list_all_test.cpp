// order list --all and temp-order list --all against a loopback gateway: every page followed by
// its cursor, one sorted compact JSON line per record, and a failure in the middle that keeps
// what was printed and names the cursor to resume from.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/catalog_test_support.hpp"

namespace mibu::testing {
namespace {

constexpr char kOrders[] = "/open/v1/orders/list";
constexpr char kTempOrders[] = "/open/v1/temporary-orders/list";

// A page as the gateway sends it: records with members out of order, and the paging members.
Json page(std::vector<int> ids, bool has_more, const char* next_cursor) {
  Json items = Json::array();
  for (int id : ids) {
    items.push_back(Json{{"topOrderId", id}, {"amount", "1.50"}, {"nested", {{"z", 1}, {"a", 2}}}});
  }
  // A null cursor pointer becomes JSON null instead of a string. Both arms are Json because the
  // conditional operator needs a common type.
  return Json{{"items", items},
              {"hasMore", has_more},
              {"nextCursor", next_cursor ? Json(next_cursor) : Json(nullptr)},
              {"total", 5}};
}

// The expected output for one record of page(): members sorted at both levels, no blanks and a
// closing newline. The text is exact, so the amount must also stay the string "1.50".
std::string line(int id) {
  return R"({"amount":"1.50","nested":{"a":2,"z":1},"topOrderId":)" + std::to_string(id) + "}\n";
}

// Bodies are returned as raw text in order of arrival, so comparisons also pin the member order
// and show that no extra page was requested.
std::vector<std::string> bodies(const CatalogBench& bench) {
  std::vector<std::string> seen;
  for (const RecordedRequest& request : bench.gw.requests()) {
    seen.push_back(request.body);
  }
  return seen;
}

TEST(ListAll, FollowsTheCursorAndAFailureInTheMiddleNamesWhereToResume) {
  CatalogBench bench;
  bench.cache_session("13800000000", "tok");
  // Answers are used up in order: the first request gets records 5 and 4, the one with c4 gets 3
  // and 2, and the one with c2 fails.
  bench.gw.on("POST", kOrders)
      .ok(page({5, 4}, true, "c4"))
      .ok(page({3, 2}, true, "c2"))
      .fail(500, "INTERNAL_ERROR", "数据库繁忙")
      .header("X-Request-Id", "rid-3");
  CliRun run = bench.run(
      {"order", "list", "--all", "--page-size", "2", "--fulfillment-status", "SHIPPED", "--json"});
  EXPECT_EQ(run.exit_code, 5) << run.err;
  // What arrived before the failure stays printed, one record per line.
  EXPECT_EQ(run.out, line(5) + line(4) + line(3) + line(2));
  // The resume cursor is c2, the one sent with the failed request, not c4 from the page before.
  // Records 5 to 2 are already printed, so resuming at c2 neither repeats nor skips any.
  EXPECT_EQ(run.err,
            "{\n"
            "  \"ok\": false,\n"
            "  \"exit_code\": 5,\n"
            "  \"error\": \"INTERNAL_ERROR\",\n"
            "  \"message\": \"数据库繁忙\",\n"
            "  \"status\": 500,\n"
            "  \"resumeCursor\": \"c2\",\n"
            "  \"traceId\": \"rid-3\"\n"
            "}\n");
  // The filter and page size are repeated with every request, and the first one leaves the cursor
  // out altogether.
  EXPECT_EQ(bodies(bench), (std::vector<std::string>{
                               R"({"fulfillmentStatus":"SHIPPED","pageSize":2})",
                               R"({"fulfillmentStatus":"SHIPPED","cursor":"c4","pageSize":2})",
                               R"({"fulfillmentStatus":"SHIPPED","cursor":"c2","pageSize":2})"}));

  // The same command with that cursor finishes the listing.
  CatalogBench again;
  again.cache_session("13800000000", "tok");
  again.gw.on("POST", kOrders).ok(page({1}, false, nullptr));
  CliRun resumed = again.run({"order", "list", "--all", "--page-size", "2", "--fulfillment-status",
                              "SHIPPED", "--cursor", "c2"});
  EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
  EXPECT_EQ(resumed.out, line(1));
  EXPECT_EQ(resumed.err, "");
  EXPECT_EQ(
      bodies(again),
      (std::vector<std::string>{R"({"fulfillmentStatus":"SHIPPED","cursor":"c2","pageSize":2})"}));
}

TEST(ListAll, TextErrorsSayHowToResumeAndTheFirstPageNeedsNoCursor) {
  CatalogBench bench;
  bench.cache_session("13800000000", "tok");
  // The second request is read but gets no answer, so the failure is one of transport, with no
  // gateway error code. The page already printed still counts, and c9 is still offered.
  bench.gw.on("POST", kTempOrders).ok(page({9}, true, "c9")).close_after_request();
  CliRun run = bench.run({"temp-order", "list", "--all", "--status", "ALL"});
  EXPECT_EQ(run.exit_code, 5);
  EXPECT_EQ(run.out, line(9));
  EXPECT_NE(run.err.find("错误 [request_failed]"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("续传：已输出的记录有效，在原命令后加 --cursor c9 从失败的这一页继续\n"),
            std::string::npos)
      << run.err;

  CatalogBench first;
  first.cache_session("13800000000", "tok");
  // Here the very first page fails and the command was given no cursor, so there is nothing to
  // resume from and the document must omit the member.
  first.gw.on("POST", kTempOrders).fail(400, "INVALID_ARGUMENT", "pageSize 必须为 1-100");
  CliRun refused = first.run({"temp-order", "list", "--all", "--page-size", "0", "--json"});
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err.find("resumeCursor"), std::string::npos) << refused.err;
}

TEST(ListAll, AnswersThatCannotBePagedThroughAreErrors) {
  struct Case {
    const char* name;
    std::string data;
    // Whether the error document offers c1, the cursor the command started with. It does when the
    // page itself cannot be read, but not when the page is readable and its next cursor is missing
    // or equals the one just sent, which would fetch the same page forever.
    bool resumable;
  };
  const Case cases[] = {
      {"data not an object", "[]", true},
      {"no items", R"({"hasMore":false})", true},
      {"items not an array", R"({"items":{},"hasMore":false})", true},
      {"hasMore not a boolean", R"({"items":[],"hasMore":"yes"})", true},
      {"more without a cursor", R"({"items":[],"hasMore":true,"nextCursor":null})", false},
      {"the same cursor again", R"({"items":[],"hasMore":true,"nextCursor":"c1"})", false},
  };
  for (const Case& c : cases) {
    CatalogBench bench;
    bench.cache_session("13800000000", "tok");
    // The data is spliced in as text inside a successful envelope, so the error can only come from
    // the checks on the page's shape.
    bench.gw.on("POST", kOrders).reply(200, R"({"success":true,"data":)" + c.data + "}");
    CliRun run = bench.run({"order", "list", "--all", "--cursor", "c1", "--json"});
    EXPECT_EQ(run.exit_code, 5) << c.name << "\n" << run.err;
    EXPECT_NE(run.err.find("\"error\": \"invalid_response\""), std::string::npos) << c.name;
    // Comparing the search result with the flag checks both directions: the cursor must be present
    // in the first four cases and absent in the last two.
    EXPECT_EQ(run.err.find("\"resumeCursor\": \"c1\"") != std::string::npos, c.resumable)
        << c.name << "\n"
        << run.err;
  }
}

TEST(ListAll, EndsWithoutHasMoreAndShowsProgressOnlyOnATerminal) {
  for (bool terminal : {false, true}) {
    CatalogBench bench;
    bench.host.stderr_is_terminal = terminal;
    bench.cache_session("13800000000", "tok");
    // A gateway that says nothing of hasMore: a cursor means more, none means the end.
    bench.gw.on("POST", kTempOrders)
        .ok(Json{{"items", Json::array({Json{{"b", 1}, {"a", 2}}})}, {"nextCursor", "n1"}})
        .ok(Json{{"items", Json::array()}, {"nextCursor", nullptr}});
    // The first page holds one record and the cursor n1; the second is empty with a null cursor,
    // which ends the listing.
    CliRun run = bench.run({"temp-order", "list", "--all"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "{\"a\":2,\"b\":1}\n");
    // Each update starts with a carriage return to overwrite the previous one, and a newline
    // follows only the last. The record count is cumulative, so it stays at 1 after the empty
    // second page.
    EXPECT_EQ(run.err, terminal ? "\r已取 1 页，1 条记录\r已取 2 页，1 条记录\n" : "");
  }
}

TEST(ListAll, APageNumberContradictsAllAndIsAUsageError) {
  for (const char* group : {"order", "temp-order"}) {
    CatalogBench bench;
    // Neither a session nor an answer is prepared: the conflict must be found from the options
    // alone, before the gateway is contacted.
    CliRun run = bench.run({group, "list", "--all", "--page", "2"});
    EXPECT_EQ(run.exit_code, 2) << group;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("错误 [usage_error]：选项 --all 与 --page 不能同时使用"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(bench.gw.count(), 0u);
  }
}

}  // namespace
}  // namespace mibu::testing
