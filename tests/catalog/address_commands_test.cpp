/*
 * Runs the address commands through the command line against a scripted gateway and checks the
 * exit code, the output and the exact requests. Listing regions is anonymous and stays so whatever
 * credentials are present, while listing and creating addresses send the session's token. Creating
 * also covers the checks made before anything is sent, the single re-login after an Auth answer,
 * and a connection lost after the request. CatalogBench holds the gateway and the cached session,
 * so a session must be cached before the command runs.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/catalog_test_support.hpp"

namespace mibu::testing {
namespace {

const std::string kAccount = "13800000000";
// Follows the error line on stderr when an Auth error ends the command with exit code 3.
const std::string kAuthHint =
    "建议：请检查合作方账号密码或执行 mibu-partner auth login 重新登录。\n";

TEST(AddressRegions, NeverSendsATokenWhateverSessionOrTokenThereIs) {
  struct Case {
    std::string name;
    // Prepares the bench as well as returning options, so it has to run before the command.
    std::function<std::vector<std::string>(CatalogBench&)> setup;  // returns the global options
  };
  const std::vector<Case> cases = {
      {"no session, no account", [](CatalogBench&) { return std::vector<std::string>{}; }},
      {"a cached session",
       [](CatalogBench& b) {
         b.cache_session(kAccount, "cached-tok");
         return std::vector<std::string>{};
       }},
      {"--token",
       [](CatalogBench&) {
         return std::vector<std::string>{"--token", "tok-1"};
       }},
      {"an expired session and a password",
       [](CatalogBench& b) {
         // No login is scripted: the targets below show that none is tried.
         b.cache_session(kAccount, "old-tok", 1);
         return b.login_options(kAccount);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogBench bench;
    bench.gw.on("GET", "/open/v1/regions").reply(200, std::string(kUnsortedAnswer));
    std::vector<std::string> globals = c.setup(bench);
    // The empty string stands for a run without the flag. Both runs expect the same output, so
    // --json does not change a successful answer.
    for (const char* json : {"", "--json"}) {
      std::vector<std::string> args = globals;
      // Passing the empty string on would add an empty argument to the command line.
      if (*json != '\0') {
        args.push_back(json);
      }
      CliRun run = bench.run({"address", "regions"}, args);
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(run.out, kSortedOutput);
      EXPECT_EQ(run.err, "");
    }
    // Two runs must leave exactly two region requests; a login would show up here as a further
    // target. The extra parentheses keep the comma from splitting the macro's arguments.
    ASSERT_EQ(bench.targets(), (std::vector<std::string>(2, "GET /open/v1/regions")));
    bench.expect_call(bench.gw.last(), "GET", "/open/v1/regions", std::nullopt, std::nullopt);
  }
}

TEST(AddressRegions, ParentIdIsSentAsTypedAndPercentEncoded) {
  struct Case {
    std::optional<std::string> parent_id;
    std::string target;
  };
  // A missing option leaves the query out, while an empty one is sent as an empty value. Spaces
  // become %20 and are not trimmed. In the last case /, & and = become %2F, %26 and %3D, so the
  // typed text stays one value and cannot add a query part x=1.
  const std::vector<Case> cases = {
      {std::nullopt, "/open/v1/regions"},
      {"", "/open/v1/regions?parentId="},
      {"44 01", "/open/v1/regions?parentId=44%2001"},
      {" 44", "/open/v1/regions?parentId=%2044"},
      {"广东/省&x=1", "/open/v1/regions?parentId=%E5%B9%BF%E4%B8%9C%2F%E7%9C%81%26x%3D1"},
  };
  CatalogBench bench;
  bench.gw.on("GET", "/open/v1/regions").ok(Json::array());
  for (const Case& c : cases) {
    std::vector<std::string> command = {"address", "regions"};
    // Tests whether the option is present, not whether its text is empty, so that the "" case
    // still passes --parent-id.
    if (c.parent_id) {
      command.insert(command.end(), {"--parent-id", *c.parent_id});
    }
    CliRun run = bench.run(command);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "[]\n");
    bench.expect_call(bench.gw.last(), "GET", c.target, std::nullopt, std::nullopt);
  }
}

TEST(AddressRegions, AnAuthAnswerIsFinalWithoutALogin) {
  CatalogBench bench;
  bench.gw.on("GET", "/open/v1/regions").fail(401, "AUTH_FAILED", "需要登录");
  // The password is supplied so that a login would be possible; only then does its absence from
  // the targets show that the 401 is final.
  CliRun run = bench.run({"address", "regions"}, bench.login_options(kAccount));
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.err, "错误 [AUTH_FAILED]：需要登录\n" + kAuthHint);
  EXPECT_EQ(bench.targets(), std::vector<std::string>{"GET /open/v1/regions"});
}

TEST(AddressList, QueryPartsInOrderWithTheSessionToken) {
  struct Case {
    std::vector<std::string> options;
    std::string target;
  };
  // The second case types --only-usable first and still expects receivingId first, so the order of
  // the query is fixed by the command. The last id is 2^64 - 1, the largest unsigned 64-bit value,
  // which a signed type could not hold.
  const std::vector<Case> cases = {
      {{}, "/open/v1/addresses"},
      {{"--only-usable", "--receiving-id", "12"},
       "/open/v1/addresses?receivingId=12&onlyUsable=true"},
      {{"--only-usable"}, "/open/v1/addresses?onlyUsable=true"},
      {{"--receiving-id", "18446744073709551615"},
       "/open/v1/addresses?receivingId=18446744073709551615"},
  };
  CatalogBench bench;
  bench.cache_session(kAccount, "cached-tok");
  bench.gw.on("GET", "/open/v1/addresses").reply(200, std::string(kUnsortedAnswer));
  for (const Case& c : cases) {
    std::vector<std::string> command = {"address", "list"};
    command.insert(command.end(), c.options.begin(), c.options.end());
    CliRun run = bench.run(command);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, kSortedOutput);
    bench.expect_call(bench.gw.last(), "GET", c.target, "cached-tok", std::nullopt);
  }
}

// The area is escaped as a JSON string. The tail supplies the members after phone and must not be
// empty, because the text before it ends with a comma.
std::string address_body(const std::string& area, const std::string& tail) {
  return R"({"receivingArea":)" + json_string(area) +
         R"(,"detailAddress":"科技园 1 号","consignee":"张三","phone":"13800000000",)" + tail + "}";
}

TEST(AddressCreate, FourNamedLevelsAreRequiredAndTheAreaIsSentAsTyped) {
  struct Case {
    std::string area;
    bool accepted;
  };
  // Parts are trimmed and empty ones dropped for the count, and exactly four must remain.
  // "广东省;;深圳市;南山区;粤海街道;" splits into six parts, two of them empty, and passes. The bytes E3 80 80
  // are the ideographic space U+3000: around a name it is trimmed, alone it counts as empty, which
  // leaves three names. The full-width semicolon does not separate, so that case has a single
  // part.
  const std::vector<Case> cases = {
      {"广东省;深圳市;南山区;粤海街道", true},
      {"广东省;;深圳市;南山区;粤海街道;", true},
      {" ;广东省;深圳市;南山区;粤海街道", true},
      {" 广东省 ;\t深圳市;南山区;\xE3\x80\x80粤海街道\xE3\x80\x80", true},
      {"广东省;深圳市;南山区", false},
      {"a;b;c;d;e", false},
      {"广东省；深圳市；南山区；粤海街道", false},
      {"广东省;深圳市;南山区;\xE3\x80\x80", false},
      {";;;", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.area);
    // A new bench for each case starts the request count at zero, which the checks for 0 and 1
    // requests rely on.
    CatalogBench bench;
    bench.cache_session(kAccount, "cached-tok");
    if (c.accepted) {
      bench.gw.on("POST", "/open/v1/addresses").reply(200, std::string(kUnsortedAnswer));
    }
    CliRun run = bench.run({"address", "create", "--receiving-area", c.area, "--detail-address",
                            "科技园 1 号", "--consignee", "张三", "--phone", "13800000000"});
    if (!c.accepted) {
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_EQ(run.err,
                "错误 [invalid_receiving_area]：receivingArea "
                "必须是英文分号分隔的四级非空区域（如 广东省;深圳市;南山区;粤海街道）\n");
      EXPECT_EQ(bench.gw.count(), 0u);
      continue;
    }
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, kSortedOutput);
    ASSERT_EQ(bench.gw.count(), 1u);
    // The expected body holds the area exactly as typed, stray separators and spaces included: the
    // trimming serves the check only.
    bench.expect_call(bench.gw.last(), "POST", "/open/v1/addresses", "cached-tok",
                      address_body(c.area, R"("isDefault":false)"));
  }
}

TEST(AddressCreate, OptionalMembersAndFlags) {
  const std::string area = "广东省;深圳市;南山区;粤海街道";
  struct Case {
    std::string consignee;
    std::string phone;
    std::vector<std::string> options;
    std::string body;
  };
  // customName is left out when the option is missing but sent as "" when it is given empty, and
  // isDefault is present either way. The last case shows that an empty consignee and phone are
  // passed on to the gateway, unlike an empty area.
  const std::vector<Case> cases = {
      {"张三", "13800000000", {}, address_body(area, R"("isDefault":false)")},
      {"张三",
       "13800000000",
       {"--custom-name", ""},
       address_body(area, R"("customName":"","isDefault":false)")},
      {"张三",
       "13800000000",
       {"--default", "--custom-name", "公司 \"A\""},
       address_body(area, R"("customName":"公司 \"A\"","isDefault":true)")},
      {"",
       "",
       {},
       R"({"receivingArea":)" + json_string(area) +
           R"(,"detailAddress":"科技园 1 号","consignee":"","phone":"","isDefault":false})"},
  };
  CatalogBench bench;
  bench.cache_session(kAccount, "cached-tok");
  bench.gw.on("POST", "/open/v1/addresses").ok(Json{{"receivingId", 9}});
  for (const Case& c : cases) {
    std::vector<std::string> command = {
        "address",     "create",      "--receiving-area", area,      "--detail-address",
        "科技园 1 号", "--consignee", c.consignee,        "--phone", c.phone};
    command.insert(command.end(), c.options.begin(), c.options.end());
    CliRun run = bench.run(command);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "{\n  \"receivingId\": 9\n}\n");
    bench.expect_call(bench.gw.last(), "POST", "/open/v1/addresses", "cached-tok", c.body);
  }
}

TEST(AddressCreate, ADroppedConnectionIsUncertainWithTheGenericHint) {
  CatalogBench bench;
  bench.cache_session(kAccount, "cached-tok");
  // The gateway has received the request when it closes, so the address may or may not have been
  // created. This is why the result is reported as uncertain and not as a plain failure.
  bench.gw.on("POST", "/open/v1/addresses").close_after_request();
  const std::string hint = "网络异常导致写操作结果不确定，请先查询核对后再决定是否原样重试。";
  std::vector<std::string> command = {"address",          "create", "--receiving-area", "a;b;c;d",
                                      "--detail-address", "d",      "--consignee",      "c",
                                      "--phone",          "p"};

  CliRun text = bench.run(command);
  EXPECT_EQ(text.exit_code, 5);
  // Only the start is compared, since the reason after it comes from the network layer and its
  // wording can vary.
  EXPECT_EQ(text.err.rfind("错误 [request_failed]：请求 /open/v1/addresses 失败：", 0), 0u)
      << text.err;
  EXPECT_NE(text.err.find("\n建议：" + hint + "\n"), std::string::npos) << text.err;

  CliRun json = bench.run(command, {"--json"});
  EXPECT_EQ(json.exit_code, 5);
  Json doc = read_json(json.err).value();
  ASSERT_TRUE(doc.contains("message")) << json.err;
  // Takes the variable message from the output itself and rebuilds the whole document around it,
  // so the order of members, the layout and the absence of further members are still checked.
  std::string message = doc["message"].get<std::string>();
  EXPECT_EQ(json.err,
            "{\n  \"ok\": false,\n  \"exit_code\": 5,\n  \"error\": \"request_failed\",\n"
            "  \"message\": " +
                json_string(message) +
                ",\n  \"uncertain\": true,\n  \"hint\": " + json_string(hint) + "\n}\n");
  // One request for each of the two runs: an uncertain write must not be repeated automatically,
  // or the address could be created twice.
  EXPECT_EQ(bench.gw.count(), 2u);
}

TEST(AddressCreate, AnAuthAnswerLeadsToOneLoginAndTheIdenticalBodyAgain) {
  CatalogBench bench;
  bench.cache_session(kAccount, "old-tok");
  bench.script_login("new-tok");
  // The answers are used in turn, the refusal for the first attempt and the success for the
  // repetition.
  bench.gw.on("POST", "/open/v1/addresses")
      .fail(401, "AUTH_FAILED", "登录已过期")
      .ok(Json{{"receivingId", 10}});
  CliRun run = bench.run({"address", "create", "--receiving-area", "a;b;c;d", "--detail-address",
                          "d", "--consignee", "c", "--phone", "p", "--default"},
                         bench.login_options(kAccount));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "{\n  \"receivingId\": 10\n}\n");
  // Stops the test if the sequence is wrong, so that seen[0] and seen[2] below exist and are the
  // two create calls around the login.
  ASSERT_EQ(bench.targets(), (std::vector<std::string>{"POST /open/v1/addresses", "POST /login",
                                                       "POST /open/v1/addresses"}));
  const std::string body =
      R"({"receivingArea":"a;b;c;d","detailAddress":"d","consignee":"c","phone":"p","isDefault":true})";
  std::vector<RecordedRequest> seen = bench.gw.requests();
  bench.expect_call(seen[0], "POST", "/open/v1/addresses", "old-tok", body);
  bench.expect_call(seen[2], "POST", "/open/v1/addresses", "new-tok", body);
}

// No session is cached but a password is given, so going on would need a login first. A request
// count of zero therefore shows that the arguments are checked before the login as well as before
// the call.
TEST(AddressCommands, LocalErrorsComeBeforeAnyLoginOrRequest) {
  struct Case {
    std::vector<std::string> command;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"address", "list", "--receiving-id", "0", "--only-usable"},
       "错误 [invalid_receiving_id]：receivingId 必须为正整数\n"},
      {{"address", "create", "--receiving-area", "a;b;c", "--detail-address", "d", "--consignee",
        "c", "--phone", "p"},
       "错误 [invalid_receiving_area]：receivingArea "
       "必须是英文分号分隔的四级非空区域（如 广东省;深圳市;南山区;粤海街道）\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command[1]);
    CatalogBench bench;
    CliRun run = bench.run(c.command, bench.login_options(kAccount));
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(bench.gw.count(), 0u);
  }
}

}  // namespace
}  // namespace mibu::testing
