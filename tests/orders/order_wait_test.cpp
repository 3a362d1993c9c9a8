// order wait against the loopback gateway: what counts as "not yet", the waits between looks (a
// fake wait moves the clock instead of sleeping), the time limit and its exit code 6, and the
// errors that end the wait at once.
#include "orders/order_wait.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/time_format.hpp"
#include "support/cli_harness.hpp"
#include "support/test_gateway.hpp"

namespace mibu::testing {
namespace {

// Answers are registered for the bare path, but a recorded request's target includes the query,
// hence the two constants.
const std::string kDetail = "/open/v1/orders/detail";
const std::string kTarget = kDetail + "?upstreamOrderNo=UP-WAIT-0001";

// Builds the order as the gateway sends it, with one sub-order per status and ids counting up from
// 101. The default failure is JSON null, meaning the order has not failed; a text there makes the
// wait end with order_failed.
Json order_with(const std::vector<std::string>& statuses, const Json& failure = nullptr) {
  Json sub_orders = Json::array();
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    sub_orders.push_back({{"orderId", 101 + i}, {"fulfillmentStatus", statuses[i]}});
  }
  return {{"upstreamOrderNo", "UP-WAIT-0001"},
          {"topOrderNumber", "xszd-1"},
          {"failureMessage", failure},
          {"fulfillmentOrders", sub_orders}};
}

// The command driven directly, with a token and a wait that only records and moves the clock.
class OrderWaitTest : public ::testing::Test {
 protected:
  OrderWaitTest() : t(gw.base_url()) {
    t.ctx().set_current_session(session_with_token(std::string("TOKEN-1")));
  }

  // The callback stands in for sleeping. It must move the clock by the time asked for, since the
  // time limit and Retry-After dates are measured on that clock. Returning true lets the wait go
  // on; false would interrupt it.
  Status wait(const OrderWaitArgs& args) {
    Output output{out, err, false};
    return wait_for_order(args, t.ctx(), output, [this](std::int64_t ms) {
      waits.push_back(ms);
      t.host.clock.set_ms(t.host.clock.now_unix_ms() + ms);
      return true;
    });
  }

  static OrderWaitArgs by_number() {
    OrderWaitArgs args;
    args.upstream_order_no = "UP-WAIT-0001";
    return args;
  }

  std::vector<std::string> targets() const {
    std::vector<std::string> seen;
    for (const RecordedRequest& request : gw.requests()) {
      seen.push_back(request.target);
    }
    return seen;
  }

  // Must stay declared before t: members are built in declaration order, and t is built from
  // gw.base_url().
  TestGateway gw;
  GatewayTestContext t;
  std::ostringstream out, err;
  std::vector<std::int64_t> waits;
};

TEST_F(OrderWaitTest, AnOrderNotThereYetIsAskedForAgainUntilItAppearsAndPrintedAsOrderGetPrintsIt) {
  // Answers are served in the order they are queued, and the last one is repeated from then on.
  // The two order get runs further down depend on that, as they come after all four have been
  // used.
  gw.on("GET", kDetail)
      .fail(404, "NOT_FOUND", "订单不存在：upstreamOrderNo=UP-WAIT-0001")
      .fail(409, "ORDER_IN_PROGRESS", "相同 upstreamOrderNo 的订单正在处理中，请稍后查询")
      .ok()  // a success without the order
      .ok(order_with({"PENDING_SORTING"}));
  ASSERT_TRUE(wait(by_number()));
  EXPECT_EQ(targets(), std::vector<std::string>(4, kTarget));
  for (const RecordedRequest& request : gw.requests()) {
    // The token is sent bare, with no scheme word in front.
    EXPECT_EQ(request.header("Authorization"), "TOKEN-1");
  }
  // Four looks have three waits between them, each the default interval of 5 seconds. No wait
  // follows the look that finds the order.
  EXPECT_EQ(waits, (std::vector<std::int64_t>{5000, 5000, 5000}));
  EXPECT_EQ(err.str(), "");

  // order get of the same order prints the same bytes, in text and with --json.
  TestHost host;
  host.env = {{"MIBU_PARTNER_BASE_URL", gw.base_url()}, {"MIBU_PARTNER_TOKEN", "TOKEN-1"}};
  for (bool json : {false, true}) {
    std::vector<std::string> args = {"order", "get", "--upstream-order-no", "UP-WAIT-0001",
                                     "--no-persist"};
    if (json) {
      args.insert(args.begin(), "--json");
    }
    CliRun get = host.run(args);
    ASSERT_EQ(get.exit_code, 0) << get.err;
    EXPECT_EQ(out.str(), get.out);
  }
}

// Looks fall at 0, 2, 9, 11, 20 and 22 seconds. After each one the longer of the interval and
// Retry-After applies. The answer with SHIPPED and SORTING is still "not yet", because one
// sub-order lags behind.
TEST_F(OrderWaitTest, UntilStatusWaitsForEverySubOrderAndTheIntervalOrALongerRetryAfter) {
  // The fourth look comes 11 s after the start; its answer asks for 9 s more, as an HTTP date.
  const std::int64_t start_seconds = t.host.clock.now_unix_ms() / 1000;
  gw.on("GET", kDetail)
      .ok(order_with({"SORTING", "SORTING"}))
      .fail(429, "RATE_LIMITED", "请求过于频繁，请稍后再试")
      .header("Retry-After", "7")
      .fail(429, "RATE_LIMITED", "请求过于频繁，请稍后再试")
      .header("Retry-After", "1")
      .fail(429, "RATE_LIMITED", "请求过于频繁，请稍后再试")
      .header("Retry-After", format_http_date(start_seconds + 20).value())
      .ok(order_with({"SHIPPED", "SORTING"}))
      .ok(order_with({"SHIPPED", "SHIPPED"}));
  OrderWaitArgs args = by_number();
  args.until_status = "SHIPPED";
  // Chosen to lie between the two Retry-After values given in seconds: 7 overrides it, 1 does not.
  args.interval_seconds = 2;
  std::ostringstream verbose;
  t.ctx().verbose_log = &verbose;
  ASSERT_TRUE(wait(args));
  // --verbose tells each wait and why.
  EXPECT_NE(
      verbose.str().find(
          "* 等待：第 2 次查询未就绪（最后一次查询：请求过于频繁，请稍后再试（Retry-After: 7s））"
          "，7000 毫秒后再查\n"),
      std::string::npos)
      << verbose.str();
  EXPECT_EQ(gw.count(), 6u);
  // 2 s after a look, 7 s after a Retry-After of 7, the interval after one of 1, 9 s for the date.
  EXPECT_EQ(waits, (std::vector<std::int64_t>{2000, 7000, 2000, 9000, 2000}));
  // Compared as parsed JSON, so this check does not depend on the layout of the printed text.
  EXPECT_EQ(read_json(out.str()).value(), order_with({"SHIPPED", "SHIPPED"}));
}

// With the default interval of 5 seconds, the third wait would run from 10 to 15. It is cut to the
// 2 seconds left before the limit of 12, and one last look is made at the limit itself before
// giving up.
TEST_F(OrderWaitTest, TheTimeLimitEndsTheWaitWithWaitTimeoutAndNeverWaitsPastIt) {
  gw.on("GET", kDetail).ok(order_with({"PENDING_SORTING"}));
  OrderWaitArgs args = by_number();
  args.until_status = "DELIVERED";
  args.timeout_seconds = 12;
  Status waited = wait(args);
  ASSERT_FALSE(waited);
  const CliError& error = waited.error();
  EXPECT_EQ(error.kind(), ErrorKind::Timeout);
  EXPECT_EQ(error.code(), "wait_timeout");
  EXPECT_EQ(exit_code_of(error), 6);
  // The message names the last status seen, so the user learns how far the order got.
  EXPECT_NE(error.message().find("PENDING_SORTING"), std::string::npos) << error.message();
  // Looks at 0, 5, 10 and 12 seconds.
  EXPECT_EQ(waits, (std::vector<std::int64_t>{5000, 5000, 2000}));
  EXPECT_EQ(gw.count(), 4u);
  EXPECT_EQ(out.str(), "");
}

// The error code, not just the HTTP status, decides: 409 with ORDER_IN_PROGRESS is waited out in
// an earlier test, while 409 with IDEMPOTENCY_CONFLICT ends the wait. A 500 is not retried either.
TEST_F(OrderWaitTest, ARefusalOrAFailedOrderEndsTheWaitAtOnceWithItsOwnExitCode) {
  struct Case {
    // 200 marks the row in which the request succeeds but the order carries a failure message; its
    // code is empty because nothing is refused.
    int status;
    std::string code;
    std::string expected_code;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {401, "AUTH_FAILED", "AUTH_FAILED", 3},
      {403, "FORBIDDEN", "FORBIDDEN", 4},
      {400, "INVALID_ARGUMENT", "INVALID_ARGUMENT", 2},
      {409, "IDEMPOTENCY_CONFLICT", "IDEMPOTENCY_CONFLICT", 1},
      {500, "INTERNAL_ERROR", "INTERNAL_ERROR", 5},
      {200, "", "order_failed", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected_code);
    // A gateway and context for each row, so that the count of 1 below covers this row's request
    // alone and no queued answer carries over.
    TestGateway gateway;
    if (c.status == 200) {
      gateway.on("GET", kDetail).ok(order_with({"PENDING_SORTING"}, "月结额度冻结失败"));
    } else {
      gateway.on("GET", kDetail).fail(c.status, c.code, "拒绝");
    }
    GatewayTestContext context(gateway.base_url());
    context.ctx().set_current_session(session_with_token(std::string("TOKEN-1")));
    std::ostringstream o, e;
    Output output{o, e, false};
    int waited = 0;
    Status status = wait_for_order(by_number(), context.ctx(), output, [&](std::int64_t) {
      // Returns true so that a wait made by mistake would go on and show up in the counts, rather
      // than being reported as an interruption.
      ++waited;
      return true;
    });
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().code(), c.expected_code);
    EXPECT_EQ(exit_code_of(status.error()), c.exit_code);
    EXPECT_EQ(gateway.count(), 1u);
    EXPECT_EQ(waited, 0);
    EXPECT_EQ(o.str(), "");
  }
}

// The 404 alone would lead to another look. A callback that returns false stops the wait right
// there, with its own code and exit code 5 instead of the timeout's 6.
TEST_F(OrderWaitTest, AnInterruptedWaitEndsWithoutAnotherLook) {
  gw.on("GET", kDetail).fail(404, "NOT_FOUND", "订单不存在");
  std::ostringstream o, e;
  Output output{o, e, false};
  Status status = wait_for_order(by_number(), t.ctx(), output, [](std::int64_t) { return false; });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().code(), "wait_interrupted");
  EXPECT_EQ(exit_code_of(status.error()), 5);
  EXPECT_EQ(gw.count(), 1u);
}

// ---- the command line ----------------------------------------------------------------------

class OrderWaitCommandTest : public ::testing::Test {
 protected:
  // Points the command at the test gateway through the environment, and adds --no-persist to each
  // run. The arguments are taken by value because they are extended here.
  CliRun run(std::vector<std::string> args) {
    host.env = {{"MIBU_PARTNER_BASE_URL", gw.base_url()}, {"MIBU_PARTNER_TOKEN", "TOKEN-1"}};
    args.push_back("--no-persist");
    return host.run(args);
  }

  TestGateway gw;
  TestHost host;
};

// A limit of 0 still allows one look: the second run's request reaches the gateway before the
// command gives up. With --json the error is an object on the error stream, and the output stays
// empty in both modes.
TEST_F(OrderWaitCommandTest, ATimeoutIsExitCode6WithWaitTimeoutInTextAndJson) {
  gw.on("GET", kDetail).fail(404, "NOT_FOUND", "订单不存在：upstreamOrderNo=UP-WAIT-0001");
  CliRun text =
      run({"order", "wait", "--upstream-order-no", "UP-WAIT-0001", "--wait-timeout", "0"});
  EXPECT_EQ(text.exit_code, 6);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err.rfind("错误 [wait_timeout]：等待 0 秒后订单仍未就绪：", 0), 0u) << text.err;
  EXPECT_NE(text.err.find("\n建议："), std::string::npos) << text.err;

  CliRun json = run({"--json", "order", "wait", "--order-id", "990000001", "--wait-timeout", "0"});
  EXPECT_EQ(json.exit_code, 6);
  EXPECT_EQ(json.out, "");
  Json error = read_json(json.err).value();
  EXPECT_EQ(error["exit_code"], 6);
  EXPECT_EQ(error["error"], "wait_timeout");
  EXPECT_FALSE(error.contains("uncertain"));
  EXPECT_EQ(gw.last().target, kDetail + "?orderId=990000001");
}

// Covers bad option values as well as the rules for keys. A number made only of spaces counts as
// no key, two keys together conflict, and an id of 0 is invalid. Statuses are matched with their
// case, so "shipped" is refused.
TEST_F(OrderWaitCommandTest, BadValuesAndKeysAreRefusedBeforeAnythingIsSent) {
  struct Case {
    std::vector<std::string> args;
    std::string code;
  };
  const std::vector<Case> cases = {
      {{"--upstream-order-no", "A", "--interval", "0"}, "usage_error"},
      {{"--upstream-order-no", "A", "--interval", "x"}, "usage_error"},
      {{"--upstream-order-no", "A", "--wait-timeout", "-1"}, "usage_error"},
      {{"--upstream-order-no", "A", "--until-status", "shipped"}, "usage_error"},
      {{"--upstream-order-no", "A", "--include-items", "yes"}, "usage_error"},
      {{"--order-number", "xsd-1"}, "usage_error"},
      {{"--upstream-order-no", "  "}, "missing_order_key"},
      {{"--upstream-order-no", "A", "--top-order-number", "xszd-1"}, "conflicting_order_keys"},
      {{"--order-id", "0"}, "invalid_order_id"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--json", "order", "wait"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Labels a failure with the row's last argument; run adds --no-persist only to its own copy.
    SCOPED_TRACE(args.back());
    CliRun r = run(args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(read_json(r.err).value()["error"], c.code) << r.err;
  }
  // Checked once after the loop, since all rows share this gateway: a single request from any of
  // them would show.
  EXPECT_EQ(gw.count(), 0u);
}

}  // namespace
}  // namespace mibu::testing
