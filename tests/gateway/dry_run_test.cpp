// --dry-run on every write command: the request printed as it would be sent, with its key, and
// nothing sent, nobody logged in, no session file written.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/catalog_test_support.hpp"

namespace mibu::testing {
namespace {

constexpr char kAccount[] = "13800000000";

struct WriteCase {
  std::vector<std::string> command;
  std::string path;
  std::string key_name;  // empty: address create has no key
  std::string key;       // the key given, or empty when the run generates one
};

const std::vector<WriteCase> kWrites = {
    {{"order", "create", "--item", "200201:2", "--receiving-id", "7", "--upstream-order-no",
      "PO-20270105-0001"},
     "/open/v1/orders",
     "upstreamOrderNo",
     "PO-20270105-0001"},
    {{"order", "create", "--item", "200201:2", "--receiving-id", "7"},
     "/open/v1/orders",
     "upstreamOrderNo",
     ""},
    {{"address", "create", "--receiving-area", "广东省;深圳市;南山区;粤海街道", "--detail-address",
      "科技园 1 号", "--consignee", "张三", "--phone", "13800000000"},
     "/open/v1/addresses",
     "",
     ""},
    {{"cart", "add", "--gid", "200201", "--option-id", "200201-1", "--count", "2", "--request-id",
      "rid-add-1"},
     "/open/v1/cart/add",
     "requestId",
     "rid-add-1"},
    {{"cart", "add", "--gid", "200201", "--option-id", "200201-1", "--count", "2"},
     "/open/v1/cart/add",
     "requestId",
     ""},
    {{"cart", "batch-add", "--item", "200201:200201-1:2", "--item", "300101:300101-1:1",
      "--request-id", "rid-batch-1", "--no-cart"},
     "/open/v1/cart/batch-add",
     "requestId",
     "rid-batch-1"},
    {{"cart", "update", "--item-id", "i1", "--option-id", "200201-1", "--count", "3",
      "--request-id", "rid-upd-1"},
     "/open/v1/cart/update",
     "requestId",
     "rid-upd-1"},
    {{"cart", "remove", "i1", "i2", "--request-id", "rid-rm-1"},
     "/open/v1/cart/remove",
     "requestId",
     "rid-rm-1"},
};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(DryRun, EveryWritePrintsItsRequestAndSendsNothing) {
  for (const WriteCase& c : kWrites) {
    SCOPED_TRACE(c.command[0] + " " + c.command[1] + (c.key.empty() ? " (key generated)" : ""));
    // A login would be possible, and there is no cached session: a dry run must not log in.
    CatalogBench dry;
    std::filesystem::path log = dry.dir / "audit.log";
    CliRun run =
        dry.run(with(c.command, {"--dry-run"}),
                with(dry.login_options(kAccount), {"--json", "--log-file", path_to_utf8(log)}));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(dry.gw.count(), 0u);
    EXPECT_FALSE(std::filesystem::exists(dry.session_file()));
    EXPECT_EQ(read_file(log), "");

    OrderedJson printed = OrderedJson::parse(run.out);
    EXPECT_EQ(printed.value("dryRun", false), true);
    EXPECT_EQ(printed.value("method", ""), "POST");
    EXPECT_EQ(printed.value("path", ""), c.path);
    ASSERT_TRUE(printed.contains("body") && printed["body"].is_object()) << run.out;
    if (c.key_name.empty()) {
      EXPECT_FALSE(printed.contains("upstreamOrderNo") || printed.contains("requestId"));
      continue;
    }
    std::string key = printed.value(c.key_name, "");
    EXPECT_FALSE(key.empty()) << run.out;
    EXPECT_EQ(printed["body"].value(c.key_name, ""), key);
    if (c.key.empty()) {
      continue;
    }
    EXPECT_EQ(key, c.key);

    // The real run sends exactly the body the dry run printed.
    CatalogBench real;
    real.cache_session(kAccount, "tok-CACHED-1");
    real.gw.on("POST", c.path).fail(400, "BAD_REQUEST", "拒绝");
    real.run(c.command);
    ASSERT_EQ(real.gw.count(), 1u);
    EXPECT_EQ(real.gw.requests()[0].body, dump_json(printed["body"], JsonLayout::Compact).value());
  }
}

TEST(DryRun, TheTextFormShowsTheRequestAsItWouldGoOnTheWire) {
  CatalogBench bench;
  CliRun run = bench.run({"cart", "remove", "i1", "--request-id", "rid-rm-1", "--dry-run"},
                         bench.login_options(kAccount));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "试运行，未发送：POST /open/v1/cart/remove\n"
            "requestId：rid-rm-1\n"
            "请求体：{\"requestId\":\"rid-rm-1\",\"itemIds\":[\"i1\"]}\n");
  EXPECT_EQ(bench.gw.count(), 0u);
}

TEST(DryRun, AnInvalidWriteIsStillRefused) {
  CatalogBench bench;
  CliRun run = bench.run({"order", "create", "--item", "200201:2", "--receiving-id", "7",
                          "--upstream-order-no", "short", "--dry-run"});
  EXPECT_EQ(run.exit_code, 2) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(bench.gw.count(), 0u);
}

}  // namespace
}  // namespace mibu::testing
