/*
 * Drives the order and temp-order commands end to end and checks exit code, stdout, stderr and the
 * HTTP requests the gateway recorded. A test scripts answers on a TestGateway, then the fixture's
 * run() points the command at that gateway through the environment and returns a CliRun to
 * compare. The tests mostly walk a table of cases, with a new gateway per case so that request
 * counts start at zero, while the host environment lives as long as the test and carries over
 * between cases. Create, the one write, must report its order number and flag unknown outcomes,
 * which the read commands never do.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "auth/session_store.hpp"
#include "core/json.hpp"
#include "support/cli_harness.hpp"
#include "support/order_test_support.hpp"
#include "support/rsa_test_keys.hpp"
#include "support/test_gateway.hpp"

namespace mibu::testing {
namespace {

// Declared ahead of the constants below that are built from it: globals in one source file are
// initialised from top to bottom, so moving it down would make them read a string that is not
// constructed yet.
const std::string kNumber = "UP-20240101-0001";
// The number is passed with a space on either side while kOrderBody holds it without them, so a
// test that compares the posted body also checks that create trims it.
const std::vector<std::string> kOrder = {"order",
                                         "create",
                                         "--item",
                                         "12345:10",
                                         "--item",
                                         "678:2.5",
                                         "--receiving-id",
                                         "7",
                                         "--upstream-order-no",
                                         " " + kNumber + " "};
// Compared as exact text, so member order and compact spacing count. The item 678:2.5 becomes the
// numeric gId 678 and the quantity string "2.5"; quantities stay strings, while receivingId is
// sent as a number.
const std::string kOrderBody =
    R"({"items":[{"gId":12345,"quantity":"10"},{"gId":678,"quantity":"2.5"}],)"
    R"("receivingId":7,"upstreamOrderNo":")" +
    kNumber + R"("})";
// The last line of text output for the exit code 3 failures of create, final newline included.
const std::string kAuthHint =
    "建议：请检查合作方账号密码或执行 mibu-partner auth login 重新登录。\n";

// Takes the first list by value, so appending options leaves shared constants such as kOrder and
// the tables' argument lists unchanged.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Pastes the data in as raw text instead of building a Json value. That keeps the member order and
// lets a case send what a Json object cannot hold, such as the same member twice.
std::string success_with(const std::string& data_text) {
  return R"({"success":true,"data":)" + data_text + "}";
}

// Returns the complete text-mode line, with its leading label and final newline. In JSON mode the
// hint member holds only the part between them, so the test puts both back before it compares.
std::string uncertain_hint(const std::string& number) {
  return "建议：写操作结果不确定，切勿生成新单号！请先调用 order get --upstream-order-no " +
         number + " 只读核对落单状态，未落单或失败时再用原单号重试。\n";
}

// Account and password known, the account's cached session holding OLD-TOKEN, a login service
// issuing NEW-TOKEN, and a test key for the password; returns the options naming the session
// file and the key file.
std::vector<std::string> cached_session_with_password(TestGateway& gateway, TestHost& host,
                                                      const TempDir& dir) {
  // The fixture's constructor sets a token, and a given token rules out logging in again, so it
  // has to go before the cached session and the password can come into play.
  host.env.erase("MIBU_PARTNER_TOKEN");
  host.env["MIBU_PARTNER_ACCOUNT"] = "13800000000";
  host.env["MIBU_PARTNER_PASSWORD"] = "secret-pw";
  PartnerSession cached;
  // The session is stored for this gateway's address and the same account as in the environment,
  // so the gateway must exist before this helper is called.
  cached.base_url = gateway.base_url();
  cached.account = "13800000000";
  cached.token = "OLD-TOKEN";
  cached.updated_at_unix = 1'600'000'000;
  auto sessions = dir / "sessions.json";
  // A non-fatal EXPECT is needed here because the ASSERT macros return without a value and do not
  // compile in a function that returns one.
  EXPECT_TRUE(store_session(sessions, cached, 0));
  // Only the public half is written out. The login test decrypts the posted password with
  // rsa_test_key(2048), so both places must ask for the same key size.
  auto key = dir.write("login.pem", public_key_pem(rsa_test_key(2048)));
  gateway.on("POST", "/login").reply(200, R"({"code":0,"data":{"token":"NEW-TOKEN"}})");
  // Because these options include --session-file, run() will not add --no-persist to a command
  // that gets them.
  return {"--session-file", sessions.string(), "--public-key-file", key.string()};
}

// Every invocation talks to a loopback gateway; by default with the token TOKEN-1 from the
// environment and without a session file.
class OrderCommandTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so this default is back at the start of every
  // test, whatever an earlier one did to the environment.
  OrderCommandTest() { host.env["MIBU_PARTNER_TOKEN"] = "TOKEN-1"; }

  // The base URL is set on each run because cases create their own gateway, and because some tests
  // clear the environment between runs.
  CliRun run(const TestGateway& gateway, const std::vector<std::string>& args) {
    host.env["MIBU_PARTNER_BASE_URL"] = gateway.base_url();
    // Looks for the option as a separate argument; a form joined with an equals sign would not
    // match, and --no-persist would be added as well.
    bool has_session_file = std::find(args.begin(), args.end(), "--session-file") != args.end();
    return host.run(has_session_file ? args : concat(args, {"--no-persist"}));
  }

  // Shared by all runs of one test: a variable set or erased for one case is still so in the next,
  // which is why some loops clear the environment first.
  TestHost host;
};

// ---- order create: the created order ---------------------------------------------------------

TEST_F(OrderCommandTest, CreatePostsTheOrderAndPrintsTheCreatedOrderInTextAndJson) {
  struct Case {
    std::string name;
    std::string data;  // as the gateway writes it: member order, extra members and all
    // The two expected outputs differ in what they keep. Text shows a digest, while JSON lists the
    // known members in a fixed order, fills in absent ones and drops unknown ones such as
    // gatewayExtra and the summary's currency.
    std::string text;
    std::string json;
  };
  // Sub-orders are read leniently for text: a missing number or a status that is not a string
  // prints as "-", a missing ID as null, and a string ID keeps its quotes. So {"orderId":7} gives
  // "-", 7, "-", status 4 gives "-", and the bare string "loose" gives a row of defaults. JSON
  // mode passes the entries through with only their keys sorted, so 4 and "loose" survive. A null
  // or absent topOrderNumber drops its text line, but an empty one keeps it. Absent amounts become
  // empty strings, and absent lists become empty arrays.
  const std::vector<Case> cases = {
      {"every member, sub-orders of every shape",
       R"({"updatedAt":"2024-05-01 10:00:02","tradeOrderKey":"TO-88","topOrderId":5001,
           "topOrderNumber":"xszd-5001","upstreamOrderNo":"UP-20240101-0001",
           "reconcileStatus":"SUBMITTED","failureMessage":null,
           "submittedAt":"2024-05-01 10:00:00","createdAt":"2024-05-01 10:00:01",
           "splitCount":5,
           "summary":{"netPayableAmount":"105.50","goodsPayableAmount":"100.00",
                      "discountAmount":"3.00","freightAmount":"8.50","returnGoodsAmount":"0",
                      "returnFreightAmount":"0","currency":"CNY"},
           "fulfillmentOrders":[
             {"orderNumber":"xsd-1","orderId":101,"fulfillmentStatus":"PENDING_SORTING",
              "items":[{"qty":"10","gId":12345}]},
             {"orderId":7},
             {"orderNumber":"xsd-3","fulfillmentStatus":4},
             "loose",
             {"orderId":"9001","orderNumber":"xsd-4","fulfillmentStatus":"SHIPPED"}],
           "freightBills":[{"z":1,"amount":"8.50"}],
           "gatewayExtra":{"b":1,"a":2}})",
       "下单成功！\n"
       "交易主单标识：TO-88\n"
       "拆单总单号：xszd-5001\n"
       "幂等单号 upstreamOrderNo：UP-20240101-0001\n"
       "履约子单数：5\n"
       "货款：100.00，运费：8.50，应付净额：105.50\n"
       "  子单 xsd-1（ID=101，状态=PENDING_SORTING）\n"
       "  子单 -（ID=7，状态=-）\n"
       "  子单 xsd-3（ID=null，状态=-）\n"
       "  子单 -（ID=null，状态=-）\n"
       "  子单 xsd-4（ID=\"9001\"，状态=SHIPPED）\n",
       R"({
  "tradeOrderKey": "TO-88",
  "topOrderId": 5001,
  "topOrderNumber": "xszd-5001",
  "upstreamOrderNo": "UP-20240101-0001",
  "reconcileStatus": "SUBMITTED",
  "failureMessage": null,
  "submittedAt": "2024-05-01 10:00:00",
  "createdAt": "2024-05-01 10:00:01",
  "updatedAt": "2024-05-01 10:00:02",
  "splitCount": 5,
  "summary": {
    "goodsPayableAmount": "100.00",
    "discountAmount": "3.00",
    "freightAmount": "8.50",
    "returnGoodsAmount": "0",
    "returnFreightAmount": "0",
    "netPayableAmount": "105.50"
  },
  "fulfillmentOrders": [
    {
      "fulfillmentStatus": "PENDING_SORTING",
      "items": [
        {
          "gId": 12345,
          "qty": "10"
        }
      ],
      "orderId": 101,
      "orderNumber": "xsd-1"
    },
    {
      "orderId": 7
    },
    {
      "fulfillmentStatus": 4,
      "orderNumber": "xsd-3"
    },
    "loose",
    {
      "fulfillmentStatus": "SHIPPED",
      "orderId": "9001",
      "orderNumber": "xsd-4"
    }
  ],
  "freightBills": [
    {
      "amount": "8.50",
      "z": 1
    }
  ]
}
)"},
      {"no trade order key, no split master number",
       R"({"upstreamOrderNo":"UP-20240101-0001","splitCount":1,"topOrderId":null,
           "summary":{"goodsPayableAmount":"12.30","freightAmount":"0"},
           "fulfillmentOrders":[{"orderNumber":"xsd-9","orderId":9,"fulfillmentStatus":"SORTING"}]})",
       "下单成功！\n"
       "交易主单标识：-\n"
       "幂等单号 upstreamOrderNo：UP-20240101-0001\n"
       "履约子单数：1\n"
       "货款：12.30，运费：0，应付净额：\n"
       "  子单 xsd-9（ID=9，状态=SORTING）\n",
       R"({
  "tradeOrderKey": null,
  "topOrderId": null,
  "topOrderNumber": null,
  "upstreamOrderNo": "UP-20240101-0001",
  "reconcileStatus": null,
  "failureMessage": null,
  "submittedAt": null,
  "createdAt": null,
  "updatedAt": null,
  "splitCount": 1,
  "summary": {
    "goodsPayableAmount": "12.30",
    "discountAmount": "",
    "freightAmount": "0",
    "returnGoodsAmount": "",
    "returnFreightAmount": "",
    "netPayableAmount": ""
  },
  "fulfillmentOrders": [
    {
      "fulfillmentStatus": "SORTING",
      "orderId": 9,
      "orderNumber": "xsd-9"
    }
  ],
  "freightBills": []
}
)"},
      {"an empty split master number still shows its line; nothing else known",
       R"({"topOrderNumber":""})",
       "下单成功！\n"
       "交易主单标识：-\n"
       "拆单总单号：\n"
       "幂等单号 upstreamOrderNo：-\n"
       "履约子单数：0\n"
       "货款：，运费：，应付净额：\n",
       R"({
  "tradeOrderKey": null,
  "topOrderId": null,
  "topOrderNumber": "",
  "upstreamOrderNo": null,
  "reconcileStatus": null,
  "failureMessage": null,
  "submittedAt": null,
  "createdAt": null,
  "updatedAt": null,
  "splitCount": 0,
  "summary": {
    "goodsPayableAmount": "",
    "discountAmount": "",
    "freightAmount": "",
    "returnGoodsAmount": "",
    "returnFreightAmount": "",
    "netPayableAmount": ""
  },
  "fulfillmentOrders": [],
  "freightBills": []
}
)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestGateway gateway;
    // One scripted answer serves all three runs of the case: text, JSON and the alias.
    gateway.on("POST", "/open/v1/orders").reply(200, success_with(c.data));

    CliRun text = run(gateway, kOrder);
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(text.out, c.text);
    EXPECT_EQ(text.err, "");

    CliRun json = run(gateway, concat(kOrder, {"--json"}));
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.out, c.json);
    EXPECT_EQ(json.err, "");

    // The hidden alias is the same command.
    std::vector<std::string> lite = kOrder;
    lite[1] = "create-lite";
    CliRun lite_text = run(gateway, lite);
    EXPECT_EQ(lite_text.exit_code, 0) << lite_text.err;
    EXPECT_EQ(lite_text.out, c.text);

    std::vector<RecordedRequest> requests = gateway.requests();
    // Fails on a missing or an extra POST, so it also shows that none of the three runs repeated
    // its order. As the bodies must match too, neither --json nor the alias may change what is
    // sent.
    ASSERT_EQ(requests.size(), 3u);
    for (const RecordedRequest& r : requests) {
      EXPECT_EQ(r.request_line(), "POST /open/v1/orders HTTP/1.1");
      EXPECT_EQ(r.body, kOrderBody);
      EXPECT_EQ(r.header("Authorization"), "TOKEN-1");
      EXPECT_EQ(r.header("Content-Type"), "application/json");
    }
  }
}

// ---- order create: failures carry the number -------------------------------------------------

TEST_F(OrderCommandTest, CreateFailuresWithAnUnknownOutcomeAreUncertainAndCarryTheNumber) {
  struct Case {
    std::string name;
    // A function rather than a ready answer, because the script belongs to a gateway that is
    // created anew for each combination in the loops below.
    std::function<void(TestGateway::Script&)> answer;
    std::string code;
    std::string message;  // the whole message, or its start when the HTTP client words the rest
    bool message_is_prefix;
    // Empty when no HTTP response arrived; the JSON error must then leave out the status member
    // altogether.
    std::optional<int> status;
  };
  // Shared by the cases with data null and with no data member, which are both reported as "found
  // null". For create, a success without an order is an error.
  const std::string empty_data =
      "/open/v1/orders 成功响应缺少 data 字段：expected a TradeOrder object, found null";
  const std::string unusable_200 = "服务返回了无法使用的响应（HTTP 200）";
  // What these answers have in common is that the order may have been placed although the client
  // cannot tell. That covers HTTP 200 replies too: a splitCount of "2" instead of 2 makes the
  // reply unusable, yet the order may exist. A SERVICE_UNAVAILABLE envelope is reported as
  // INTERNAL_ERROR but keeps the gateway's message.
  const std::vector<Case> cases = {
      {"connection dropped after the request", [](auto& s) { s.close_after_request(); },
       "request_failed", "请求 /open/v1/orders 失败：", true, std::nullopt},
      {"success with data null", [](auto& s) { s.reply(200, R"({"success":true,"data":null})"); },
       "empty_data", empty_data, false, 200},
      {"success without data", [](auto& s) { s.reply(201, R"({"success":true})"); }, "empty_data",
       empty_data, false, 201},
      {"success with splitCount as a string",
       [](auto& s) { s.reply(200, success_with(R"({"splitCount":"2"})")); }, "invalid_response",
       unusable_200, false, 200},
      {"success with an amount given twice",
       [](auto& s) {
         // The same amount given twice is ambiguous, so the whole reply is rejected instead of one
         // value being picked.
         s.reply(200, success_with(R"({"summary":{"freightAmount":"1","freightAmount":"2"}})"));
       },
       "invalid_response", unusable_200, false, 200},
      {"server error page", [](auto& s) { s.reply(502, "<html>bad gateway</html>"); },
       "INTERNAL_ERROR", "服务返回了无法使用的响应（HTTP 502）", false, 502},
      {"service unavailable", [](auto& s) { s.fail(200, "SERVICE_UNAVAILABLE", "系统繁忙"); },
       "INTERNAL_ERROR", "系统繁忙", false, 200},
  };
  for (const Case& c : cases) {
    // Seven answers, each with a given and a generated number and in both output modes, make 28
    // runs.
    for (bool generated : {false, true}) {
      for (bool json : {false, true}) {
        SCOPED_TRACE(c.name + (generated ? ", generated number" : ", given number") +
                     (json ? ", --json" : ""));
        TestGateway gateway;
        c.answer(gateway.on("POST", "/open/v1/orders"));
        std::vector<std::string> args = {"order", "create", "--item", "1:1"};
        if (!generated) {
          args = concat(args, {"--upstream-order-no", kNumber});
        }
        if (json) {
          args.push_back("--json");
        }

        CliRun r = run(gateway, args);
        EXPECT_EQ(r.exit_code, 5);
        EXPECT_EQ(r.out, "");
        // One POST, never a second one under any number.
        ASSERT_EQ(gateway.count(), 1u);
        // Taken from the posted body, since a generated number is not known beforehand. The error
        // output must then name this very number, because a retry under another one could place a
        // second order.
        std::string number = gateway.last().json()["upstreamOrderNo"].get<std::string>();
        if (generated) {
          // Only the form of a generated number can be checked here, by a helper that gets a fixed
          // digit string to compare with.
          EXPECT_TRUE(is_generated_order_no(number, "20231114221320")) << number;
        } else {
          EXPECT_EQ(number, kNumber);
        }

        if (!json) {
          std::string first = "错误 [" + c.code + "]：" + c.message;
          std::string rest = "幂等单号 upstreamOrderNo：" + number + "\n" + uncertain_hint(number);
          // Guards the arithmetic below: if stderr were shorter than rest, the unsigned
          // subtraction would wrap and substr would throw. It also ensures that the start and the
          // end do not overlap.
          ASSERT_GE(r.err.size(), first.size() + rest.size());
          EXPECT_EQ(r.err.substr(0, first.size()), first);
          EXPECT_EQ(r.err.substr(r.err.size() - rest.size()), rest);
          if (!c.message_is_prefix) {
            // With the full message known, nothing may stand between the first line and the
            // number. For the prefix case, the HTTP client's own wording fills that gap and is not
            // compared.
            EXPECT_EQ(r.err, first + "\n" + rest);
          }
          continue;
        }
        // Parses the whole of stderr, so any extra text around the JSON document would make the
        // test fail.
        Json doc = Json::parse(r.err);
        EXPECT_EQ(doc["exit_code"], 5);
        EXPECT_EQ(doc["error"], c.code);
        if (!c.message_is_prefix) {
          EXPECT_EQ(doc["message"], c.message);
        }
        EXPECT_EQ(doc["uncertain"], true);
        EXPECT_EQ(doc["upstreamOrderNo"], number);
        EXPECT_EQ("建议：" + doc["hint"].get<std::string>() + "\n", uncertain_hint(number));
        if (c.status) {
          EXPECT_EQ(doc["status"], *c.status);
        } else {
          EXPECT_FALSE(doc.contains("status"));
        }
      }
    }
  }
}

// The gateway's answer here is a definite refusal, so the exit code is 1 instead of 5. The JSON is
// compared in full, which also shows that it has no uncertain member and no status.
TEST_F(OrderCommandTest, CreateRefusalsAreGatewayErrorsWithTheirHintAndTheNumber) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::string text;
    std::string json;
  };
  // Holds a literal placeholder where the number belongs, unlike uncertain_hint, which inserts the
  // real one. The number itself is on the line before the hint.
  const std::string in_progress_hint =
      "相同 upstreamOrderNo 仍在处理中，请稍后调用 mibu-partner order get --upstream-order-no "
      "<单号> 只读核对，或用原单号重试。";
  const std::string credit_hint =
      "当前账号月结可用额度不足或存在未支付的月结逾期订单，请核对月结额度与逾期账单后再试。";
  // The HTTP status does not decide the outcome: 409 and 200 both lead to exit code 1, with the
  // error code taken from the envelope. The gateway's requestId comes out as traceId, last in the
  // JSON, and text mode does not show it.
  const std::vector<Case> cases = {
      {"order in progress", 409, fail_envelope("ORDER_IN_PROGRESS", "订单处理中"),
       "错误 [ORDER_IN_PROGRESS]：订单处理中\n"
       "幂等单号 upstreamOrderNo：" +
           kNumber + "\n建议：" + in_progress_hint + "\n",
       "{\n"
       "  \"ok\": false,\n"
       "  \"exit_code\": 1,\n"
       "  \"error\": \"ORDER_IN_PROGRESS\",\n"
       "  \"message\": \"订单处理中\",\n"
       "  \"upstreamOrderNo\": \"" +
           kNumber +
           "\",\n"
           "  \"hint\": \"" +
           in_progress_hint +
           "\"\n"
           "}\n"},
      {"monthly credit denied, with the gateway's request id", 200,
       R"({"success":false,"code":"MONTH_CREDIT_DENIED","message":"月结额度不足",)"
       R"("requestId":"req-77"})",
       "错误 [MONTH_CREDIT_DENIED]：月结额度不足\n"
       "幂等单号 upstreamOrderNo：" +
           kNumber + "\n建议：" + credit_hint + "\n",
       "{\n"
       "  \"ok\": false,\n"
       "  \"exit_code\": 1,\n"
       "  \"error\": \"MONTH_CREDIT_DENIED\",\n"
       "  \"message\": \"月结额度不足\",\n"
       "  \"upstreamOrderNo\": \"" +
           kNumber +
           "\",\n"
           "  \"hint\": \"" +
           credit_hint +
           "\",\n"
           "  \"traceId\": \"req-77\"\n"
           "}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestGateway gateway;
    gateway.on("POST", "/open/v1/orders").reply(c.status, c.body);

    CliRun text = run(gateway, kOrder);
    EXPECT_EQ(text.exit_code, 1);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, c.text);

    CliRun json = run(gateway, concat(kOrder, {"--json"}));
    EXPECT_EQ(json.exit_code, 1);
    EXPECT_EQ(json.out, "");
    EXPECT_EQ(json.err, c.json);
    // One request for each of the two runs, so a refusal is not retried.
    EXPECT_EQ(gateway.count(), 2u);
  }
}

TEST_F(OrderCommandTest, CreateFailuresBeforeThePostSendNoOrder) {
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool password;      // account and password known (a login is possible)
    bool login_broken;  // the login service answers HTTP 500
    int exit_code;
    std::string err;
    // How many requests the gateway may see in total, since the login is the only request these
    // cases can make.
    std::size_t login_requests;
  };
  // The order of the steps shows in the counts. The invalid order has a password at hand yet
  // causes no login, so the order is checked first. A failed login gives exit code 5 like a lost
  // POST, but without the uncertain hint, because no order had been sent yet.
  const std::vector<Case> cases = {
      {"invalid order: no login and nothing sent",
       {"order", "create", "--upstream-order-no", kNumber},
       true,
       false,
       2,
       "错误 [missing_items]：items 不能为空，至少需要包含一项商品\n",
       0},
      {"not logged in: the number is not attached to an Auth error", kOrder, false, false, 3,
       "错误 [not_logged_in]：尚未登录或会话已过期，请先执行 login 或提供账号密码环境变量\n" +
           kAuthHint,
       0},
      {"the login fails on the network side: the number is attached", kOrder, true, true, 5,
       "错误 [login_http_error]：登录接口返回 HTTP 500\n"
       "幂等单号 upstreamOrderNo：" +
           kNumber + "\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestGateway gateway;
    // Removes the fixture's token, which would make a login needless, and the password left by the
    // previous case. run() puts the base URL back.
    host.env.clear();
    if (c.password) {
      host.env["MIBU_PARTNER_ACCOUNT"] = "13800000000";
      host.env["MIBU_PARTNER_PASSWORD"] = "secret-pw";
    }
    if (c.login_broken) {
      gateway.on("POST", "/login").reply(500, "");
    }
    // No order answer is scripted: none of these may reach the order endpoint.

    CliRun r = run(gateway, c.args);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(gateway.count(), c.login_requests);
    // The count alone would also be met by a single order request, so the path is checked as well.
    for (const RecordedRequest& request : gateway.requests()) {
      EXPECT_EQ(request.path, "/login");
    }
  }
}

// The expected exchange is order, login, order. The repetition must be the same to the byte,
// number included, so that the gateway can recognise it as the same order.
TEST_F(OrderCommandTest, CreateRefusedTokenLogsInOnceAndRepeatsTheIdenticalPost) {
  struct Case {
    std::string name;
    bool second_refused;
    int exit_code;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"the repetition succeeds", false, 0,
       "下单成功！\n交易主单标识：TO-1\n幂等单号 upstreamOrderNo：" + kNumber +
           "\n履约子单数：0\n货款：，运费：，应付净额：\n",
       ""},
      {"the repetition is refused too: that answer is final", true, 3, "",
       "错误 [AUTH_FAILED]：still expired\n" + kAuthHint},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestGateway gateway;
    // A new directory per case, so the second case also starts from a cached OLD-TOKEN and not
    // from what the first run left behind.
    TempDir files;
    std::vector<std::string> login = cached_session_with_password(gateway, host, files);
    // Answers are used in the order they are scripted: this refusal meets the first POST, and the
    // one added below meets the repetition. The reference matters, as the second answer has to
    // reach the gateway's own script.
    auto& orders = gateway.on("POST", "/open/v1/orders").fail(401, "AUTH_FAILED", "expired");
    if (c.second_refused) {
      orders.fail(401, "AUTH_FAILED", "still expired");
    } else {
      orders.ok(Json{{"tradeOrderKey", "TO-1"}, {"upstreamOrderNo", kNumber}});
    }

    CliRun r = run(gateway, concat(kOrder, login));
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);

    std::vector<RecordedRequest> requests = gateway.requests();
    // Must be a fatal check, because the lines below index up to requests[2].
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].request_line(), "POST /open/v1/orders HTTP/1.1");
    EXPECT_EQ(requests[0].header("Authorization"), "OLD-TOKEN");
    EXPECT_EQ(requests[1].request_line(), "POST /login HTTP/1.1");
    // The password travels encrypted with the public key from the key file, so the test decrypts
    // it with the private half instead of comparing the sent text.
    EXPECT_EQ(decrypt_base64(rsa_test_key(2048), requests[1].json()["pwd"].get<std::string>()),
              "secret-pw");
    EXPECT_EQ(requests[2].request_line(), "POST /open/v1/orders HTTP/1.1");
    EXPECT_EQ(requests[2].header("Authorization"), "NEW-TOKEN");
    EXPECT_EQ(requests[0].body, kOrderBody);
    EXPECT_EQ(requests[2].body, kOrderBody);
  }
}

// Counterpart of the cached session: a token from the environment is used as it is, and its
// refusal ends the command.
TEST_F(OrderCommandTest, CreateWithAGivenTokenReturnsARefusalWithoutLoggingIn) {
  // A password in the environment is ignored when a token is given.
  host.env["MIBU_PARTNER_ACCOUNT"] = "13800000000";
  host.env["MIBU_PARTNER_PASSWORD"] = "secret-pw";
  TestGateway gateway;
  // No login is scripted: the one request below shows that none is tried.
  gateway.on("POST", "/open/v1/orders").fail(401, "AUTH_FAILED", "expired");

  CliRun r = run(gateway, kOrder);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "");
  // The number is missing here although the order was posted: authentication errors leave it out,
  // whereas other refusals print it.
  EXPECT_EQ(r.err, "错误 [AUTH_FAILED]：expired\n" + kAuthHint);
  ASSERT_EQ(gateway.count(), 1u);
  EXPECT_EQ(gateway.last().path, "/open/v1/orders");
  EXPECT_EQ(gateway.last().header("Authorization"), "TOKEN-1");
}

// ---- order get and order list ----------------------------------------------------------------

TEST_F(OrderCommandTest, GetAsksForTheOneGivenKey) {
  struct Case {
    std::vector<std::string> options;
    std::string target;
  };
  const std::string detail = "/open/v1/orders/detail?";
  // Keys are trimmed and then percent-encoded: " xsd 1/2 " becomes xsd%201%2F2, with a space as
  // %20 and not as a plus sign. The characters ~ _ . - stay as they are, and other text is encoded
  // by its UTF-8 bytes. includeItems follows the key wherever it was typed and is left out when
  // not given. The last id is the largest unsigned 64-bit value, which a signed or floating-point
  // type would not carry exactly.
  const std::vector<Case> cases = {
      {{"--upstream-order-no", "  UP-1\t"}, detail + "upstreamOrderNo=UP-1"},
      {{"--upstream-order-no", "a~b_c.d-E9"}, detail + "upstreamOrderNo=a~b_c.d-E9"},
      {{"--top-order-number", "xszd 中/1"}, detail + "topOrderNumber=xszd%20%E4%B8%AD%2F1"},
      {{"--order-number", " xsd 1/2 "}, detail + "orderNumber=xsd%201%2F2"},
      {{"--order-number", "a&b=c?d#e+f%"}, detail + "orderNumber=a%26b%3Dc%3Fd%23e%2Bf%25"},
      {{"--order-id", "5", "--include-items", "false"}, detail + "orderId=5&includeItems=false"},
      {{"--include-items", "true", "--top-order-number", "T"},
       detail + "topOrderNumber=T&includeItems=true"},
      // Blank text keys do not count, so the id is the one key here.
      {{"--upstream-order-no", " ", "--order-number", "", "--order-id", "18446744073709551615"},
       detail + "orderId=18446744073709551615"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    TestGateway gateway;
    // The answer is scripted for the path alone; the query string is checked through the request
    // line below.
    gateway.on("GET", "/open/v1/orders/detail").ok(Json{{"tradeOrderKey", "TO-1"}});
    CliRun r = run(gateway, concat({"order", "get"}, c.options));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"tradeOrderKey\": \"TO-1\"\n}\n");
    ASSERT_EQ(gateway.count(), 1u);
    RecordedRequest request = gateway.last();
    EXPECT_EQ(request.request_line(), "GET " + c.target + " HTTP/1.1");
    EXPECT_EQ(request.header("Authorization"), "TOKEN-1");
    EXPECT_EQ(request.body, "");
    EXPECT_FALSE(request.header("Content-Type"));
  }
}

// Usage errors exit with code 2. The tests run with no credentials at all, so checking the token
// first would turn them into exit code 3.
TEST_F(OrderCommandTest, GetKeyMistakesAreReportedBeforeAnyTokenOrRequest) {
  struct Case {
    std::vector<std::string> options;
    std::string err;
  };
  const std::string missing =
      "错误 [missing_order_key]：请传入 --upstream-order-no、--top-order-number、--order-number "
      "或 --order-id 之一\n";
  const std::string conflicting =
      "错误 [conflicting_order_keys]：--upstream-order-no、--top-order-number、--order-number、"
      "--order-id 只能四选一传入\n";
  // Keys are counted before the id is checked. An id of 0 beside a real order number is a
  // conflict, but with a blank number or alone it is an invalid id. --include-items is not a key,
  // so by itself it still counts as missing.
  const std::vector<Case> cases = {
      {{}, missing},
      {{"--include-items", "true"}, missing},
      {{"--upstream-order-no", "  ", "--top-order-number", "\t", "--order-number", ""}, missing},
      {{"--upstream-order-no", "A", "--order-number", "B"}, conflicting},
      {{"--top-order-number", "A", "--order-id", "5"}, conflicting},
      {{"--order-id", "0", "--order-number", "X"}, conflicting},
      {{"--order-id", "0"}, "错误 [invalid_order_id]：orderId 必须为正整数\n"},
      {{"--order-id", "0", "--upstream-order-no", " "},
       "错误 [invalid_order_id]：orderId 必须为正整数\n"},
  };
  // No token and no way to log in: a key mistake still comes first.
  host.env.clear();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    TestGateway gateway;
    CliRun r = run(gateway, concat({"order", "get"}, c.options));
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(gateway.count(), 0u);
  }
}

TEST_F(OrderCommandTest, ListPostsTheGivenFiltersInTheirOrderAsTyped) {
  struct Case {
    std::vector<std::string> options;
    std::string body;
  };
  // Filters are passed on unchecked and, unlike the keys of order get, untrimmed. Being given is
  // what counts, not the value: page 0 and an empty cursor are sent, while options left out do not
  // appear, down to an empty object. The members follow a fixed order whatever the order on the
  // command line. --include-items is a plain flag here, not an option with a value.
  const std::vector<Case> cases = {
      {{}, "{}"},
      {{"--include-items"}, R"({"includeItems":true})"},
      {{"--page", "0", "--page-size", "1000"}, R"({"page":0,"pageSize":1000})"},
      {{"--cursor", "", "--page", "4294967295"}, R"({"cursor":"","page":4294967295})"},
      {{"--page-size",
        "20",
        "--page",
        "3",
        "--cursor",
        "c1",
        "--include-items",
        "--fulfillment-status",
        "NOT_A_STATUS",
        "--updated-since",
        "2024-01-01 00:00:00",
        "--end-date",
        "2024/02/01",
        "--begin-date",
        "2024-01-01",
        "--order-number",
        "xsd-1",
        "--top-order-number",
        "xszd-1",
        "--upstream-order-no",
        " 单号 1 "},
       R"({"upstreamOrderNo":" 单号 1 ","topOrderNumber":"xszd-1","orderNumber":"xsd-1",)"
       R"("beginDate":"2024-01-01","endDate":"2024/02/01","updatedSince":"2024-01-01 00:00:00",)"
       R"("fulfillmentStatus":"NOT_A_STATUS","includeItems":true,"cursor":"c1","page":3,)"
       R"("pageSize":20})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    TestGateway gateway;
    gateway.on("POST", "/open/v1/orders/list").ok(Json{{"records", Json::array()}});
    CliRun r = run(gateway, concat({"order", "list"}, c.options));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "{\n  \"records\": []\n}\n");
    ASSERT_EQ(gateway.count(), 1u);
    RecordedRequest request = gateway.last();
    EXPECT_EQ(request.request_line(), "POST /open/v1/orders/list HTTP/1.1");
    EXPECT_EQ(request.body, c.body);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(request.header("Authorization"), "TOKEN-1");
  }
}

// ---- what the four read commands share -------------------------------------------------------

struct ReadCommand {
  std::vector<std::string> args;
  std::string method;
  // Used to script the gateway. The target below adds the query string and is what the request
  // line must show; for the POST commands the two are equal.
  std::string path;
  std::string target;
  std::string body;
};

// Minimal calls of the four commands, so the tests below check shared behaviour in one loop. A new
// read command gets the same checks by adding an entry here.
const std::vector<ReadCommand> kReadCommands = {
    {{"order", "get", "--order-id", "5"},
     "GET",
     "/open/v1/orders/detail",
     "/open/v1/orders/detail?orderId=5",
     ""},
    {{"order", "list", "--page", "1"},
     "POST",
     "/open/v1/orders/list",
     "/open/v1/orders/list",
     R"({"page":1})"},
    {{"temp-order", "list", "--status", "ALL"},
     "POST",
     "/open/v1/temporary-orders/list",
     "/open/v1/temporary-orders/list",
     R"({"status":"ALL"})"},
    {{"temp-order", "get", "--number", "lsd-1"},
     "GET",
     "/open/v1/temporary-orders/detail",
     "/open/v1/temporary-orders/detail?temporaryOrderNumber=lsd-1",
     ""},
};

// Expects the same output with and without --json, since these commands print the data as JSON in
// either case.
TEST_F(OrderCommandTest, ReadCommandsPrintTheirDataSortedInBothModes) {
  struct Answer {
    std::string body;
    std::string out;
  };
  // Object keys come out sorted at every level and numbers are re-written, so 12.30 prints as
  // 12.3. A success without data prints null and exits with 0, whereas create treats the same
  // answer as an error.
  const std::vector<Answer> answers = {
      {R"({"success":true,"data":{"b":1,"a":{"d":"甲\n\"乙\"","c":[]},"e":12.30}})",
       "{\n  \"a\": {\n    \"c\": [],\n    \"d\": \"甲\\n\\\"乙\\\"\"\n  },\n  \"b\": 1,\n"
       "  \"e\": 12.3\n}\n"},
      {R"({"success":true})", "null\n"},
      {R"({"success":true,"data":[]})", "[]\n"},
  };
  for (const ReadCommand& command : kReadCommands) {
    for (const Answer& answer : answers) {
      for (bool json : {false, true}) {
        SCOPED_TRACE(command.target + " " + answer.body + (json ? " --json" : ""));
        TestGateway gateway;
        gateway.on(command.method, command.path).reply(200, answer.body);
        CliRun r = run(gateway, json ? concat(command.args, {"--json"}) : command.args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, answer.out);
        EXPECT_EQ(r.err, "");
      }
    }
  }
}

TEST_F(OrderCommandTest, ReadCommandsLogInOnceAfterARefusedTokenAndAreNeverUncertain) {
  for (const ReadCommand& command : kReadCommands) {
    SCOPED_TRACE(command.target);
    {
      // A refused token: one login, one identical repetition.
      TestGateway gateway;
      TempDir files;
      // Called in every iteration because the second block clears the environment, and the cached
      // session is tied to this iteration's gateway.
      std::vector<std::string> login = cached_session_with_password(gateway, host, files);
      gateway.on(command.method, command.path)
          .fail(401, "AUTH_FAILED", "expired")
          .ok(Json{{"ok", 1}});
      CliRun r = run(gateway, concat(command.args, login));
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(r.out, "{\n  \"ok\": 1\n}\n");
      std::vector<RecordedRequest> requests = gateway.requests();
      ASSERT_EQ(requests.size(), 3u);
      EXPECT_EQ(requests[1].path, "/login");
      // Positions 0 and 2 are the command's own requests, with the login between them. They may
      // differ in the token only.
      for (std::size_t i : {0u, 2u}) {
        EXPECT_EQ(requests[i].request_line(), command.method + " " + command.target + " HTTP/1.1");
        EXPECT_EQ(requests[i].body, command.body);
        EXPECT_EQ(requests[i].header("Authorization"), i == 0 ? "OLD-TOKEN" : "NEW-TOKEN");
      }
    }
    {
      // A read that may not have been answered is not an uncertain write.
      TestGateway gateway;
      // Drops the account and password set in the first block, so this part runs with just a given
      // token.
      host.env.clear();
      host.env["MIBU_PARTNER_TOKEN"] = "TOKEN-1";
      gateway.on(command.method, command.path).close_after_request();
      CliRun r = run(gateway, concat(command.args, {"--json"}));
      // The same exit code and error as a dropped create, but reading again changes nothing, so
      // there is no uncertain flag, hint or number.
      EXPECT_EQ(r.exit_code, 5);
      EXPECT_EQ(r.out, "");
      Json doc = Json::parse(r.err);
      EXPECT_EQ(doc["error"], "request_failed");
      EXPECT_FALSE(doc.contains("uncertain"));
      EXPECT_FALSE(doc.contains("hint"));
      EXPECT_FALSE(doc.contains("upstreamOrderNo"));
      // A dropped connection is not retried, not even for a read; the single repetition above is
      // reserved for a refused token.
      EXPECT_EQ(gateway.count(), 1u);
    }
  }
}

}  // namespace
}  // namespace mibu::testing
