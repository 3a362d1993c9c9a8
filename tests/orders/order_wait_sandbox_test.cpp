// order wait against the sandbox: an order that appears while the command waits, and a status the
// sandbox advances over time (--status-advance-ms), reached by waits that move both clocks.

// The sandbox is built on POSIX systems only.
#ifdef MIBU_SANDBOX_BINARY_PATH

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "orders/order_commands.hpp"
#include "orders/order_wait.hpp"
#include "support/sandbox_test_support.hpp"
#include "support/test_gateway.hpp"

namespace mibu::sandbox::testing {
namespace {

const std::string kNumber = "ERP-WAIT-000001";
// Two sub-orders: one from the Shenzhen warehouse, one from Hangzhou.
const std::string kOrderBody = R"({"items":[{"gId":200201,"quantity":"3"},)"
                               R"({"gId":300101,"quantity":"2.5"}],"upstreamOrderNo":")" +
                               kNumber + R"("})";

class SandboxOrderWait : public ::testing::Test {
 protected:
  explicit SandboxOrderWait(SandboxSettings settings = default_settings())
      : harness(std::move(settings)), token(harness.login()), client(harness.sandbox->base_url()) {
    client.ctx().set_current_session(mibu::testing::session_with_token(token));
    client.host.clock.set_ms(harness.clock.now_unix_ms());
  }

  // Waits by moving the client's clock and the sandbox's alike; `during` runs at each wait.
  Status wait(const OrderWaitArgs& args, const std::function<void(int)>& during = nullptr) {
    Output output{out, err, false};
    return wait_for_order(args, client.ctx(), output, [&](std::int64_t ms) {
      waits.push_back(ms);
      client.host.clock.set_ms(client.host.clock.now_unix_ms() + ms);
      harness.clock.advance_ms(ms);
      if (during) {
        during(static_cast<int>(waits.size()));
      }
      return true;
    });
  }

  std::string order_get() {
    std::ostringstream o, e;
    Output output{o, e, false};
    OrderGetArgs args;
    args.upstream_order_no = kNumber;
    EXPECT_TRUE(run_order_get(args, client.ctx(), output)) << e.str();
    return o.str();
  }

  static OrderWaitArgs by_number() {
    OrderWaitArgs args;
    args.upstream_order_no = kNumber;
    return args;
  }

  SandboxHarness harness;
  std::string token;
  mibu::testing::GatewayTestContext client;
  std::ostringstream out, err;
  std::vector<std::int64_t> waits;
};

TEST_F(SandboxOrderWait, AnOrderPlacedAfterTwoLooksIsPrintedAsOrderGetPrintsIt) {
  Status waited = wait(by_number(), [&](int wait_number) {
    if (wait_number == 2) {
      EXPECT_EQ(harness.post("/open/v1/orders", kOrderBody, token).status, 200);
    }
  });
  ASSERT_TRUE(waited) << waited.error();
  EXPECT_EQ(waits, (std::vector<std::int64_t>{5000, 5000}));
  EXPECT_EQ(out.str(), order_get());
}

class SandboxAdvancingOrderWait : public SandboxOrderWait {
 protected:
  SandboxAdvancingOrderWait() : SandboxOrderWait(advancing_settings()) {}
};

TEST_F(SandboxAdvancingOrderWait, UntilStatusIsReachedOnceTheSandboxHasAdvancedEverySubOrder) {
  ASSERT_EQ(harness.post("/open/v1/orders", kOrderBody, token).status, 200);
  OrderWaitArgs args = by_number();
  args.until_status = "SHIPPED";
  args.interval_seconds = 1;
  Status waited = wait(args);
  ASSERT_TRUE(waited) << waited.error();
  // PENDING_SORTING, SORTING, READY_TO_SHIP, then SHIPPED three steps after creation.
  EXPECT_EQ(waits, (std::vector<std::int64_t>{1000, 1000, 1000}));
  Json order = read_json(out.str()).value();
  ASSERT_EQ(order["fulfillmentOrders"].size(), 2u);
  for (const Json& sub_order : order["fulfillmentOrders"]) {
    EXPECT_EQ(sub_order["fulfillmentStatus"], "SHIPPED");
  }
  EXPECT_EQ(out.str(), order_get());
}

TEST_F(SandboxAdvancingOrderWait, AStatusNotReachedInTimeIsWaitTimeout) {
  ASSERT_EQ(harness.post("/open/v1/orders", kOrderBody, token).status, 200);
  OrderWaitArgs args = by_number();
  args.until_status = "PICKED_UP";  // off the sandbox's way: never reached
  args.timeout_seconds = 20;
  Status waited = wait(args);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().code(), "wait_timeout");
  EXPECT_EQ(exit_code_of(waited.error()), 6);
  EXPECT_NE(waited.error().message().find("DELIVERED"), std::string::npos)
      << waited.error().message();
  EXPECT_EQ(waits, (std::vector<std::int64_t>{5000, 5000, 5000, 5000}));
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace mibu::sandbox::testing

#endif  // MIBU_SANDBOX_BINARY_PATH
