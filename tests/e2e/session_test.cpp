// The client against the sandbox, end to end: the demo session of scripts/demo.sh, and the
// idempotency of order numbers and cart request ids, with the sandbox's state as the judge.

// The sandbox is built on POSIX systems only.
#ifdef MIBU_SANDBOX_BINARY_PATH

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/e2e_support.hpp"
#include "support/order_test_support.hpp"

namespace mibu::e2e {
namespace {

using mibu::sandbox::SandboxSettings;
using mibu::sandbox::testing::default_settings;

const std::string kPasswordLine = std::string(kPassword) + "\n";

using mibu::testing::lines_of;

// The value after the label of the line that starts with it; empty when there is none.
std::string line_value(const std::string& text, const std::string& label) {
  for (const std::string& line : lines_of(text)) {
    if (line.rfind(label, 0) == 0) {
      return line.substr(label.size());
    }
  }
  return "";
}

// The upstreamOrderNo of every order the sandbox holds for the account, as `order list` pages
// through them.
std::multiset<std::string> listed_order_numbers(E2eBench& bench) {
  CliRun list = bench.run({"order", "list", "--page-size", "100"});
  EXPECT_EQ(list.exit_code, 0) << describe(list);
  Json data = json_of(list.out);
  EXPECT_EQ(data.value("hasMore", true), false) << list.out;
  std::multiset<std::string> numbers;
  for (const Json& order : data.value("items", Json::array())) {
    numbers.insert(order.value("upstreamOrderNo", ""));
  }
  EXPECT_EQ(data.value("total", std::size_t{0}), numbers.size());
  return numbers;
}

std::string goods_stock(E2eBench& bench, const std::string& gid) {
  CliRun detail = bench.run({"goods", "detail", gid});
  EXPECT_EQ(detail.exit_code, 0) << describe(detail);
  return json_of(detail.out).value("stock", "");
}

TEST(E2eSession, DemoSessionAgainstTheSandbox) {
  E2eBench bench;

  // The built binary, as the demo runs it: the password arrives on standard input.
  CliRun login = bench.run_process({"auth", "login", "--password-stdin"}, kPasswordLine);
  ASSERT_EQ(login.exit_code, 0) << describe(login);
  EXPECT_EQ(login.out, "登录成功：13800000000\n");
  EXPECT_EQ(login.err, "");

  CliRun search = bench.run({"goods", "search", "洗衣液", "--page-size", "2"});
  ASSERT_EQ(search.exit_code, 0) << describe(search);
  Json found = json_of(search.out);
  ASSERT_TRUE(found.contains("items")) << search.out;
  std::set<std::uint64_t> gids;
  for (const Json& goods : found["items"]) {
    gids.insert(goods.value("gId", std::uint64_t{0}));
  }
  EXPECT_EQ(gids, (std::set<std::uint64_t>{200201, 200202}));

  CliRun add =
      bench.run({"cart", "add", "--gid", "200201", "--option-id", "200201-1", "--count", "2"});
  ASSERT_EQ(add.exit_code, 0) << describe(add);
  Json receipt = json_of(add.out);
  EXPECT_EQ(receipt.value("operation", ""), "ADD");
  EXPECT_EQ(receipt.value("requestId", "").rfind("cart-add-", 0), 0u) << add.out;
  EXPECT_EQ(receipt["cart"].value("totalCount", 0), 2) << add.out;

  CliRun prepare = bench.run({"order", "prepare", "--item", "200201:2"});
  ASSERT_EQ(prepare.exit_code, 0) << describe(prepare);
  Json prepared = json_of(prepare.out);
  ASSERT_TRUE(prepared.is_string()) << prepare.out;
  const std::string number = prepared.get<std::string>();
  EXPECT_TRUE(is_generated_order_no(number)) << number;

  CliRun create =
      bench.run_process({"order", "create", "--item", "200201:2", "--upstream-order-no", number});
  ASSERT_EQ(create.exit_code, 0) << describe(create);
  std::vector<std::string> created = lines_of(create.out);
  ASSERT_GE(created.size(), 7u) << create.out;
  EXPECT_EQ(created[0], "下单成功！");
  EXPECT_EQ(line_value(create.out, "幂等单号 upstreamOrderNo："), number);
  EXPECT_EQ(line_value(create.out, "履约子单数："), "1");
  // 2 x 12.50 of goods, 6.00 freight below 99.00.
  EXPECT_EQ(line_value(create.out, "货款："), "25.00，运费：6.00，应付净额：31.00");
  const std::string top_number = line_value(create.out, "拆单总单号：");
  EXPECT_FALSE(top_number.empty()) << create.out;

  CliRun get =
      bench.run({"order", "get", "--upstream-order-no", number, "--include-items", "false"});
  ASSERT_EQ(get.exit_code, 0) << describe(get);
  Json order = json_of(get.out);
  EXPECT_EQ(order.value("upstreamOrderNo", ""), number);
  EXPECT_EQ(order.value("topOrderNumber", ""), top_number);
  EXPECT_EQ(order["summary"].value("netPayableAmount", ""), "31.00");
  EXPECT_EQ(order.value("tradeOrderKey", ""), line_value(create.out, "交易主单标识："));

  std::string token =
      json_of(mibu::testing::read_file(bench.session_file))["sessions"].begin()->value("token", "");
  ASSERT_FALSE(token.empty());
  CliRun logout = bench.run({"auth", "logout"});
  ASSERT_EQ(logout.exit_code, 0) << describe(logout);
  EXPECT_EQ(logout.out, "已退出当前合作方会话并清除本地 Token 缓存。\n");
  CliRun status = bench.run({"auth", "status"});
  EXPECT_EQ(status.out, "状态：未登录（网关 " + bench.sandbox->base_url() + "）\n");
  // Logged out at the gateway too, not only forgotten locally.
  CliRun revoked = bench.run({"--token", token, "order", "list"});
  EXPECT_EQ(revoked.exit_code, 3) << describe(revoked);
}

TEST(E2eIdempotency, TheSameUpstreamOrderNoTwiceMakesOneOrder) {
  E2eBench bench;
  ASSERT_EQ(bench.run({"auth", "login", "--password-stdin"}, kPasswordLine).exit_code, 0);
  const std::string number = "ERP-20240315-0001";
  const std::vector<std::string> create = {
      "--json",   "order",  "create",     "--item",
      "200201:2", "--item", "300101:2.5", "--upstream-order-no",
      number};

  CliRun first = bench.run(create);
  ASSERT_EQ(first.exit_code, 0) << describe(first);
  CliRun second = bench.run_process(create);
  ASSERT_EQ(second.exit_code, 0) << describe(second);
  // The second answer is the order the first one made.
  Json a = json_of(first.out);
  Json b = json_of(second.out);
  EXPECT_EQ(a.value("upstreamOrderNo", ""), number);
  for (const char* key : {"tradeOrderKey", "topOrderNumber", "upstreamOrderNo", "createdAt"}) {
    EXPECT_EQ(b.value(key, ""), a.value(key, "")) << key;
  }
  EXPECT_EQ(b["topOrderId"], a["topOrderId"]);
  // Two warehouses, two fulfilment orders: 200201 from Shenzhen, 300101 from Hangzhou.
  EXPECT_EQ(a.value("splitCount", 0), 2);

  EXPECT_EQ(listed_order_numbers(bench), std::multiset<std::string>{number});
  CliRun by_number = bench.run({"order", "list", "--upstream-order-no", number});
  EXPECT_EQ(json_of(by_number.out).value("total", 0), 1) << describe(by_number);
  CliRun get = bench.run({"order", "get", "--upstream-order-no", number});
  ASSERT_EQ(get.exit_code, 0) << describe(get);
  EXPECT_EQ(json_of(get.out)["topOrderId"], a["topOrderId"]);
  // The stock was taken once: 600 bottles before, 2 ordered.
  EXPECT_EQ(goods_stock(bench, "200201"), "598");
}

// Requests are counted by the sandbox from 1 in arrival order; the comments number them.
TEST(E2eIdempotency, ADroppedOrderCreateIsUncertainAndItsNumberMakesExactlyOneOrder) {
  SandboxSettings settings = default_settings();
  settings.drop_every = 3;
  E2eBench bench(std::move(settings));
  ASSERT_EQ(bench.run({"auth", "login", "--password-stdin"}, kPasswordLine).exit_code, 0);  // 1
  EXPECT_TRUE(listed_order_numbers(bench).empty());                                         // 2

  // 3: the order is made, then the connection closes without an answer.
  CliRun dropped = bench.run_process({"--json", "order", "create", "--item", "200201:2"});
  ASSERT_EQ(dropped.exit_code, 5) << describe(dropped);
  EXPECT_EQ(dropped.out, "");
  Json error = json_of(dropped.err);
  EXPECT_EQ(error.value("uncertain", false), true) << dropped.err;
  EXPECT_EQ(error.value("exit_code", 0), 5);
  const std::string number = error.value("upstreamOrderNo", "");
  EXPECT_TRUE(is_generated_order_no(number)) << dropped.err;
  EXPECT_NE(error.value("hint", "").find("order get --upstream-order-no " + number),
            std::string::npos)
      << dropped.err;

  // 4: it is there, although the client could not know.
  CliRun check = bench.run({"order", "get", "--upstream-order-no", number});
  ASSERT_EQ(check.exit_code, 0) << describe(check);

  // 5: the retry under the same number gets that order back.
  CliRun retry =
      bench.run({"--json", "order", "create", "--item", "200201:2", "--upstream-order-no", number});
  ASSERT_EQ(retry.exit_code, 0) << describe(retry);
  EXPECT_EQ(json_of(retry.out)["topOrderId"], json_of(check.out)["topOrderId"]);

  // 6: a dropped read fails too, but is never uncertain.
  CliRun dropped_read = bench.run({"--json", "order", "list"});
  EXPECT_EQ(dropped_read.exit_code, 5) << describe(dropped_read);
  EXPECT_FALSE(json_of(dropped_read.err).contains("uncertain")) << dropped_read.err;

  EXPECT_EQ(listed_order_numbers(bench), std::multiset<std::string>{number});  // 7
  EXPECT_EQ(goods_stock(bench, "200201"), "598");                              // 8
}

TEST(E2eIdempotency, TheSameCartRequestIdTwiceAddsOnce) {
  E2eBench bench;
  ASSERT_EQ(bench.run({"auth", "login", "--password-stdin"}, kPasswordLine).exit_code, 0);
  const std::vector<std::string> add = {
      "cart",        "add",      "--gid",     "200201",       "--count",      "2",
      "--option-id", "200201-1", "--no-cart", "--request-id", "erp-cart-0001"};
  CliRun first = bench.run(add);
  ASSERT_EQ(first.exit_code, 0) << describe(first);
  CliRun second = bench.run_process(add);
  ASSERT_EQ(second.exit_code, 0) << describe(second);
  // The repetition is answered with the first receipt.
  EXPECT_EQ(second.out, first.out);

  CliRun list = bench.run({"cart", "list"});
  ASSERT_EQ(list.exit_code, 0) << describe(list);
  Json cart = json_of(list.out);
  EXPECT_EQ(cart.value("totalCount", 0), 2) << list.out;
  ASSERT_EQ(cart["items"].size(), 1u) << list.out;
  EXPECT_EQ(cart["items"][0]["options"][0].value("count", 0), 2) << list.out;

  // A new id is a new change.
  std::vector<std::string> other = add;
  other.back() = "erp-cart-0002";
  ASSERT_EQ(bench.run(other).exit_code, 0);
  EXPECT_EQ(json_of(bench.run({"cart", "list"}).out).value("totalCount", 0), 4);
}

TEST(E2eIdempotency, ADroppedCartAddIsUncertainAndItsRequestIdAddsOnce) {
  SandboxSettings settings = default_settings();
  settings.drop_every = 3;
  E2eBench bench(std::move(settings));
  ASSERT_EQ(bench.run({"auth", "login", "--password-stdin"}, kPasswordLine).exit_code, 0);  // 1
  ASSERT_EQ(bench.run({"cart", "list"}).exit_code, 0);                                      // 2

  // 3, in text mode: the generated id is only in the hint.
  CliRun dropped =
      bench.run({"cart", "add", "--gid", "200201", "--option-id", "200201-1", "--count", "2"});
  ASSERT_EQ(dropped.exit_code, 5) << describe(dropped);
  const std::string hint = line_value(dropped.err, "建议：写操作结果不确定，切勿更换 requestId！");
  const std::string prefix = "请先查车或使用原 requestId (";
  ASSERT_EQ(hint.rfind(prefix, 0), 0u) << dropped.err;
  const std::string request_id = hint.substr(prefix.size(), hint.find(')') - prefix.size());
  EXPECT_EQ(request_id.rfind("cart-add-", 0), 0u) << dropped.err;

  CliRun check = bench.run({"cart", "list"});  // 4: the goods went in
  EXPECT_EQ(json_of(check.out).value("totalCount", 0), 2) << describe(check);
  CliRun retry = bench.run({"cart", "add", "--gid", "200201", "--option-id", "200201-1", "--count",
                            "2", "--request-id", request_id});  // 5
  ASSERT_EQ(retry.exit_code, 0) << describe(retry);
  EXPECT_EQ(json_of(retry.out).value("requestId", ""), request_id);
  EXPECT_EQ(bench.run({"cart", "list"}).exit_code, 5);  // 6: dropped
  CliRun after = bench.run({"cart", "list"});           // 7
  EXPECT_EQ(json_of(after.out).value("totalCount", 0), 2) << describe(after);
}

// A write that follows a login in one invocation would travel on the login's connection; when
// that connection closes unanswered, the write must be reported uncertain, never sent again
// unasked (an address, which has no key, would be made twice).
TEST(E2eIdempotency, AWriteAfterALoginIsSentOnceWhenItsConnectionDrops) {
  SandboxSettings settings = default_settings();
  settings.drop_every = 2;
  E2eBench bench(std::move(settings));
  bench.env["MIBU_PARTNER_PASSWORD"] = kPassword;
  const std::string detail = "科技园 1 号 E2E";

  // 1: the login; 2: the address, made, then the connection closes without an answer.
  CliRun create =
      bench.run({"--json", "address", "create", "--receiving-area", "广东省;深圳市;南山区;粤海街道",
                 "--detail-address", detail, "--consignee", "张三", "--phone", "13800000000"});
  EXPECT_EQ(create.exit_code, 5) << describe(create);
  EXPECT_EQ(json_of(create.err).value("uncertain", false), true) << create.err;

  CliRun list = bench.run({"address", "list"});  // 3
  ASSERT_EQ(list.exit_code, 0) << describe(list);
  std::size_t made = 0;
  for (std::size_t at = list.out.find(detail); at != std::string::npos;
       at = list.out.find(detail, at + 1)) {
    ++made;
  }
  EXPECT_EQ(made, 1u) << list.out;

  // An order after a fresh login: 4 is the login, dropped, so the command fails before sending
  // the order; 5 is the next login and 6 the order, made and dropped.
  std::filesystem::remove(bench.session_file);
  CliRun not_sent = bench.run({"--json", "order", "create", "--item", "200201:1"});
  EXPECT_EQ(not_sent.exit_code, 5) << describe(not_sent);
  EXPECT_FALSE(json_of(not_sent.err).contains("uncertain")) << not_sent.err;
  CliRun order = bench.run({"--json", "order", "create", "--item", "200201:1"});
  EXPECT_EQ(order.exit_code, 5) << describe(order);
  EXPECT_EQ(json_of(order.err).value("uncertain", false), true) << order.err;
  // 7: the order that was sent is there, the one that was not is not.
  EXPECT_EQ(listed_order_numbers(bench),
            std::multiset<std::string>{json_of(order.err).value("upstreamOrderNo", "")});
}

}  // namespace
}  // namespace mibu::e2e

#endif  // MIBU_SANDBOX_BINARY_PATH
