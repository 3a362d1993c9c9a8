// What a partner sees when an idempotency key is reused for other content: the client against
// the sandbox refuses it as a business error (exit 1), names the key, and nothing changes.

// The sandbox is built on POSIX systems only.
#ifdef MIBU_SANDBOX_BINARY_PATH

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/e2e_support.hpp"

namespace mibu::e2e {
namespace {

// Both tests take the same path: log in on a new bench, make one write under a fixed key, send
// different content under that key, then read the state back. The first write has to succeed,
// since later checks compare against its output, so its exit code is an ASSERT that ends the test.
const std::string kPasswordLine = std::string(kPassword) + "\n";

TEST(SandboxIdempotency, AnUpstreamOrderNoReusedForAnotherOrderIsAConflictTheClientReports) {
  E2eBench bench;
  ASSERT_EQ(bench.run({"auth", "login", "--password-stdin"}, kPasswordLine).exit_code, 0);
  const std::string number = "ERP-REUSED-0001";
  CliRun first =
      bench.run({"--json", "order", "create", "--item", "200201:2", "--upstream-order-no", number});
  ASSERT_EQ(first.exit_code, 0) << describe(first);

  CliRun reused =
      bench.run({"--json", "order", "create", "--item", "200201:5", "--upstream-order-no", number});
  EXPECT_EQ(reused.exit_code, 1) << describe(reused);
  // Nothing may reach stdout on a refusal, or a script reading it could take the output for an
  // order.
  EXPECT_EQ(reused.out, "");
  Json error = json_of(reused.err);
  EXPECT_EQ(error.value("error", ""), "IDEMPOTENCY_CONFLICT") << reused.err;
  EXPECT_EQ(error.value("upstreamOrderNo", ""), number) << reused.err;
  // An uncertain error tells the caller to repeat with the same key; repeating this one would only
  // meet the same conflict.
  EXPECT_FALSE(error.contains("uncertain")) << reused.err;
  // The message must name the order that already holds the key. The "?" default matters: an empty
  // string is found in every message, so a missing topOrderNumber would pass unnoticed.
  EXPECT_NE(error.value("message", "").find(json_of(first.out).value("topOrderNumber", "?")),
            std::string::npos)
      << reused.err;

  // The text form is checked apart from the JSON one; rfind from position 0 matches only at the
  // very start of stderr.
  CliRun text = bench.run({"order", "create", "--item", "200201:5", "--upstream-order-no", number});
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_EQ(text.err.rfind("错误 [IDEMPOTENCY_CONFLICT]：", 0), 0u) << text.err;
  EXPECT_NE(text.err.find("幂等单号 upstreamOrderNo：" + number), std::string::npos) << text.err;

  // The first order is untouched and still the answer to a true retry.
  CliRun get = bench.run({"order", "get", "--upstream-order-no", number});
  ASSERT_EQ(get.exit_code, 0) << describe(get);
  // Quantities are strings here. "5" would mean that a refused create had overwritten the order.
  EXPECT_EQ(json_of(get.out)["fulfillmentOrders"][0]["items"][0].value("quantity", ""), "2");
  CliRun retry =
      bench.run({"--json", "order", "create", "--item", "200201:2", "--upstream-order-no", number});
  ASSERT_EQ(retry.exit_code, 0) << describe(retry);
  // The same topOrderId shows that the retry was answered with the first order, not a second one.
  EXPECT_EQ(json_of(retry.out)["topOrderId"], json_of(first.out)["topOrderId"]);
}

TEST(SandboxIdempotency, ACartRequestIdReusedForAnotherChangeIsAConflictTheClientReports) {
  E2eBench bench;
  ASSERT_EQ(bench.run({"auth", "login", "--password-stdin"}, kPasswordLine).exit_code, 0);
  const std::string id = "erp-cart-reused-1";
  CliRun added = bench.run({"--json", "cart", "add", "--gid", "200201", "--option-id", "200201-1",
                            "--count", "2", "--request-id", id});
  ASSERT_EQ(added.exit_code, 0) << describe(added);
  // The update below addresses the cart line by this id, which comes from the receipt of the add.
  const std::string item_id = json_of(added.out)["changedItems"][0].value("itemId", "");

  // The id was spent on an add and is now sent with an update, so the conflict must hold across
  // different cart commands.
  CliRun reused = bench.run({"--json", "cart", "update", "--item-id", item_id, "--option-id",
                             "200201-1", "--count", "9", "--request-id", id});
  EXPECT_EQ(reused.exit_code, 1) << describe(reused);
  Json error = json_of(reused.err);
  EXPECT_EQ(error.value("error", ""), "IDEMPOTENCY_CONFLICT") << reused.err;
  EXPECT_EQ(error.value("requestId", ""), id) << reused.err;
  EXPECT_FALSE(error.contains("uncertain")) << reused.err;

  CliRun list = bench.run({"cart", "list"});
  // 2 is the count from the add; an applied update would give 9, and a missing field gives 0.
  EXPECT_EQ(json_of(list.out).value("totalCount", 0), 2) << describe(list);
}

}  // namespace
}  // namespace mibu::e2e

#endif  // MIBU_SANDBOX_BINARY_PATH
