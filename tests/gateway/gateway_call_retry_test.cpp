// The retry loop of call_gateway, through the whole program against the loopback gateway: what
// is retried and what is not, that a write is repeated byte for byte under its key, the waits
// (backoff, Retry-After as seconds and as an HTTP date, --retry-max-time), and the error
// document after retries. The recording sleeper moves the test's clock instead of sleeping.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/time_format.hpp"
#include "gateway/gateway_call.hpp"
#include "support/cli_harness.hpp"
#include "support/test_gateway.hpp"

namespace mibu::testing {
namespace {

const std::vector<std::string> kRead = {"goods", "categories"};
constexpr char kReadPath[] = "/open/v1/catalog/categories";
const std::vector<std::string> kOrder = {
    "order", "create", "--item", "12345:10", "--upstream-order-no", "UP-RETRY-1"};
const std::vector<std::string> kCartAdd = {
    "cart", "add", "--gid", "1", "--option-id", "o", "--count", "1", "--request-id", "rid-r1"};
const std::vector<std::string> kAddress = {
    "address",     "create", "--receiving-area", "a;b;c;d", "--detail-address", "d",
    "--consignee", "c",      "--phone",          "p"};

std::vector<std::string> with(std::vector<std::string> options,
                              const std::vector<std::string>& command) {
  options.insert(options.end(), command.begin(), command.end());
  return options;
}

class RetryTest : public ::testing::Test {
 protected:
  RetryTest() {
    host.env["MIBU_PARTNER_TOKEN"] = "TOKEN-1";
    host.env["MIBU_PARTNER_BASE_URL"] = gateway.base_url();
  }
  CliRun run(const std::vector<std::string>& args) {
    return host.run(with({"--no-persist"}, args));
  }

  TestGateway gateway;
  TestHost host;
};

// A read that fails in passing succeeds with enough retries, and fails as it always did without.
TEST_F(RetryTest, TransientFailuresOfAReadAreRetried) {
  struct Case {
    std::string name;
    std::function<void(TestGateway::Script&)> fail;  // one failed answer
    std::size_t times;                               // before the answer that succeeds
    int exit_without_retry;
  };
  const std::vector<Case> cases = {
      {"500, 500", [](auto& s) { s.fail(500, "INTERNAL_ERROR", "boom"); }, 2, 5},
      {"a 502 that is not an envelope", [](auto& s) { s.reply(502, "<html>bad gateway</html>"); },
       1, 5},
      {"connection closed without an answer", [](auto& s) { s.close_after_request(); }, 2, 5},
      {"a body cut short", [](auto& s) { s.raw("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{"); },
       1, 5},
      {"HTTP 200 with SERVICE_UNAVAILABLE",
       [](auto& s) { s.fail(200, "SERVICE_UNAVAILABLE", "busy"); }, 1, 5},
      {"429 without Retry-After", [](auto& s) { s.fail(429, "RATE_LIMITED", "slow down"); }, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      TestGateway gw;
      host.env["MIBU_PARTNER_BASE_URL"] = gw.base_url();
      auto& script = gw.on("GET", kReadPath);
      for (std::size_t i = 0; i < c.times; ++i) {
        c.fail(script);
      }
      script.ok(Json::array({1}));
      host.sleeper.waits.clear();
      CliRun retried = run(with({"--retry", "2"}, kRead));
      EXPECT_EQ(retried.exit_code, 0) << retried.err;
      EXPECT_EQ(retried.out, "[\n  1\n]\n");
      EXPECT_EQ(gw.count(), c.times + 1);
      ASSERT_EQ(host.sleeper.waits.size(), c.times);
      for (std::size_t i = 0; i < c.times; ++i) {
        // Full jitter below a bound that doubles from one second.
        EXPECT_GE(host.sleeper.waits[i], 0);
        EXPECT_LE(host.sleeper.waits[i], 1000 << i);
      }
    }
    TestGateway gw;
    host.env["MIBU_PARTNER_BASE_URL"] = gw.base_url();
    c.fail(gw.on("GET", kReadPath));
    host.sleeper.waits.clear();
    CliRun once = run(kRead);
    EXPECT_EQ(once.exit_code, c.exit_without_retry) << once.err;
    EXPECT_EQ(gw.count(), 1u);
    EXPECT_TRUE(host.sleeper.waits.empty());
    EXPECT_EQ(once.err.find("重试"), std::string::npos) << once.err;
  }
}

// A refusal is final: sent once, whatever --retry says.
TEST_F(RetryTest, RefusalsAreNotRetried) {
  struct Case {
    int status;
    std::string code;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {400, "INVALID_ARGUMENT", 2}, {200, "GOODS_NOT_FOUND", 1}, {404, "NOT_FOUND", 1},
      {401, "AUTH_FAILED", 3},      {403, "FORBIDDEN", 4},       {409, "IDEMPOTENCY_CONFLICT", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    TestGateway gw;
    host.env["MIBU_PARTNER_BASE_URL"] = gw.base_url();
    gw.on("GET", kReadPath).fail(c.status, c.code, "refused");
    host.sleeper.waits.clear();
    CliRun refused = run(with({"--json", "--retry", "5"}, kRead));
    EXPECT_EQ(refused.exit_code, c.exit_code) << refused.err;
    EXPECT_EQ(gw.count(), 1u);
    EXPECT_TRUE(host.sleeper.waits.empty());
    EXPECT_EQ(read_json(refused.err).value().value("attempts", 0), 1) << refused.err;
  }
}

// Writes: repeated only with the key they carry, byte for byte; an address (no key) never.
TEST_F(RetryTest, AWriteIsRetriedOnlyUnderItsKeyWithTheSameBytes) {
  struct Case {
    std::string name;
    std::vector<std::string> command;
    std::string method, path;
    std::function<void(TestGateway::Script&)> fail;
    Json data;
  };
  const Json order = {{"tradeOrderKey", "TO-1"}, {"upstreamOrderNo", "UP-RETRY-1"}};
  const std::vector<Case> cases = {
      {"order create, connection dropped", kOrder, "POST", "/open/v1/orders",
       [](auto& s) { s.close_after_request(); }, order},
      {"order create, ORDER_IN_PROGRESS", kOrder, "POST", "/open/v1/orders",
       [](auto& s) { s.fail(409, "ORDER_IN_PROGRESS", "processing"); }, order},
      {"order create, 503", kOrder, "POST", "/open/v1/orders",
       [](auto& s) { s.fail(503, "SERVICE_UNAVAILABLE", "busy"); }, order},
      {"cart add, 500", kCartAdd, "POST", "/open/v1/cart/add",
       [](auto& s) { s.fail(500, "INTERNAL_ERROR", "boom"); }, Json::object()},
      {"cart add, answer cut short", kCartAdd, "POST", "/open/v1/cart/add",
       [](auto& s) { s.raw("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{"); }, Json::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestGateway gw;
    host.env["MIBU_PARTNER_BASE_URL"] = gw.base_url();
    auto& script = gw.on(c.method, c.path);
    c.fail(script);
    script.ok(c.data);
    CliRun retried = run(with({"--retry", "1"}, c.command));
    EXPECT_EQ(retried.exit_code, 0) << retried.err;
    std::vector<RecordedRequest> sent = gw.requests();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].body, sent[0].body);
    EXPECT_EQ(sent[1].head, sent[0].head);
  }

  TestGateway gw;
  host.env["MIBU_PARTNER_BASE_URL"] = gw.base_url();
  gw.on("POST", "/open/v1/addresses").close_after_request();
  host.sleeper.waits.clear();
  CliRun address = run(with({"--json", "--retry", "3"}, kAddress));
  EXPECT_EQ(address.exit_code, 5) << address.err;
  EXPECT_EQ(gw.count(), 1u);
  EXPECT_TRUE(host.sleeper.waits.empty());
  Json error = read_json(address.err).value();
  EXPECT_EQ(error["uncertain"], true);
  EXPECT_EQ(error["attempts"], 1);
}

// A write still uncertain after its last attempt ends as it always did, with its key and hint.
TEST_F(RetryTest, AWriteUncertainAfterEveryAttemptKeepsItsKeyAndHint) {
  gateway.on("POST", "/open/v1/orders").close_after_request();
  CliRun text = run(with({"--retry", "2"}, kOrder));
  EXPECT_EQ(text.exit_code, 5);
  EXPECT_EQ(gateway.count(), 3u);
  EXPECT_NE(text.err.find(
                "幂等单号 upstreamOrderNo：UP-RETRY-1\n建议：写操作结果不确定，切勿生成新单号！"),
            std::string::npos)
      << text.err;
  EXPECT_NE(text.err.find("\n重试：共尝试 3 次\n"), std::string::npos) << text.err;

  CliRun json = run(with({"--json", "--retry", "1"}, kOrder));
  Json error = read_json(json.err).value();
  EXPECT_EQ(error["uncertain"], true);
  EXPECT_EQ(error["upstreamOrderNo"], "UP-RETRY-1");
  EXPECT_EQ(error["attempts"], 2);
  EXPECT_FALSE(error.contains("retryAfter"));
}

// Retry-After, in seconds or as an HTTP date (read against the clock), is waited exactly when it
// is longer than the backoff.
TEST_F(RetryTest, RetryAfterIsHonouredAsSecondsAndAsAnHttpDate) {
  // Five seconds after the clock's time at the first case (each wait moves the clock on).
  const std::string in_five = format_http_date(host.clock.now_unix_seconds() + 5).value();
  struct Case {
    std::string retry_after;
    std::int64_t wait_ms;
  };
  for (const Case& c : std::vector<Case>{{in_five, 5000}, {"3", 3000}, {"0", -1}}) {
    SCOPED_TRACE(c.retry_after);
    TestGateway gw;
    host.env["MIBU_PARTNER_BASE_URL"] = gw.base_url();
    gw.on("GET", kReadPath)
        .fail(429, "RATE_LIMITED", "slow down")
        .header("Retry-After", c.retry_after)
        .ok(Json::array());
    host.sleeper.waits.clear();
    CliRun run_ = run(with({"--retry", "1"}, kRead));
    EXPECT_EQ(run_.exit_code, 0) << run_.err;
    ASSERT_EQ(host.sleeper.waits.size(), 1u);
    if (c.wait_ms >= 0) {
      EXPECT_EQ(host.sleeper.waits[0], c.wait_ms);
    } else {
      EXPECT_LE(host.sleeper.waits[0], 1000);  // "0": the backoff alone
    }
  }
}

// --retry-max-time: a wait that would end past it is not begun; the last error is returned.
TEST_F(RetryTest, RetryMaxTimeStopsBeforeAWaitThatWouldPassIt) {
  gateway.on("GET", kReadPath).fail(429, "RATE_LIMITED", "slow down").header("Retry-After", "5");
  CliRun limited = run(with({"--json", "--retry", "10", "--retry-max-time", "12"}, kRead));
  EXPECT_EQ(limited.exit_code, 1);
  // 0 s: first attempt; waits 5 s, 5 s; the third wait would end at 15 s > 12 s.
  EXPECT_EQ(gateway.count(), 3u);
  EXPECT_EQ(host.sleeper.waits, (std::vector<std::int64_t>{5000, 5000}));
  Json error = read_json(limited.err).value();
  EXPECT_EQ(error["error"], "RATE_LIMITED");
  EXPECT_EQ(error["attempts"], 3);
  EXPECT_EQ(error["retryAfter"], 5);
}

// Without --retry every error document is what it was: no attempts, no retryAfter, no extra line.
TEST_F(RetryTest, TheErrorCarriesAttemptsAndRetryAfterOnlyWithRetry) {
  gateway.on("GET", kReadPath).fail(429, "RATE_LIMITED", "slow down").header("Retry-After", "1");
  const std::string expected_without =
      "{\n  \"ok\": false,\n  \"exit_code\": 1,\n  \"error\": \"RATE_LIMITED\",\n"
      "  \"message\": \"slow down（Retry-After: 1s）\"\n}\n";
  CliRun plain = run(with({"--json"}, kRead));
  EXPECT_EQ(plain.err, expected_without);
  CliRun zero = run(with({"--json", "--retry", "0"}, kRead));
  EXPECT_EQ(zero.err, expected_without);
  CliRun text = run(kRead);
  EXPECT_EQ(text.err, "错误 [RATE_LIMITED]：slow down（Retry-After: 1s）\n");

  CliRun retried = run(with({"--json", "--retry", "2"}, kRead));
  EXPECT_EQ(retried.err,
            "{\n  \"ok\": false,\n  \"exit_code\": 1,\n  \"error\": \"RATE_LIMITED\",\n"
            "  \"message\": \"slow down（Retry-After: 1s）\",\n  \"attempts\": 3,\n"
            "  \"retryAfter\": 1\n}\n");
  CliRun retried_text = run(with({"--retry", "1"}, kRead));
  EXPECT_EQ(retried_text.err,
            "错误 [RATE_LIMITED]：slow down（Retry-After: 1s）\n"
            "重试：共尝试 2 次，网关要求 1 秒后再试\n");
  EXPECT_EQ(gateway.count(), 3u + 3u + 2u);
}

// The attempt count and each wait are told under --verbose.
TEST_F(RetryTest, VerboseTellsEachAttemptAndWait) {
  gateway.on("GET", kReadPath)
      .fail(503, "SERVICE_UNAVAILABLE", "busy")
      .header("Retry-After", "2")
      .ok(Json::array());
  CliRun verbose = run(with({"--verbose", "--retry", "3"}, kRead));
  EXPECT_EQ(verbose.exit_code, 0) << verbose.err;
  EXPECT_NE(verbose.err.find(
                "* 重试：第 1 次请求失败（INTERNAL_ERROR），2.000 秒后第 2 次请求（最多 4 次）\n"),
            std::string::npos)
      << verbose.err;
}

// Options and their variables: bad values are usage errors, as for --timeout.
TEST_F(RetryTest, RetryOptionsComeFromTheCommandLineOrTheEnvironment) {
  gateway.on("GET", kReadPath).fail(500, "INTERNAL_ERROR", "boom").ok(Json::array());
  host.env["MIBU_PARTNER_RETRY"] = "1";
  EXPECT_EQ(run(kRead).exit_code, 0);
  EXPECT_EQ(gateway.count(), 2u);

  host.env["MIBU_PARTNER_RETRY"] = "many";
  CliRun bad_env = run(kRead);
  EXPECT_EQ(bad_env.exit_code, 2);
  EXPECT_NE(bad_env.err.find("环境变量 MIBU_PARTNER_RETRY 的取值 'many' 无效"), std::string::npos)
      << bad_env.err;
  host.env.erase("MIBU_PARTNER_RETRY");
  host.env["MIBU_PARTNER_RETRY_MAX_TIME"] = "-1";
  EXPECT_EQ(run(kRead).exit_code, 2);
  host.env.erase("MIBU_PARTNER_RETRY_MAX_TIME");
  CliRun bad = run(with({"--retry", "x"}, kRead));
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("选项 --retry 的取值 'x' 无效"), std::string::npos) << bad.err;
  EXPECT_EQ(gateway.count(), 2u);
}

// order list --all: a failed page is asked for again before the listing gives up with its cursor.
TEST_F(RetryTest, AListingOfEveryPageRetriesAFailedPage) {
  auto page = [](int id, std::optional<std::string> next) {
    Json data = {{"items", Json::array({Json{{"id", id}}})}, {"hasMore", next.has_value()}};
    data["nextCursor"] = next ? Json(*next) : Json(nullptr);
    return data;
  };
  gateway.on("POST", "/open/v1/orders/list")
      .ok(page(1, "C2"))
      .fail(502, "INTERNAL_ERROR", "boom")
      .ok(page(2, std::nullopt));
  CliRun all = run({"--retry", "1", "order", "list", "--all"});
  EXPECT_EQ(all.exit_code, 0) << all.err;
  EXPECT_EQ(all.out, "{\"id\":1}\n{\"id\":2}\n");
  std::vector<RecordedRequest> sent = gateway.requests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].body, sent[1].body);

  TestGateway gw;
  host.env["MIBU_PARTNER_BASE_URL"] = gw.base_url();
  gw.on("POST", "/open/v1/orders/list").ok(page(1, "C2")).fail(502, "INTERNAL_ERROR", "boom");
  CliRun stopped = run({"--json", "--retry", "2", "order", "list", "--all"});
  EXPECT_EQ(stopped.exit_code, 5);
  Json error = read_json(stopped.err).value();
  EXPECT_EQ(error["resumeCursor"], "C2");
  EXPECT_EQ(error["attempts"], 3);
  EXPECT_EQ(gw.count(), 4u);
}

// A 429 that one context gets holds back the others that share its gate.
TEST(RetryGate, A429SlowsEveryContextThatSharesTheGate) {
  TestGateway gateway;
  gateway.on("GET", kReadPath)
      .fail(429, "RATE_LIMITED", "slow down")
      .header("Retry-After", "4")
      .ok(Json::array());
  GatewayTestContext first(gateway.base_url());
  GatewayTestContext second(gateway.base_url());
  auto gate = std::make_shared<RetryGate>();
  first.ctx().retry = {1, std::nullopt, gate};
  second.ctx().retry = {1, std::nullopt, gate};
  GatewayRequest request{HttpMethod::Get, kReadPath, std::nullopt, false};
  ASSERT_TRUE(call_gateway(first.ctx(), request, std::nullopt));
  EXPECT_EQ(first.host.sleeper.waits, (std::vector<std::int64_t>{4000}));
  ASSERT_TRUE(call_gateway(second.ctx(), request, std::nullopt));
  EXPECT_EQ(second.host.sleeper.waits, (std::vector<std::int64_t>{4000}));
  EXPECT_EQ(gateway.count(), 3u);
}

}  // namespace
}  // namespace mibu::testing
