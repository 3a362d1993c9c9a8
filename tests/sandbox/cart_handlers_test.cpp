// The sandbox cart: idempotent writes by requestId (a reused id with other content refused),
// includeCart, batch limits and pricing, over real HTTP on 127.0.0.1.

// The sandbox's tests are built on POSIX systems only.
#ifdef MIBU_SANDBOX_BINARY_PATH

#include <gtest/gtest.h>

#include "support/sandbox_test_support.hpp"

namespace mibu::sandbox::testing {
namespace {

// Drives cart writes, listings and previews through HTTP and checks both the reply and the cart
// read back afterwards. GoogleTest builds a new fixture for each test, so each has its own harness
// and login token, and the expected totals count from an empty cart. Writes go through write(),
// with add_body() building the simple add requests, while cart() fetches the current state
// separately from a receipt. That second read matters because a replayed receipt can look right
// even if the cart changed again.
class SandboxCart : public ::testing::Test {
 protected:
  Reply write(const std::string& operation, const std::string& body) {
    return harness_.post("/open/v1/cart/" + operation, body, token_);
  }
  Json cart() { return harness_.post("/open/v1/cart/list", "{}", token_).data(); }

  // Must stay above token_: members are initialised in declaration order, and token_ calls login()
  // on this harness.
  SandboxHarness harness_;
  std::string token_ = harness_.login();
};

// Takes the goods id from the part of the option before the hyphen, so "200201-12" sends gId
// 200201 as a number. The strings go in without JSON escaping, so arguments must not hold quotes
// or backslashes.
std::string add_body(const std::string& request_id, int count,
                     const std::string& option = "200201-1") {
  return R"({"requestId":")" + request_id + R"(","gId":)" + option.substr(0, option.find('-')) +
         R"(,"optionId":")" + option + R"(","count":)" + std::to_string(count) + "}";
}

TEST_F(SandboxCart, ARepeatedRequestIdReturnsTheFirstReceiptOnlyForTheSameContent) {
  Reply first = write("add", add_body("cart-add-1-a", 3));
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_EQ(first.data()["requestId"], "cart-add-1-a");
  EXPECT_EQ(first.data()["operation"], "ADD");
  EXPECT_EQ(first.data()["cart"]["totalCount"], 3);
  EXPECT_EQ(first.data()["cart"]["goodsAmount"], "37.50");

  // Same id and content: the stored receipt, and the cart stays as it was. Member order and
  // includeCart make no difference.
  for (const std::string& body :
       {add_body("cart-add-1-a", 3),
        std::string(R"({"count":3,"optionId":"200201-1","gId":200201,"requestId":"cart-add-1-a",)"
                    R"("includeCart":false})")}) {
    SCOPED_TRACE(body);
    Reply repeated = write("add", body);
    ASSERT_EQ(repeated.status, 200);
    EXPECT_EQ(repeated.data(), first.data());
  }
  // Same id with other content, or for another operation: an integrator's mistake, refused.
  struct Case {
    const char* operation;
    std::string body;
  } conflicts[] = {
      {"add", add_body("cart-add-1-a", 7)},
      {"add", add_body("cart-add-1-a", 3, "200201-12")},
      {"update", R"({"requestId":"cart-add-1-a","itemId":"ci-1","optionId":"200201-1","count":0})"},
      {"batch-add", R"({"requestId":"cart-add-1-a","items":[{"gId":200201,"optionId":"200201-1",)"
                    R"("count":3}]})"},
      {"remove", R"({"requestId":"cart-add-1-a","itemIds":["ci-1"]})"},
  };
  // Each body reuses cart-add-1-a. The update would clear the option and the remove would drop its
  // item, so the count of 3 read after the loop shows that no refused write took effect.
  for (const Case& c : conflicts) {
    SCOPED_TRACE(c.body);
    Reply conflict = write(c.operation, c.body);
    EXPECT_EQ(refusal(conflict), "409 IDEMPOTENCY_CONFLICT") << conflict.body;
    EXPECT_NE(conflict.json.value("message", "").find("cart-add-1-a"), std::string::npos);
  }
  EXPECT_EQ(cart()["totalCount"], 3);

  // The same content under a new id is a new write: 3 more units join the same option, giving 6 in
  // one place.
  Reply another = write("add", add_body("cart-add-1-b", 3));
  EXPECT_EQ(another.data()["cart"]["totalCount"], 6);
  EXPECT_EQ(cart()["items"][0]["options"][0]["count"], 6);

  // Ids are per account.
  std::string other = harness_.login(kOtherAccount, kOtherPassword);
  // The id already used by the first account is neither a conflict nor a replay here, and the
  // total of 1 shows that the carts are separate too.
  Reply theirs = harness_.post("/open/v1/cart/add", add_body("cart-add-1-a", 1), other);
  EXPECT_EQ(theirs.data()["cart"]["totalCount"], 1);
}

// Tries cart-add-2 with an unknown option, an overlarge count and a full cart before it succeeds.
// If a refusal stored the id, the last write would meet a conflict or a replayed error.
TEST_F(SandboxCart, ARefusedWriteLeavesItsRequestIdFree) {
  EXPECT_EQ(refusal(write("add", add_body("cart-add-2", 1, "200201-99"))), "400 INVALID_ARGUMENT");
  EXPECT_EQ(refusal(write("add", add_body("", 1))), "400 PARAM_MISSING");
  // This count is 2^64 - 1, which would become -1 if converted to a signed 64-bit integer.
  EXPECT_EQ(refusal(write("add", R"({"requestId":"cart-add-2","gId":200201,"optionId":"200201-1",)"
                                 R"("count":18446744073709551615})")),
            "400 INVALID_ARGUMENT");
  // Fills the option to 999,999, so one more unit is refused. The body of that refused add is
  // valid in itself and is accepted unchanged once the update to 0 has emptied the option.
  ASSERT_EQ(write("add", add_body("cart-add-max", 999'999)).status, 200);
  EXPECT_EQ(refusal(write("add", add_body("cart-add-2", 1))), "400 INVALID_ARGUMENT");
  ASSERT_EQ(write("update", R"({"requestId":"cart-upd-max","itemId":"ci-1","optionId":"200201-1",)"
                            R"("count":0})")
                .status,
            200);
  Reply accepted = write("add", add_body("cart-add-2", 1));
  EXPECT_EQ(accepted.status, 200);
  EXPECT_EQ(cart()["totalCount"], 1);
}

TEST_F(SandboxCart, IncludeCartFalseLeavesTheCartOutOfTheReceipt) {
  // Two units cost 64.00, so one costs 32.00 and the third brings the cart to 96.00. The write
  // still reaches the cart when the receipt omits it.
  Reply lean = write(
      "add",
      R"({"requestId":"lean-1","gId":100301,"optionId":"100301-24","count":2,"includeCart":false})");
  ASSERT_EQ(lean.status, 200) << lean.body;
  EXPECT_FALSE(lean.data().contains("cart"));
  EXPECT_EQ(lean.data()["changedItems"][0]["count"], 2);
  EXPECT_EQ(cart()["goodsAmount"], "64.00");
  Reply full =
      write("add", R"({"requestId":"lean-2","gId":100301,"optionId":"100301-24","count":1})");
  EXPECT_EQ(full.data()["cart"]["goodsAmount"], "96.00");
}

TEST_F(SandboxCart, BatchAddTakesOneToFiftyItemsAndAppliesWholeOrNotAtAll) {
  // Builds count identical good items and then appends odd_item, which makes count + 1 in total.
  // With an odd_item, count must be at least 1, or the array would start with a comma.
  auto batch = [](const std::string& id, int count, const std::string& odd_item = "") {
    std::string items;
    for (int i = 0; i < count; ++i) {
      items += std::string(i ? "," : "") + R"({"gId":200101,"optionId":"200101-1","count":1})";
    }
    if (!odd_item.empty()) {
      items += "," + odd_item;
    }
    return R"({"requestId":")" + id + R"(","items":[)" + items + "]}";
  };
  struct Case {
    const char* name;
    std::string body;
    const char* expected;
  } cases[] = {
      {"51 items", batch("badd-1", 51), "400 BATCH_SIZE_EXCEEDED"},
      {"no items", batch("badd-1", 0), "400 BATCH_SIZE_EXCEEDED"},
      {"a bad option among good items",
       batch("badd-1", 3, R"({"gId":200101,"optionId":"100301-1","count":1})"),
       "400 INVALID_ARGUMENT"},
      {"a zero count among good items",
       batch("badd-1", 3, R"({"gId":200101,"optionId":"200101-1","count":0})"),
       "400 INVALID_ARGUMENT"},
      {"an unknown member in an item",
       batch("badd-1", 3, R"({"gId":200101,"optionId":"200101-1","count":1,"x":1})"),
       "400 INVALID_ARGUMENT"},
  };
  // The refused batches share badd-1, the id that the batch of 50 later uses with success, so a
  // refused batch doesn't use up its id either.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(write("batch-add", c.body)), c.expected);
  }
  // In the mixed cases three good items came before the bad one; a total of 0 shows that they
  // weren't kept.
  EXPECT_EQ(cart()["totalCount"], 0);

  Reply fifty = write("batch-add", batch("badd-1", 50));
  ASSERT_EQ(fifty.status, 200) << fifty.body;
  // The 50 entries name the same option, yet the receipt lists a change for each entry instead of
  // merging them.
  EXPECT_EQ(fifty.data()["changedItems"].size(), 50u);
  EXPECT_EQ(fifty.data()["cart"]["totalCount"], 50);
  EXPECT_EQ(write("batch-add", batch("badd-1", 50)).data(), fifty.data());
  EXPECT_EQ(cart()["totalCount"], 50);
}

TEST_F(SandboxCart, UpdateToZeroClearsAnOptionAndRemoveDropsItems) {
  ASSERT_EQ(write("batch-add",
                  R"({"requestId":"seed","items":[{"gId":200201,"optionId":"200201-1","count":2},)"
                  R"({"gId":200201,"optionId":"200201-12","count":1},)"
                  R"({"gId":100301,"optionId":"100301-1","count":5}]})")
                .status,
            200);
  // The two 200201 options share one cart item, so three entries give an itemCount of 2. That item
  // costs 2 x 12.50 + 138.00 = 163.00.
  Json before = cart();
  ASSERT_EQ(before["itemCount"], 2);
  std::string detergent = before["items"][0]["itemId"];
  std::string water = before["items"][1]["itemId"];
  EXPECT_EQ(before["items"][0]["amount"], "163.00");

  Reply cleared = write("update", R"({"requestId":"upd-1","itemId":")" + detergent +
                                      R"(","optionId":"200201-1","count":0})");
  ASSERT_EQ(cleared.status, 200) << cleared.body;
  EXPECT_EQ(cleared.data()["cart"]["items"][0]["options"].size(), 1u);
  // Update sets the count and doesn't add to it: 5 becomes 9, not 14.
  Reply set = write("update", R"({"requestId":"upd-2","itemId":")" + water +
                                  R"(","optionId":"100301-1","count":9})");
  EXPECT_EQ(set.data()["changedItems"][0]["count"], 9);
  EXPECT_EQ(
      refusal(write("update",
                    R"({"requestId":"upd-3","itemId":"ci-999","optionId":"100301-1","count":1})")),
      "400 INVALID_ARGUMENT");
  EXPECT_EQ(refusal(write("update", R"({"requestId":"upd-3","itemId":")" + water +
                                        R"(","optionId":"200201-1","count":1})")),
            "400 INVALID_ARGUMENT");

  // An unknown id doesn't fail the removal; it is reported apart from the ids that were removed.
  // An empty list, however, is refused.
  Reply removed =
      write("remove", R"({"requestId":"rm-1","itemIds":[")" + water + R"(","ci-999"]})");
  ASSERT_EQ(removed.status, 200);
  EXPECT_EQ(removed.data()["removedItemIds"], Json::array({water}));
  EXPECT_EQ(removed.data()["notFoundItemIds"], Json::array({"ci-999"}));
  EXPECT_EQ(refusal(write("remove", R"({"requestId":"rm-2","itemIds":[]})")), "400 PARAM_MISSING");
  Json after = cart();
  EXPECT_EQ(after["itemCount"], 1);
  EXPECT_EQ(after["goodsAmount"], "138.00");

  // The keyword narrows the listing.
  EXPECT_EQ(
      harness_.post("/open/v1/cart/list", R"({"keyword":"洗衣液"})", token_).data()["itemCount"],
      1);
  EXPECT_EQ(
      harness_.post("/open/v1/cart/list", R"({"keyword":"矿泉水"})", token_).data()["itemCount"],
      0);
}

TEST_F(SandboxCart, PreviewPricesItemsWithoutChangingTheCart) {
  Reply preview = harness_.post("/open/v1/cart/preview",
                                R"({"items":[{"count":1,"gId":200201,"optionId":"200201-12"},)"
                                R"({"count":25,"gId":300101,"optionId":"300101-1"},)"
                                R"({"count":1,"gId":100102,"optionId":"100102-4"}]})",
                                token_);
  ASSERT_EQ(preview.status, 200) << preview.body;
  // Shenzhen 138.00 + 235.00 ships free; Hangzhou 2.50 pays 6.00; four 5 L drums carry 8.00.
  EXPECT_EQ(preview.data()["goodsAmount"], "375.50");
  EXPECT_EQ(preview.data()["freightAmount"], "6.00");
  EXPECT_EQ(preview.data()["surchargeAmount"], "8.00");
  // Goods come to 138.00 + 235.00 + 2.50 = 375.50, and freight and surcharge go on top: 375.50 +
  // 6.00 + 8.00 = 389.50.
  EXPECT_EQ(preview.data()["totalAmount"], "389.50");
  EXPECT_EQ(preview.data()["items"][1]["amount"], "2.50");
  EXPECT_EQ(cart()["itemCount"], 0);

  EXPECT_EQ(
      refusal(harness_.post("/open/v1/cart/preview",
                            R"({"items":[{"count":1,"gId":404,"optionId":"404-1"}]})", token_)),
      "400 INVALID_ARGUMENT");
}

}  // namespace
}  // namespace mibu::sandbox::testing

#endif  // MIBU_SANDBOX_BINARY_PATH
