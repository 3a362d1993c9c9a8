// Formal orders in the sandbox: exact amounts, idempotency by upstreamOrderNo, monthly credit,
// lookups and the list limits, over real HTTP on 127.0.0.1.

// The sandbox's tests are built on POSIX systems only.
#ifdef MIBU_SANDBOX_BINARY_PATH

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "sandbox/beijing_time.hpp"
#include "support/sandbox_test_support.hpp"

namespace mibu::sandbox::testing {
namespace {

// 3 x 12.50 from the Shenzhen warehouse and 2.5 m x 0.10 from the Hangzhou one.
std::string order_body(const std::string& upstream_order_no,
                       const std::string& items = R"([{"gId":200201,"quantity":"3"},)"
                                                  R"({"gId":300101,"quantity":"2.5"}])") {
  // Both arguments are pasted into the JSON unescaped, so a test can send a malformed number or
  // item list on purpose. With the default items the goods come to 37.50 + 0.25 = 37.75.
  return R"({"items":)" + items + R"(,"upstreamOrderNo":")" + upstream_order_no + R"("})";
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own harness,
// full stock and no orders. Tests may therefore state absolute stock figures and totals.
class SandboxOrders : public ::testing::Test {
 protected:
  // The settings come in as a parameter so that derived fixtures can change them before the
  // harness is built. The token comes from a login through that same harness.
  explicit SandboxOrders(SandboxSettings settings = default_settings())
      : harness_(std::move(settings)), token_(harness_.login()) {}

  // The body goes out as given, without a status check, so the same helper serves accepted and
  // refused orders.
  Reply create(const std::string& body) { return harness_.post("/open/v1/orders", body, token_); }
  // The query is appended as it is. Callers must pass text that is already fit for a URL.
  Reply detail(const std::string& query) {
    return harness_.get("/open/v1/orders/detail?" + query, token_);
  }
  Reply list(const std::string& body) {
    return harness_.post("/open/v1/orders/list", body, token_);
  }
  // Stock is returned as decimal text, not as a number, so a test can tell "99997.5" exactly
  // without rounding.
  std::string stock_of(std::uint64_t gid) {
    return harness_.get("/open/v1/goods/detail?gId=" + std::to_string(gid)).data()["stock"];
  }

  // Must stay declared before token_: members are initialised in declaration order, and the login
  // that fills token_ needs a built harness.
  SandboxHarness harness_;
  // Not const, because a test that moves the clock far ahead logs in again and replaces it.
  std::string token_;
};

// Uses the default two-warehouse order and follows its amounts from the item lines up to the order
// summary, then checks the stock it took.
TEST_F(SandboxOrders, AmountsAreExactAndTheOrderIsSplitByWarehouse) {
  Reply reply = create(order_body("ERP-2024-0001"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Json& order = reply.data();
  EXPECT_EQ(order["upstreamOrderNo"], "ERP-2024-0001");
  // rfind with start position 0 can match at the very beginning and nowhere else, so this is a
  // prefix test.
  EXPECT_EQ(order["topOrderNumber"].get<std::string>().rfind("xszd-", 0), 0u);
  EXPECT_TRUE(order["topOrderId"].is_number_integer());
  EXPECT_TRUE(order["tradeOrderKey"].is_string());
  EXPECT_EQ(order["splitCount"], 2);
  // The summary is compared as a whole, so a missing or additional member fails too. Goods 37.75
  // plus freight 12.00 gives the net 49.75, and each amount keeps two decimals, "0.00" included.
  Json expected_summary = {{"goodsPayableAmount", "37.75"}, {"discountAmount", "0.00"},
                           {"freightAmount", "12.00"},      {"returnGoodsAmount", "0.00"},
                           {"returnFreightAmount", "0.00"}, {"netPayableAmount", "49.75"}};
  EXPECT_EQ(order["summary"], expected_summary);

  // The Shenzhen part is expected first and the Hangzhou part second, the order in which their
  // items were submitted.
  const Json& shenzhen = order["fulfillmentOrders"][0];
  EXPECT_EQ(shenzhen["orderNumber"].get<std::string>().rfind("xsd-", 0), 0u);
  EXPECT_TRUE(shenzhen["orderId"].is_number_integer());
  EXPECT_EQ(shenzhen["fulfillmentStatus"], "PENDING_SORTING");
  EXPECT_EQ(shenzhen["goodsAmount"], "37.50");
  EXPECT_EQ(shenzhen["items"][0]["quantity"], "3");
  EXPECT_EQ(shenzhen["items"][0]["amount"], "37.50");
  const Json& hangzhou = order["fulfillmentOrders"][1];
  // 2.5 x 0.10 = 0.25 exactly; the quantity comes back as "2.5", without padding to two decimals.
  EXPECT_EQ(hangzhou["goodsAmount"], "0.25");
  EXPECT_EQ(hangzhou["items"][0]["quantity"], "2.5");
  EXPECT_EQ(order["freightBills"].size(), 2u);

  // The record keeps its members in the documented order on the wire.
  EXPECT_LT(reply.body.find("\"tradeOrderKey\""), reply.body.find("\"topOrderId\""));
  EXPECT_LT(reply.body.find("\"splitCount\""), reply.body.find("\"freightBills\""));

  // 600 - 3 = 597 and 100000 - 2.5 = 99997.5: the stock falls by the ordered quantity, fractions
  // included.
  EXPECT_EQ(stock_of(200201), "597");
  EXPECT_EQ(stock_of(300101), "99997.5");
}

TEST_F(SandboxOrders, SurchargesAndFreeFreightShowInTheAmounts) {
  // 4 x 59.90 = 239.60: free freight, but 4 x 2.00 overweight surcharge.
  Reply reply = create(order_body("ERP-SURCHARGE-1", R"([{"gId":100102,"quantity":"4"}])"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  // The surcharge is part of the freight, not of the goods: base freight 0.00 + surcharge 8.00 =
  // 8.00, and 239.60 + 8.00 = 247.60 net.
  EXPECT_EQ(reply.data()["summary"]["goodsPayableAmount"], "239.60");
  EXPECT_EQ(reply.data()["summary"]["freightAmount"], "8.00");
  EXPECT_EQ(reply.data()["summary"]["netPayableAmount"], "247.60");
  EXPECT_EQ(reply.data()["freightBills"][0]["baseFreight"], "0.00");
  EXPECT_EQ(reply.data()["freightBills"][0]["surchargeAmount"], "8.00");
}

// Goes through the three outcomes of reusing a number: the same content returns the stored order,
// other content is a conflict, and another account is not affected at all.
TEST_F(SandboxOrders, TheSameUpstreamOrderNoWithTheSameBodyIsTheSameOrder) {
  Reply first = create(order_body("ERP-IDEMPOTENT-1"));
  // Everything below compares with this order, so the test ends here if it was not placed.
  ASSERT_EQ(first.status, 200) << first.body;
  // The same body (member order and white space aside, null members counting as absent) gets
  // the first order back; the number is compared trimmed.
  for (const std::string& body :
       {order_body("ERP-IDEMPOTENT-1"),
        std::string(
            R"({ "upstreamOrderNo" : " ERP-IDEMPOTENT-1 ", "remark": null,)"
            R"( "items" : [{"quantity":"3","gId":200201},{"gId":300101,"quantity":"2.5"}]})")}) {
    SCOPED_TRACE(body);
    Reply again = create(body);
    ASSERT_EQ(again.status, 200) << again.body;
    // Comparing the whole record, ids and times included, shows that the stored order came back
    // and not an equal second one.
    EXPECT_EQ(again.data(), first.data());
  }
  // Another body under the number is refused: a retry must repeat the order, a new order needs
  // a new number.
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"other goods", order_body("ERP-IDEMPOTENT-1", R"([{"gId":100301,"quantity":"1"}])")},
      {"other quantity", order_body("ERP-IDEMPOTENT-1", R"([{"gId":200201,"quantity":"4"},)"
                                                        R"({"gId":300101,"quantity":"2.5"}])")},
      {"a remark added",
       R"({"items":[{"gId":200201,"quantity":"3"},{"gId":300101,)"
       R"("quantity":"2.5"}],"remark":"加急","upstreamOrderNo":"ERP-IDEMPOTENT-1"})"},
      {"an address given", R"({"items":[{"gId":200201,"quantity":"3"},{"gId":300101,)"
                           R"("quantity":"2.5"}],"receivingId":5000003,)"
                           R"("upstreamOrderNo":"ERP-IDEMPOTENT-1"})"},
  };
  // Each row differs from the first order in a single respect, so goods, quantity, remark and
  // address are each shown to count as part of the content.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply conflict = create(c.body);
    EXPECT_EQ(refusal(conflict), "409 IDEMPOTENCY_CONFLICT") << conflict.body;
    // The refusal must name the order that already holds the number. value() falls back to its
    // default if there is no message, so such a reply fails here with its body printed instead of
    // throwing.
    EXPECT_NE(
        conflict.json.value("message", "").find(first.data()["topOrderNumber"].get<std::string>()),
        std::string::npos)
        << conflict.body;
  }
  // One order's worth of stock is gone, 600 - 3, despite the repetitions. Gid 100301, asked for in
  // the conflicting "other goods" body, is untouched.
  EXPECT_EQ(stock_of(200201), "597");
  EXPECT_EQ(stock_of(100301), "5000");
  EXPECT_EQ(list("{}").data()["total"], 1);

  // The number is per account: another partner's order with it is its own.
  std::string other = harness_.login(kOtherAccount, kOtherPassword);
  Reply theirs =
      harness_.post("/open/v1/orders",
                    order_body("ERP-IDEMPOTENT-1", R"([{"gId":100301,"quantity":"1"}])"), other);
  ASSERT_EQ(theirs.status, 200);
  EXPECT_NE(theirs.data()["topOrderId"], first.data()["topOrderId"]);
}

// The first body asks for sold-out goods. If its refusal had claimed the number, the second body,
// which differs, would be answered with IDEMPOTENCY_CONFLICT instead of 200.
TEST_F(SandboxOrders, ARefusedOrderLeavesItsNumberFreeForAnotherBody) {
  EXPECT_EQ(refusal(create(order_body("ERP-REFUSED-1", R"([{"gId":300202,"quantity":"1"}])"))),
            "409 INSUFFICIENT_STOCK");
  Reply placed = create(order_body("ERP-REFUSED-1"));
  EXPECT_EQ(placed.status, 200) << placed.body;
}

// Stretches the processing of an order so far that a test can send further requests while the
// first one is still open.
class SandboxSlowOrders : public SandboxOrders {
 protected:
  // Static because it runs before the base class is constructed, when there is no object to call
  // it on yet.
  static SandboxSettings slow() {
    SandboxSettings settings = default_settings();
    settings.order_processing_ms = 600'000;  // ends early when the sandbox stops
    return settings;
  }
  SandboxSlowOrders() : SandboxOrders(slow()) {}
};

// Sends the same order from two threads, looks at the refusals while one of them is still held,
// then stops the sandbox to let the held one finish.
TEST_F(SandboxSlowOrders, ARepetitionWhileTheFirstIsProcessedIsOrderInProgress) {
  auto submit = [this] { return create(order_body("ERP-SLOW-0001")); };
  // The async policy is required. A deferred call would not start until get(), wait_for() would
  // keep reporting it as deferred, and the loop below would not end.
  std::future<Reply> a = std::async(std::launch::async, submit);
  std::future<Reply> b = std::async(std::launch::async, submit);
  // Whichever arrives second is refused at once; the first is still being processed.
  std::future<Reply>* quick = nullptr;
  std::future<Reply>* slow = nullptr;
  // Which of the two calls loses the race is not known beforehand, so both are polled in turn, 10
  // ms each.
  while (quick == nullptr) {
    if (a.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
      quick = &a;
      slow = &b;
    } else if (b.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready) {
      quick = &b;
      slow = &a;
    }
  }
  Reply refused = quick->get();
  // The checks up to stop() are EXPECT and not ASSERT. An early return would run the destructor of
  // the held future, which waits for its request, and the processing time is ten minutes.
  EXPECT_EQ(refusal(refused), "409 ORDER_IN_PROGRESS") << refused.body;
  // A lookup of the number answers as a repeated submission does: the order exists but cannot be
  // shown yet, which differs from 404.
  EXPECT_EQ(refusal(detail("upstreamOrderNo=ERP-SLOW-0001")), "409 ORDER_IN_PROGRESS");
  // Meanwhile another body under the number is a conflict, not a wait.
  EXPECT_EQ(refusal(create(order_body("ERP-SLOW-0001", R"([{"gId":100301,"quantity":"1"}])"))),
            "409 IDEMPOTENCY_CONFLICT");

  // Must come after the checks above, which need a running sandbox, and before get() below, which
  // would otherwise block for the rest of the ten minutes. The open request is still completed: it
  // gets its order and status 200.
  harness_.sandbox->stop();
  Reply placed = slow->get();
  EXPECT_EQ(placed.status, 200) << placed.body;
  EXPECT_EQ(placed.data()["upstreamOrderNo"], "ERP-SLOW-0001");
}

// Fixture for orders whose fulfillment status moves on with the harness clock, one step per
// second.
class SandboxAdvancingOrders : public SandboxOrders {
 protected:
  SandboxAdvancingOrders() : SandboxOrders(advancing_settings()) {}

  // One entry per fulfillment order, in their order in the reply. Comparing with Statuses(2,
  // "SORTING") thus checks the number of parts and the status of each.
  std::vector<std::string> statuses(const Json& order) {
    std::vector<std::string> seen;
    for (const Json& fo : order["fulfillmentOrders"]) {
      seen.push_back(fo["fulfillmentStatus"]);
    }
    return seen;
  }
  // The total counts orders, not fulfillment orders: one order whose two parts are both SORTING
  // gives 1.
  std::int64_t listed(const std::string& status) {
    return list(R"({"fulfillmentStatus":")" + status + R"("})").data()["total"];
  }
};

// The clock is moved to 1.5 s, 3.5 s and 63.5 s after creation, and the status is read anew each
// time.
TEST_F(SandboxAdvancingOrders, StatusesMoveOneStepPerIntervalSinceCreationUpToDelivered) {
  Reply placed = create(order_body("ERP-ADVANCE-1"));
  ASSERT_EQ(placed.status, 200) << placed.body;
  using Statuses = std::vector<std::string>;
  EXPECT_EQ(statuses(placed.data()), Statuses(2, "PENDING_SORTING"));
  const std::string created_at = placed.data()["createdAt"];

  // 1500 ms holds one full interval of 1000 ms, so one step was taken. The remaining 500 ms are
  // what is subtracted for updatedAt below.
  harness_.clock.advance_ms(1500);
  Json order = detail("upstreamOrderNo=ERP-ADVANCE-1").data();
  EXPECT_EQ(statuses(order), Statuses(2, "SORTING"));
  EXPECT_EQ(order["createdAt"], created_at);
  // updatedAt is the time of the last step: one second after creation.
  EXPECT_EQ(order["updatedAt"],
            mibu::sandbox::beijing_timestamp(harness_.clock.now_unix_ms() - 500));
  // The list filter goes by the status as of now: the order is found under SORTING and no longer
  // under the status it was created with.
  EXPECT_EQ(listed("SORTING"), 1);
  EXPECT_EQ(listed("PENDING_SORTING"), 0);

  // 3500 ms after creation is three full steps: PENDING_SORTING to SORTING, one more status, then
  // SHIPPED.
  harness_.clock.advance_ms(2000);
  EXPECT_EQ(statuses(detail("upstreamOrderNo=ERP-ADVANCE-1").data()), Statuses(2, "SHIPPED"));
  // A minute holds far more steps than there are statuses left, so this checks that the last one
  // is kept.
  harness_.clock.advance_ms(60'000);
  EXPECT_EQ(statuses(detail("upstreamOrderNo=ERP-ADVANCE-1").data()), Statuses(2, "DELIVERED"));
  // A repeated submission answers the order as it reads now.
  EXPECT_EQ(statuses(create(order_body("ERP-ADVANCE-1")).data()), Statuses(2, "DELIVERED"));
  EXPECT_EQ(listed("DELIVERED"), 1);
}

// Fixture with a small monthly limit for the main account and none for the other one.
class SandboxCreditOrders : public SandboxOrders {
 protected:
  static SandboxSettings limited() {
    SandboxSettings settings = default_settings();
    settings.credit_limit = *Decimal::parse("100.00");
    // An entry for an account takes precedence over the general limit. Zero means the account has
    // no monthly credit, which is refused differently from a credit that is used up.
    settings.account_credit_limits[kOtherAccount] = Decimal::from_int(0);
    return settings;
  }
  SandboxCreditOrders() : SandboxOrders(limited()) {}

  // Reads the credit left this month. The request goes through the client directly because it
  // sends its own Accept header.
  std::string monamount() {
    return to_reply(harness_.client().Get("/login/permission?cId=4",
                                          {{"Accept", kPartnerAccept}, {"Authorization", token_}}))
        .json["data"]["monamount"];
  }
};

// Each default order costs 49.75 including freight: 100.00 - 49.75 = 50.25, then 0.50. The third
// does not fit into 0.50 and is denied.
TEST_F(SandboxCreditOrders, OrdersBeyondTheMonthlyCreditAreDenied) {
  ASSERT_EQ(create(order_body("ERP-CREDIT-01")).status, 200);
  EXPECT_EQ(monamount(), "50.25");
  ASSERT_EQ(create(order_body("ERP-CREDIT-02")).status, 200);
  EXPECT_EQ(monamount(), "0.50");

  Reply denied = create(order_body("ERP-CREDIT-03"));
  EXPECT_EQ(refusal(denied), "402 MONTH_CREDIT_DENIED") << denied.body;
  EXPECT_EQ(denied.json["success"], false);
  // A refused order is not recorded and takes no stock.
  EXPECT_EQ(refusal(detail("upstreamOrderNo=ERP-CREDIT-03")), "404 NOT_FOUND");
  // 600 - 2 x 3 = 594: the two accepted orders took stock, the denied one did not.
  EXPECT_EQ(stock_of(200201), "594");

  // The credit is per calendar month.
  harness_.clock.advance_ms(20LL * 24 * 3600 * 1000);
  // By the harness clock the fixture's token is now twenty days old, so a new one is fetched
  // before the next requests.
  token_ = harness_.login();
  EXPECT_EQ(monamount(), "100.00");
  // The number denied last month is accepted now, which also shows that the denial did not use it
  // up.
  EXPECT_EQ(create(order_body("ERP-CREDIT-03")).status, 200);
}

TEST_F(SandboxCreditOrders, AnAccountWithoutMonthlyCreditMayNotOrder) {
  std::string other = harness_.login(kOtherAccount, kOtherPassword);
  Reply reply = harness_.post("/open/v1/orders", order_body("ERP-NOCREDIT-1"), other);
  // With a limit of zero the answer is 403 FORBIDDEN, not the 402 of an account that has spent its
  // credit.
  EXPECT_EQ(refusal(reply), "403 FORBIDDEN") << reply.body;
}

TEST_F(SandboxOrders, BadOrdersAreRefusedAndLeaveNothingBehind) {
  // The id of a disabled pick-up point is looked up and not written down here. Zero stands for
  // none found, and the ASSERT then stops the test, since the case would be checking a mere
  // unknown id.
  std::uint64_t disabled_pickup = 0;
  for (const Json& address : harness_.get("/open/v1/addresses", token_).data()) {
    if (!address["usable"].get<bool>()) {
      disabled_pickup = address["receivingId"];
    }
  }
  ASSERT_NE(disabled_pickup, 0u);
  // A valid line with ample stock, so a body built by with() is refused for its added member and
  // not for its goods.
  std::string items = R"([{"gId":200201,"quantity":"1"}])";
  // Adds members to an otherwise valid order. The text must hold at least one member, as a comma
  // stands before it.
  auto with = [&](const std::string& members) {
    return R"({"items":)" + items + R"(,"upstreamOrderNo":"ERP-BAD-0001",)" + members + "}";
  };
  auto item = [](const std::string& entry) {
    return order_body("ERP-BAD-0001", "[" + entry + "]");
  };
  // Each line is valid by itself and 201 bottles are within the stock of 600, so the number of
  // lines is what gets refused.
  std::string too_many = "[";
  for (int i = 0; i < 201; ++i) {
    too_many += std::string(i ? "," : "") + R"({"gId":200201,"quantity":"1"})";
  }
  too_many += "]";
  const std::string logistics = "开放平台下单不支持自定义物流参数，系统默认使用Mibu配送";
  struct Case {
    const char* name;
    std::string body;
    const char* expected;
    std::string message = "";
  } cases[] = {
      {"not JSON", "items=1", "400 INVALID_ARGUMENT"},
      {"unknown gId", item(R"({"gId":999999,"quantity":"1"})"), "400 INVALID_ARGUMENT"},
      {"gId zero", item(R"({"gId":0,"quantity":"1"})"), "400 INVALID_ARGUMENT"},
      {"zero quantity", item(R"({"gId":200201,"quantity":"0.00"})"), "400 INVALID_ARGUMENT"},
      {"negative quantity", item(R"({"gId":200201,"quantity":"-1"})"), "400 INVALID_ARGUMENT"},
      {"two points", item(R"({"gId":200201,"quantity":"1.2.3"})"), "400 INVALID_ARGUMENT"},
      {"quantity as a number", item(R"({"gId":200201,"quantity":3})"), "400 INVALID_ARGUMENT"},
      {"fraction of a bottle", item(R"({"gId":200201,"quantity":"1.5"})"), "400 INVALID_ARGUMENT"},
      {"unknown item member", item(R"({"gId":200201,"quantity":"1","price":"1"})"),
       "400 INVALID_ARGUMENT"},
      {"no items", order_body("ERP-BAD-0001", "[]"), "400 INVALID_ARGUMENT"},
      {"201 lines", order_body("ERP-BAD-0001", too_many), "400 BATCH_SIZE_EXCEEDED"},
      {"sold out", item(R"({"gId":300202,"quantity":"1"})"), "409 INSUFFICIENT_STOCK"},
      {"no upstreamOrderNo", R"({"items":)" + items + "}", "400 PARAM_MISSING"},
      {"short upstreamOrderNo", order_body("ERP-1"), "400 INVALID_ARGUMENT"},
      {"slash in upstreamOrderNo", order_body("ERP/2024/0001"), "400 INVALID_ARGUMENT"},
      {"unknown member", with(R"("coupon":"X")"), "400 INVALID_ARGUMENT"},
      {"foreign receivingId", with(R"("receivingId":1)"), "400 INVALID_ARGUMENT"},
      {"disabled pick-up point", with(R"("receivingId":)" + std::to_string(disabled_pickup)),
       "400 INVALID_ARGUMENT"},
      {"receivingId as text", with(R"("receivingId":"5000001")"), "400 INVALID_ARGUMENT"},
      {"phone alone", with(R"("phone":"13800000000")"), "400 INVALID_ARGUMENT"},
      {"three-level area",
       with(
           R"("receivingArea":"广东省;深圳市;南山区","detailAddress":"1号","consignee":"张三","phone":"13800000000")"),
       "400 INVALID_ARGUMENT"},
      {"street not in the region tree",
       with(
           R"("receivingArea":"广东省;深圳市;南山区;天河南街道","detailAddress":"1号","consignee":"张三","phone":"13800000000")"),
       "400 INVALID_ARGUMENT"},
      {"logisticsService", with(R"("logisticsService":"SF")"), "400 INVALID_ARGUMENT", logistics},
      {"logistics_service", with(R"("logistics_service":"SF")"), "400 INVALID_ARGUMENT", logistics},
      {"logisticsId", with(R"("logisticsId":7)"), "400 INVALID_ARGUMENT", logistics},
      {"logistics_id null", with(R"("logistics_id":null)"), "400 INVALID_ARGUMENT", logistics},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply reply = create(c.body);
    // refusal() gives status and error code as one text, so a right code under a wrong HTTP status
    // fails as well.
    EXPECT_EQ(refusal(reply), c.expected) << reply.body;
    // The four logistics rows give a message to compare; the others are held to status and code.
    if (!c.message.empty()) {
      EXPECT_EQ(reply.json["message"], c.message);
    }
  }
  // Checked after all rows: had any refused order been recorded or had it taken stock, the total
  // or the 600 would be off.
  EXPECT_EQ(list("{}").data()["total"], 0);
  EXPECT_EQ(stock_of(200201), "600");

  // After all those refusals the number is still free.
  EXPECT_EQ(create(order_body("ERP-BAD-0001")).status, 200);
}

TEST_F(SandboxOrders, AnOrderShipsToTheGivenAddressOrTheDefault) {
  Reply to_default = create(order_body("ERP-ADDR-0001"));
  ASSERT_EQ(to_default.status, 200);
  EXPECT_EQ(to_default.data()["receiver"]["receivingArea"], "广东省;深圳市;南山区;粤海街道");

  // The area has blanks around it and an empty level between two semicolons. Both are dropped,
  // which leaves the four levels expected below.
  Reply explicit_address = create(
      R"({"items":[{"gId":100301,"quantity":"2"}],"receivingArea":" 北京市;北京市;;朝阳区;望京街道 ",)"
      R"("detailAddress":"望京 SOHO","consignee":"赵六","phone":"13600000000","remark":"工作日送达",)"
      R"("upstreamOrderNo":"ERP-ADDR-0002"})");
  ASSERT_EQ(explicit_address.status, 200) << explicit_address.body;
  EXPECT_EQ(explicit_address.data()["receiver"]["receivingArea"], "北京市;北京市;朝阳区;望京街道");
  // The address was typed in and not chosen by id, so the receiver carries a null receivingId.
  EXPECT_TRUE(explicit_address.data()["receiver"]["receivingId"].is_null());
  EXPECT_EQ(explicit_address.data()["remark"], "工作日送达");
}

TEST_F(SandboxOrders, AnOrderIsFoundByEachOfItsFourKeys) {
  Reply created = create(order_body("ERP-LOOKUP-01"));
  ASSERT_EQ(created.status, 200);
  const Json& order = created.data();
  // The second part is used on purpose: a lookup that searched just the first fulfillment order
  // would fail.
  const Json& second_fo = order["fulfillmentOrders"][1];
  for (const std::string& query :
       {std::string("upstreamOrderNo=ERP-LOOKUP-01"),
        "topOrderNumber=" + order["topOrderNumber"].get<std::string>(),
        "orderNumber=" + second_fo["orderNumber"].get<std::string>(),
        "orderId=" + std::to_string(second_fo["orderId"].get<std::int64_t>())}) {
    SCOPED_TRACE(query);
    Reply found = detail(query);
    ASSERT_EQ(found.status, 200) << found.body;
    // Whichever key was used, also that of a single part, the reply is the complete order with
    // both parts.
    EXPECT_EQ(found.data(), order);
    // includeItems=false takes the lines out of the fulfillment orders but leaves the amounts as
    // they are.
    Reply brief = detail(query + "&includeItems=false");
    EXPECT_FALSE(brief.data()["fulfillmentOrders"][0].contains("items"));
    EXPECT_EQ(brief.data()["summary"], order["summary"]);
  }
  // Exactly one key must be given: none or two are 400, as is a malformed value. A well-formed key
  // that matches nothing is 404.
  struct Case {
    const char* query;
    const char* expected;
  } cases[] = {
      {"", "400 INVALID_ARGUMENT"},
      {"upstreamOrderNo=ERP-LOOKUP-01&orderId=1", "400 INVALID_ARGUMENT"},
      {"orderId=0", "400 INVALID_ARGUMENT"},
      {"orderId=abc", "400 INVALID_ARGUMENT"},
      {"upstreamOrderNo=", "400 INVALID_ARGUMENT"},
      {"upstreamOrderNo=ERP-LOOKUP-01&includeItems=no", "400 INVALID_ARGUMENT"},
      {"upstreamOrderNo=ERP-LOOKUP-99", "404 NOT_FOUND"},
      {"orderNumber=xsd-19700101-000001", "404 NOT_FOUND"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(refusal(detail(c.query)), c.expected);
  }
  // Another account cannot see it.
  std::string other = harness_.login(kOtherAccount, kOtherPassword);
  // The other account gets the same 404 as for a number nobody used, so the reply does not reveal
  // that the order exists.
  EXPECT_EQ(refusal(harness_.get("/open/v1/orders/detail?upstreamOrderNo=ERP-LOOKUP-01", other)),
            "404 NOT_FOUND");
}

// Pages reach as far as the 5000th row: 50 x 100 and 5000 x 1 pass, 51 x 100 = 5100 does not. For
// page 4294967295 the product exceeds 32 bits and must still be refused. Page and cursor exclude
// each other, and dates must exist and be written with leading zeros.
TEST_F(SandboxOrders, TheListEnforcesItsDocumentedLimits) {
  struct Case {
    const char* body;
    int status;
  } cases[] = {
      {"{}", 200},
      {R"({"page":1,"pageSize":1})", 200},
      {R"({"page":50,"pageSize":100})", 200},
      {R"({"page":5000,"pageSize":1})", 200},
      {R"({"cursor":"c880000001","pageSize":100})", 200},
      {R"({"pageSize":0})", 400},
      {R"({"pageSize":101})", 400},
      {R"({"page":0})", 400},
      {R"({"page":51,"pageSize":100})", 400},
      {R"({"page":5001})", 400},
      {R"({"page":4294967295,"pageSize":100})", 400},
      {R"({"cursor":"c880000001","page":1})", 400},
      {R"({"cursor":"not-a-cursor"})", 400},
      {R"({"beginDate":"2024-3-1"})", 400},
      {R"({"endDate":"2024-02-30"})", 400},
      {R"({"beginDate":"2024-03-16","endDate":"2024-03-15"})", 400},
      {R"({"updatedSince":"2024-03-15 25:00:00"})", 400},
      {R"({"updatedSince":"2024-03-15 08:00:00"})", 200},
      {R"({"fulfillmentStatus":"PAID"})", 400},
      {R"({"fulfillmentStatus":"TRANSFER_COMPLETED"})", 200},
      {R"({"includeItems":"yes"})", 400},
      {R"({"status":"ACTIVE"})", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Reply reply = list(c.body);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    EXPECT_EQ(reply.code(), c.status == 200 ? "OK" : "INVALID_ARGUMENT");
  }
}

TEST_F(SandboxOrders, TheListFiltersAndPagesNewestFirst) {
  std::vector<Json> orders;
  for (int i = 1; i <= 5; ++i) {
    Reply reply = create(order_body("ERP-LIST-000" + std::to_string(i)));
    ASSERT_EQ(reply.status, 200);
    // Inserting at the front keeps the newest first, as the list returns them: orders[0] is
    // ERP-LIST-0005 and orders[2] is ERP-LIST-0003.
    orders.insert(orders.begin(), reply.data());
  }
  auto top_ids = [](const Json& items) {
    std::vector<std::int64_t> ids;
    for (const Json& item : items) {
      ids.push_back(item["topOrderId"]);
    }
    return ids;
  };
  std::vector<std::int64_t> expected = top_ids(orders);

  // Cursor paging visits every order once, newest first.
  std::vector<std::int64_t> seen;
  std::string body = R"({"pageSize":2})";
  // Five orders at two per page need three pages: 2, 2 and 1. The bound of ten ends the test if a
  // cursor fails to move on.
  for (int pages = 0; pages < 10; ++pages) {
    Reply page = list(body);
    ASSERT_EQ(page.status, 200) << page.body;
    for (std::int64_t id : top_ids(page.data()["items"])) {
      seen.push_back(id);
    }
    if (!page.data()["hasMore"].get<bool>()) {
      EXPECT_TRUE(page.data()["nextCursor"].is_null());
      break;
    }
    body = R"({"pageSize":2,"cursor":")" + page.data()["nextCursor"].get<std::string>() + R"("})";
  }
  // Vector equality covers order, gaps and repetitions at once.
  EXPECT_EQ(seen, expected);

  Reply third = list(R"({"page":3,"pageSize":2})");
  // Page 3 of size 2 starts at the fifth row, so it holds just the oldest order, while total still
  // counts all five.
  EXPECT_EQ(top_ids(third.data()["items"]), std::vector<std::int64_t>{expected[4]});
  EXPECT_EQ(third.data()["total"], 5);
  // The list leaves item lines out unless asked for them, whereas the detail lookup includes them
  // by default.
  EXPECT_FALSE(third.data()["items"][0]["fulfillmentOrders"][0].contains("items"));
  EXPECT_TRUE(list(R"({"includeItems":true})")
                  .data()["items"][0]["fulfillmentOrders"][0]
                  .contains("items"));

  std::string fo_number = orders[2]["fulfillmentOrders"][1]["orderNumber"];
  // Both date bounds are inclusive, as a range of one day finds all five. So is updatedSince:
  // 10:00:00 finds them, one second later finds none.
  struct Case {
    std::string body;
    std::size_t count;
  } cases[] = {
      {R"({"upstreamOrderNo":"ERP-LIST-0003"})", 1},
      {R"({"topOrderNumber":")" + orders[0]["topOrderNumber"].get<std::string>() + R"("})", 1},
      {R"({"orderNumber":")" + fo_number + R"("})", 1},
      {R"({"beginDate":"2024-03-15","endDate":"2024-03-15"})", 5},
      {R"({"beginDate":"2024-03-16"})", 0},
      {R"({"endDate":"2024-03-14"})", 0},
      {R"({"updatedSince":"2024-03-15 10:00:00"})", 5},
      {R"({"updatedSince":"2024-03-15 10:00:01"})", 0},
      {R"({"fulfillmentStatus":"PENDING_SORTING"})", 5},
      {R"({"fulfillmentStatus":"SHIPPED"})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Reply reply = list(c.body);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.data()["items"].size(), c.count);
    // Every result here fits on one page, so the number of items and the total must agree.
    EXPECT_EQ(reply.data()["total"], c.count);
  }
}

}  // namespace
}  // namespace mibu::sandbox::testing

#endif  // MIBU_SANDBOX_BINARY_PATH
