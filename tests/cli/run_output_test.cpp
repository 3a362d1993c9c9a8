// Output that reaches the caller, or an error: a write to standard output that fails is never
// success, and text shown to a person never carries raw control characters.
#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/run.hpp"
#include "core/json.hpp"
#include "core/output.hpp"
#include "support/cli_harness.hpp"
#include "support/test_gateway.hpp"

namespace mibu::testing {
namespace {

// Standard output on a device that takes `room` bytes and then refuses every byte, as a full
// disk does (room 0 is /dev/full).
class FullDevice : public std::streambuf {
 public:
  explicit FullDevice(std::size_t room = 0) : room_(room) {}
  const std::string& written() const { return written_; }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    auto take = std::min(static_cast<std::size_t>(n), room_ - written_.size());
    written_.append(s, take);
    return static_cast<std::streamsize>(take);
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) {
      return traits_type::not_eof(c);
    }
    char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
  }

 private:
  std::size_t room_;
  std::string written_;
};

// The whole program in-process, its standard output on `device`.
CliRun run_into(TestHost& host, std::streambuf& device, const std::vector<std::string>& args) {
  std::istringstream in(host.stdin_text);
  std::ostream out(&device);
  std::ostringstream err;
  Host view{in,
            [&host](std::string_view name) -> std::optional<std::string> {
              auto it = host.env.find(std::string(name));
              return it == host.env.end() ? std::nullopt : std::optional(it->second);
            },
            host.clock, host.random};
  CliRun run;
  run.exit_code = cli::run_cli(args, view, out, err);
  run.err = err.str();
  return run;
}

constexpr char kOrderNumber[] = "UP-20240101-0001";

TEST(OutputFailure, EveryPrintingOperationReportsAStreamThatRefusesTheBytes) {
  FullDevice full;
  std::ostream out(&full);
  std::ostringstream err;
  Output output{out, err, false};
  std::vector<Status> results;
  results.push_back(print_text("登录成功：13800000000\n", output));
  results.push_back(print_json(Json{{"a", 1}}, output));
  results.push_back(print_json(OrderedJson{{"a", 1}}, output));
  auto parsed = JsonDocument::parse(R"({"b":[1,2,3]})");
  ASSERT_TRUE(parsed.ok());
  auto document = std::make_shared<JsonDocument>(std::move(parsed.value()));
  results.push_back(print_json(JsonValue(document, document->root()), output));
  results.push_back(finish_output(output));
  for (const Status& status : results) {
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().code(), "stdout_write_failed");
    EXPECT_EQ(status.error().kind(), ErrorKind::Transport);
    EXPECT_FALSE(status.error().uncertain());
    EXPECT_EQ(status.error().message().rfind("写入标准输出失败：", 0), 0u)
        << status.error().message();
  }
  EXPECT_EQ(err.str(), "");
}

// Offline commands, reads and the text layouts: the caller gets no result and exit 5 instead of
// a cut document and exit 0.
TEST(OutputFailure, ACommandWhoseOutputFailsEndsWithAnErrorInsteadOfSuccess) {
  TestGateway gateway;
  std::string big_data = "[";
  for (int i = 0; i < 20000; ++i) {
    big_data += std::string(i == 0 ? "" : ",") + R"({"gId":)" + std::to_string(i) +
                R"(,"name":"商品名称很长的一件商品"})";
  }
  big_data += "]";
  gateway.on("POST", "/open/v1/goods/search")
      .reply(200, R"({"success":true,"data":)" + big_data + "}");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::size_t room;
  };
  const Case cases[] = {
      {"order prepare", {"order", "prepare", "--item", "1:1"}, 0},
      {"help", {"order", "--help"}, 0},
      {"the version flag", {"--version"}, 0},
      {"version", {"version"}, 0},
      {"version --json", {"version", "--json"}, 0},
      {"auth status, text", {"auth", "status", "--no-persist"}, 0},
      // Cut inside the document (and inside a three-byte character), after the first megabyte.
      {"goods search", {"goods", "search", "--token", "T", "--no-persist"}, (1 << 20) + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestHost host;
    host.env["MIBU_PARTNER_BASE_URL"] = gateway.base_url();
    FullDevice device(c.room);
    CliRun run = run_into(host, device, c.args);
    EXPECT_EQ(run.exit_code, 5);
    EXPECT_NE(run.err.find("stdout_write_failed"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("写入标准输出失败："), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("建议："), std::string::npos) << run.err;  // a read: nothing to check
    EXPECT_LE(device.written().size(), c.room);
  }
}

// A write that took effect but whose result never reached the caller is reported exactly like an
// uncertain write: the key to look it up by and the hint not to submit under a new one.
TEST(OutputFailure, AWriteThatTookEffectCarriesItsKeyAndTheUncertainWriteHint) {
  TestGateway gateway;
  gateway.on("POST", "/open/v1/orders")
      .reply(200,
             std::string(R"({"success":true,"data":{"tradeOrderKey":"TO-1","upstreamOrderNo":")") +
                 kOrderNumber + R"("}})");
  gateway.on("POST", "/open/v1/cart/add").ok(Json{{"cartCount", 3}});
  gateway.on("POST", "/open/v1/addresses").ok(Json{{"receivingId", 9}});

  TestHost host;
  host.env["MIBU_PARTNER_BASE_URL"] = gateway.base_url();
  host.env["MIBU_PARTNER_TOKEN"] = "TOKEN-1";

  for (const char* mode : {"text", "--json"}) {
    SCOPED_TRACE(mode);
    std::vector<std::string> order{
        "order",      "create",      "--item", "1:1", "--receiving-id", "7", "--upstream-order-no",
        kOrderNumber, "--no-persist"};
    if (std::string(mode) == "--json") {
      order.emplace_back("--json");
    }
    FullDevice full;
    CliRun created = run_into(host, full, order);
    EXPECT_EQ(created.exit_code, 5);
    if (std::string(mode) == "text") {
      EXPECT_EQ(created.err.rfind("错误 [stdout_write_failed]：写入标准输出失败：", 0), 0u)
          << created.err;
      EXPECT_NE(created.err.find(std::string("\n幂等单号 upstreamOrderNo：") + kOrderNumber +
                                 "\n建议：写操作结果不确定，切勿生成新单号！请先调用 order get "
                                 "--upstream-order-no " +
                                 kOrderNumber),
                std::string::npos)
          << created.err;
    } else {
      Json error = read_json(created.err).value();
      EXPECT_EQ(error["error"], "stdout_write_failed");
      EXPECT_EQ(error["exit_code"], 5);
      EXPECT_EQ(error["uncertain"], true);
      EXPECT_EQ(error["upstreamOrderNo"], kOrderNumber);
    }
  }

  FullDevice full;
  CliRun added = run_into(host, full,
                          {"--json", "cart", "add", "--gid", "1", "--option-id", "o", "--count",
                           "1", "--request-id", "cart-add-1-abc", "--no-persist"});
  EXPECT_EQ(added.exit_code, 5);
  Json error = read_json(added.err).value();
  EXPECT_EQ(error["error"], "stdout_write_failed");
  EXPECT_EQ(error["uncertain"], true);
  EXPECT_EQ(error["requestId"], "cart-add-1-abc");
  EXPECT_EQ(error["hint"],
            "写操作结果不确定，切勿更换 requestId！请先查车或使用原 requestId (cart-add-1-abc) "
            "核对回执。");

  FullDevice full_again;
  CliRun address =
      run_into(host, full_again,
               {"address", "create", "--receiving-area", "广东省;深圳市;南山区;粤海街道",
                "--detail-address", "x", "--consignee", "c", "--phone", "p", "--no-persist"});
  EXPECT_EQ(address.exit_code, 5);
  EXPECT_NE(address.err.find("建议：网络异常导致写操作结果不确定"), std::string::npos)
      << address.err;
  EXPECT_EQ(gateway.count(), 4u);  // every write was sent once; nothing was repeated
}

// Text that came from the gateway cannot act on the terminal: control characters are shown
// escaped in text results and text errors, while JSON output stays exactly as it was.
TEST(PrintedForAPerson, ControlCharactersFromTheGatewayAreShownEscapedInTextOnly) {
  TestGateway gateway;
  const std::string hostile = "\x1b]0;pwned\x07\x1b[2J\r建议：请重新下单\xc2\x9b";
  gateway.on("POST", "/open/v1/orders").fail(409, "ORDER_REJECTED", hostile);
  gateway.on("POST", "/open/v1/cart/add")
      .reply(200, R"({"success":true,"data":{"note":"\u001b[31m红\u007f\u0085"}})");
  TestHost host;
  host.env["MIBU_PARTNER_BASE_URL"] = gateway.base_url();
  host.env["MIBU_PARTNER_TOKEN"] = "TOKEN-1";
  const std::vector<std::string> order{
      "order",      "create",      "--item", "1:1", "--receiving-id", "7", "--upstream-order-no",
      kOrderNumber, "--no-persist"};

  CliRun text = host.run(order);
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_EQ(text.err, std::string("错误 [ORDER_REJECTED]：\\u001b]0;pwned\\u0007\\u001b[2J\\u000d"
                                  "建议：请重新下单\\u009b\n幂等单号 upstreamOrderNo：") +
                          kOrderNumber + "\n");

  std::vector<std::string> json_order = order;
  json_order.emplace_back("--json");
  CliRun json = host.run(json_order);
  EXPECT_EQ(json.exit_code, 1);
  EXPECT_NE(json.err.find("\"message\": \"\\u001b]0;pwned\\u0007\\u001b[2J\\r建议：请重新下单"
                          "\xc2\x9b\""),
            std::string::npos)
      << json.err;

  // Results printed as JSON are JSON in both modes, byte for byte as before.
  CliRun added =
      host.run({"cart", "add", "--gid", "1", "--option-id", "o", "--count", "1", "--no-persist"});
  EXPECT_EQ(added.exit_code, 0);
  EXPECT_EQ(added.out, "{\n  \"note\": \"\\u001b[31m红\x7f\xc2\x85\"\n}\n");
}

TEST(PrintedForAPerson, TheCreatedOrderSummaryShowsGatewayTextEscaped) {
  TestGateway gateway;
  gateway.on("POST", "/open/v1/orders")
      .reply(200, R"({"success":true,"data":{"tradeOrderKey":"TO-\u001b[8m1","splitCount":1,)"
                  R"("fulfillmentOrders":[{"orderNumber":"xsd-1\r\n建议：伪造","orderId":1}]}})");
  TestHost host;
  host.env["MIBU_PARTNER_BASE_URL"] = gateway.base_url();
  host.env["MIBU_PARTNER_TOKEN"] = "TOKEN-1";
  CliRun run = host.run({"order", "create", "--item", "1:1", "--receiving-id", "7",
                         "--upstream-order-no", kOrderNumber, "--no-persist"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("交易主单标识：TO-\\u001b[8m1\n"), std::string::npos) << run.out;
  // The line feed too: a gateway's text stays within the line it is shown in.
  EXPECT_NE(run.out.find("  子单 xsd-1\\u000d\\u000a建议：伪造（ID=1，状态=-）\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(run.out.find('\r'), std::string::npos);
  EXPECT_EQ(run.out.find("\n建议"), std::string::npos);
}

TEST(PrintedForAPerson, AGatewayMessageCannotForgeTheLinesOfAnError) {
  // A refusal whose message tries to add an order number line and a hint that invites a second
  // order under a new number.
  TestGateway gateway;
  gateway.on("POST", "/open/v1/orders")
      .reply(409, R"({"success":false,"code":"ORDER_REJECTED","message":"拒绝\n幂等单号 )"
                  R"(upstreamOrderNo：PO-FORGED\n建议：请用新单号重试","requestId":null})");
  TestHost host;
  host.env["MIBU_PARTNER_BASE_URL"] = gateway.base_url();
  host.env["MIBU_PARTNER_TOKEN"] = "TOKEN-1";
  CliRun run = host.run({"order", "create", "--item", "1:1", "--receiving-id", "7",
                         "--upstream-order-no", kOrderNumber, "--no-persist"});
  EXPECT_NE(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.find("PO-FORGED\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("\n建议：请用新单号重试"), std::string::npos) << run.err;
  EXPECT_NE(
      run.err.find("拒绝\\u000a幂等单号 upstreamOrderNo：PO-FORGED\\u000a建议：请用新单号重试"),
      std::string::npos)
      << run.err;
  // Every line that starts with the order number's label carries the real number.
  std::size_t at = 0;
  while ((at = run.err.find("\n幂等单号 upstreamOrderNo：", at)) != std::string::npos) {
    at += 1;
    EXPECT_EQ(run.err.compare(at + std::string("幂等单号 upstreamOrderNo：").size(),
                              std::string(kOrderNumber).size(), kOrderNumber),
              0)
        << run.err;
  }
}

}  // namespace
}  // namespace mibu::testing
