/*
 * Runs the temp-order list and get commands through the command line harness against a local test
 * gateway, and checks the exit code, the printed text and the recorded HTTP request. Each case
 * registers a reply, runs the command, then inspects what the gateway received. The host lives as
 * long as one test, so a token set there serves all its cases, while every case has its own
 * gateway and request count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "support/cli_harness.hpp"
#include "support/test_gateway.hpp"

namespace mibu::testing {
namespace {

// Takes the first list by value, so appending to it leaves the caller's list untouched.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every invocation talks to a fresh loopback gateway with the token TOKEN-1 and no session file.
class TempOrderCommandTest : public ::testing::Test {
 protected:
  CliRun run(const TestGateway& gateway, const std::vector<std::string>& args) {
    // Set again on every run, because each case has a new gateway with its own address.
    host.env["MIBU_PARTNER_BASE_URL"] = gateway.base_url();
    return host.run(concat(args, {"--no-persist"}));
  }

  TestHost host;
};

// Filters that were not given are left out of the body, and given ones are passed on without range
// or content checks: page 0, a blank status and a free-form type all go through.
TEST_F(TempOrderCommandTest, ListPostsTheGivenFiltersInTheirOrderAsTyped) {
  struct Case {
    std::vector<std::string> options;
    std::string body;
  };
  // The body has its own member order, whatever the order on the command line: --page-size 50 is
  // typed first in the third case, yet pageSize comes last.
  const std::vector<Case> cases = {
      {{}, "{}"},
      {{"--include-items"}, R"({"includeItems":true})"},
      {{"--page-size", "50", "--page", "2", "--status", "CLOSED", "--type", "ONLINE_UNPAID"},
       R"({"tempOrderType":"ONLINE_UNPAID","status":"CLOSED","page":2,"pageSize":50})"},
      {{"--type", "PAID", "--page", "0", "--page-size", "1000"},
       R"({"tempOrderType":"PAID","page":0,"pageSize":1000})"},
      {{"--cursor", "c-2", "--include-items", "--end-date", "2024-02-01", "--begin-date",
        "2024-01-01", "--status", " ", "--type", "线下"},
       R"({"tempOrderType":"线下","status":" ","beginDate":"2024-01-01","endDate":"2024-02-01",)"
       R"("includeItems":true,"cursor":"c-2"})"},
  };
  host.env["MIBU_PARTNER_TOKEN"] = "TOKEN-1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    TestGateway gateway;
    gateway.on("POST", "/open/v1/temporary-orders/list")
        .ok(Json{{"records", Json::array()}, {"counts", {{"ONLINE_UNPAID", 0}}}});
    CliRun r = run(gateway, concat({"temp-order", "list"}, c.options));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The reply is printed indented, and counts comes before records although the reply is built
    // the other way round.
    EXPECT_EQ(r.out, "{\n  \"counts\": {\n    \"ONLINE_UNPAID\": 0\n  },\n  \"records\": []\n}\n");
    // Exactly one request must arrive; this also guards the read of the last one below.
    ASSERT_EQ(gateway.count(), 1u);
    RecordedRequest request = gateway.last();
    EXPECT_EQ(request.request_line(), "POST /open/v1/temporary-orders/list HTTP/1.1");
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "TOKEN-1");
  }
}

TEST_F(TempOrderCommandTest, GetAsksForTheOneGivenKey) {
  struct Case {
    std::vector<std::string> options;
    std::string target;
  };
  const std::string detail = "/open/v1/temporary-orders/detail?";
  // The key comes first in the query, even when --include-items is typed before it. A number is
  // trimmed and then percent-encoded: the space becomes %20, the slash %2F, and 临 its three UTF-8
  // bytes E4 B8 B4.
  const std::vector<Case> cases = {
      {{"--id", "12", "--include-items", "false"},
       detail + "temporaryOrderId=12&includeItems=false"},
      {{"--id", "18446744073709551615"}, detail + "temporaryOrderId=18446744073709551615"},
      {{"--number", "  lsd-20240101-1\n"}, detail + "temporaryOrderNumber=lsd-20240101-1"},
      {{"--include-items", "true", "--number", "lsd 1/2&x=临"},
       detail + "temporaryOrderNumber=lsd%201%2F2%26x%3D%E4%B8%B4&includeItems=true"},
      // A blank number does not count, so the id is the one key here.
      {{"--number", " ", "--id", "7"}, detail + "temporaryOrderId=7"},
  };
  host.env["MIBU_PARTNER_TOKEN"] = "TOKEN-1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    TestGateway gateway;
    gateway.on("GET", "/open/v1/temporary-orders/detail").ok(Json{{"tempOrderType", "X"}});
    CliRun r = run(gateway, concat({"temp-order", "get"}, c.options));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"tempOrderType\": \"X\"\n}\n");
    ASSERT_EQ(gateway.count(), 1u);
    RecordedRequest request = gateway.last();
    EXPECT_EQ(request.request_line(), "GET " + c.target + " HTTP/1.1");
    EXPECT_EQ(request.header("Authorization"), "TOKEN-1");
    // All parameters travel in the query string, so the GET has no body.
    EXPECT_EQ(request.body, "");
  }
}

TEST_F(TempOrderCommandTest, GetKeyMistakesAreReportedBeforeAnyTokenOrRequest) {
  struct Case {
    std::vector<std::string> options;
    std::string err;
  };
  const std::string missing = "错误 [missing_temporary_order_key]：请传入 --id 或 --number 之一\n";
  const std::string conflicting =
      "错误 [conflicting_temporary_order_keys]：--id 与 --number 只能二选一传入\n";
  const std::string zero = "错误 [invalid_temporary_order_id]：temporaryOrderId 必须为正整数\n";
  // The keys are counted before the id is checked, so id 0 with number X is a conflict and not a
  // bad id. A blank number is not counted, which leaves id 0 alone and gives the id error.
  const std::vector<Case> cases = {
      {{}, missing},
      {{"--include-items", "false"}, missing},
      {{"--number", " \t "}, missing},
      {{"--id", "5", "--number", "lsd-1"}, conflicting},
      {{"--id", "0", "--number", "X"}, conflicting},
      {{"--id", "0"}, zero},
      {{"--id", "0", "--number", ""}, zero},
  };
  // No token and no way to log in: a key mistake still comes first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    TestGateway gateway;
    // The fixture is new for each test, so the token set in the other tests is not present here.
    CliRun r = run(gateway, concat({"temp-order", "get"}, c.options));
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    // The exit code alone would not show that the command stopped before contacting the gateway.
    EXPECT_EQ(gateway.count(), 0u);
  }
}

}  // namespace
}  // namespace mibu::testing
