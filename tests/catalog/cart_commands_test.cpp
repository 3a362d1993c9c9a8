/*
 * Runs the cart subcommands against a scripted gateway and checks exit codes, printed text and the
 * requests that arrived. A bench first gets a session or login options plus its gateway answers;
 * run then takes the command's arguments and, separately, the global options. Expected bodies are
 * literal JSON: writes put requestId first and includeCart last, reads sort their keys. Later
 * tests follow one request id through dropped connections, refusals and re-logins, because a write
 * may be repeated only under its original id. Arguments that fail the local checks must leave the
 * request count at zero.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/catalog_test_support.hpp"

namespace mibu::testing {
namespace {

const std::string kAccount = "13800000000";

// Builds the expected hint for a write whose outcome is unknown. It tells the user to keep the
// request id and to look at the cart or resend under that id, so the id has to appear in it
// verbatim. JSON and text mode share this wording.
std::string uncertain_hint(const std::string& request_id) {
  return "写操作结果不确定，切勿更换 requestId！请先查车或使用原 requestId (" + request_id +
         ") 核对回执。";
}

// A bench with a cached session, answering the cart paths the test uses ("add", "list", ...)
// with the unsorted data (for tests that script no answers of their own: later answers would
// queue behind these).
struct CartBench : CatalogBench {
  // The cached session lets commands go straight to the cart path without a login. One scripted
  // answer per path is enough for many runs, because the gateway keeps repeating the last answer
  // it has.
  explicit CartBench(const std::vector<std::string>& paths) {
    cache_session(kAccount, "cached-tok");
    for (const std::string& path : paths) {
      gw.on("POST", "/open/v1/cart/" + path).reply(200, std::string(kUnsortedAnswer));
    }
  }
};

// The paths whose bodies carry a requestId; list and preview send none.
const std::vector<std::string> kWritePaths = {"add", "batch-add", "update", "remove"};

// Returns count pairs of "--item" and "i:opt-i:1", numbered from 1, so the default -1 matches no
// position. The item at bad_at gets a gId that is not a number, the one at second_bad_at lacks its
// count. The two positions are independent: items_args(5, 4, 2) yields "2:opt" before "x:opt:1".
std::vector<std::string> items_args(int count, int bad_at = -1, int second_bad_at = -1) {
  std::vector<std::string> args;
  for (int i = 1; i <= count; ++i) {
    std::string item = std::to_string(i) + ":opt-" + std::to_string(i) + ":1";
    if (i == bad_at) {
      item = "x:opt:1";
    } else if (i == second_bad_at) {
      item = std::to_string(i) + ":opt";
    }
    args.insert(args.end(), {"--item", item});
  }
  return args;
}

// Takes a by value and extends that copy, so a command vector can be reused with different
// trailing arguments.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Values given as separate options travel untouched: " opt 9 " keeps its spaces and zero is
// accepted for gId and count. Inside --item the option id is trimmed and "+7" becomes 7. An empty
// --request-id still counts as given, so no id is generated. Remove keeps the order, the spaces
// and the duplicates of its item ids, and --no-cart may stand before or after the other arguments.
TEST(CartWrites, BodiesInMemberOrderWithIncludeCartOnlyWithNoCart) {
  struct Case {
    std::vector<std::string> command;
    std::string path;
    std::string body;
  };
  const std::vector<Case> cases = {
      {{"cart", "add", "--gid", "123", "--option-id", " opt 9 ", "--count", "2", "--request-id",
        "rid-1"},
       "add",
       R"({"requestId":"rid-1","gId":123,"optionId":" opt 9 ","count":2})"},
      {{"cart", "add", "--gid", "0", "--option-id", "o", "--count", "0", "--request-id", "",
        "--no-cart"},
       "add",
       R"({"requestId":"","gId":0,"optionId":"o","count":0,"includeCart":false})"},
      {{"cart", "batch-add", "--item", "123:opt-9:2", "--item", "+7: 规格 A :1", "--request-id",
        " rid 2 "},
       "batch-add",
       R"({"requestId":" rid 2 ","items":[{"gId":123,"optionId":"opt-9","count":2},{"gId":7,"optionId":"规格 A","count":1}]})"},
      {{"cart", "batch-add", "--no-cart", "--item", "1:o:1", "--request-id", "rid-2"},
       "batch-add",
       R"({"requestId":"rid-2","items":[{"gId":1,"optionId":"o","count":1}],"includeCart":false})"},
      {{"cart", "update", "--item-id", " it-1", "--option-id", "", "--count", "0", "--request-id",
        "rid-3"},
       "update",
       R"({"requestId":"rid-3","itemId":" it-1","optionId":"","count":0})"},
      {{"cart", "update", "--item-id", "it-1", "--option-id", "o", "--count", "5", "--request-id",
        "rid-3", "--no-cart"},
       "update",
       R"({"requestId":"rid-3","itemId":"it-1","optionId":"o","count":5,"includeCart":false})"},
      {{"cart", "remove", "i1", " i2 ", "i1", "--request-id", "rid-4"},
       "remove",
       R"({"requestId":"rid-4","itemIds":["i1"," i2 ","i1"]})"},
      {{"cart", "remove", "--no-cart", "i1", "--request-id", "rid-4"},
       "remove",
       R"({"requestId":"rid-4","itemIds":["i1"],"includeCart":false})"},
  };
  CartBench bench(kWritePaths);
  for (const Case& c : cases) {
    // A successful command prints the same document with and without --json, so both modes share
    // one set of expectations. The empty string stands for no global option and must not be passed
    // on as an argument.
    for (const char* json : {"", "--json"}) {
      SCOPED_TRACE(c.body + " " + json);
      std::vector<std::string> globals;
      if (*json != '\0') {
        globals.push_back(json);
      }
      CliRun run = bench.run(c.command, globals);
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_EQ(run.out, kSortedOutput);
      EXPECT_EQ(run.err, "");
      // All cases share one bench, so its request log keeps growing; last() picks the request of
      // the run just made.
      bench.expect_call(bench.gw.last(), "POST", "/open/v1/cart/" + c.path, "cached-tok", c.body);
    }
  }
}

// Reads have no requestId and list their members alphabetically, hence count before gId before
// optionId. A keyword is trimmed, and one that is blank, even with an ideographic space in it, is
// left out, which gives the body {}. Preview passes 60 items although batch-add stops at 50.
TEST(CartReads, BodiesAsGenericValuesWithSortedKeys) {
  // Spells out the body expected for items_args(60), starting with
  // {"count":1,"gId":1,"optionId":"opt-1"}. The comma goes in front of every item but the first.
  std::string sixty = R"({"items":[)";
  for (int i = 1; i <= 60; ++i) {
    sixty += (i > 1 ? "," : "") + std::string(R"({"count":1,"gId":)") + std::to_string(i) +
             R"(,"optionId":"opt-)" + std::to_string(i) + R"("})";
  }
  sixty += "]}";
  struct Case {
    std::vector<std::string> command;
    std::string path;
    std::string body;
  };
  const std::vector<Case> cases = {
      {{"cart", "list"}, "list", "{}"},
      {{"cart", "list", "--keyword", " \t\xE3\x80\x80"}, "list", "{}"},
      {{"cart", "list", "--keyword", " 苹果 \"红\" "}, "list", R"({"keyword":"苹果 \"红\""})"},
      {{"cart", "preview", "--item", "123:opt-9:2", "--item", " 5 : a b :+3"},
       "preview",
       R"({"items":[{"count":2,"gId":123,"optionId":"opt-9"},{"count":3,"gId":5,"optionId":"a b"}]})"},
      {concat({"cart", "preview"}, items_args(60)), "preview", sixty},
  };
  CartBench bench({"list", "preview"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    CliRun run = bench.run(c.command);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, kSortedOutput);
    bench.expect_call(bench.gw.last(), "POST", "/open/v1/cart/" + c.path, "cached-tok", c.body);
  }
}

// A generated id is the prefix, a dash, ten digits of Unix seconds, a dash and 16 hexadecimal
// digits. For cart-add that makes 8 + 1 + 10 + 1 + 16 = 36 characters, and the other lengths
// differ only by their prefix.
TEST(CartWrites, GeneratedRequestIdsCarryPrefixSecondsAndRandomDigits) {
  struct Case {
    std::vector<std::string> command;
    std::string path;
    std::string prefix;
    std::size_t length;
  };
  const std::vector<Case> cases = {
      {{"cart", "add", "--gid", "1", "--option-id", "o", "--count", "1"}, "add", "cart-add", 36},
      {{"cart", "batch-add", "--item", "1:o:1"}, "batch-add", "cart-badd", 37},
      {{"cart", "update", "--item-id", "i", "--option-id", "o", "--count", "1"},
       "update",
       "cart-upd",
       36},
      {{"cart", "remove", "i"}, "remove", "cart-rm", 35},
  };
  CartBench bench(kWritePaths);
  // The 999 milliseconds show that the time is cut down to whole seconds: rounding would give
  // 1700000001.
  bench.host.clock.set_ms(1'700'000'000'999);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    std::vector<std::string> ids;
    for (int i = 0; i < 2; ++i) {
      CliRun run = bench.run(c.command);
      EXPECT_EQ(run.exit_code, 0) << run.err;
      // The id is reported only when a write fails.
      EXPECT_EQ(run.out, kSortedOutput);
      RecordedRequest seen = bench.gw.last();
      EXPECT_EQ(seen.target, "/open/v1/cart/" + c.path);
      std::string id = seen.json()["requestId"].get<std::string>();
      EXPECT_EQ(id.size(), c.length) << id;
      // Searching backwards from position 0 can match only at the start, so this is a prefix test
      // that does not scan the whole id.
      EXPECT_EQ(id.rfind(c.prefix + "-1700000000-", 0), 0u) << id;
      // The offset skips the prefix and the 12 characters of "-1700000000-", leaving just the
      // random part to be checked for lower-case hexadecimal digits.
      EXPECT_EQ(id.find_first_not_of("0123456789abcdef", c.prefix.size() + 12), std::string::npos)
          << id;
      ids.push_back(id);
    }
    // The clock stands still between the two runs, so only the random part can tell the ids apart.
    EXPECT_NE(ids[0], ids[1]) << "two writes in the same second";
  }
}

// Without randomness the command must stop before sending, since a write without a usable id could
// not be repeated under it.
TEST(CartWrites, NoRandomnessNoGeneratedIdAndNoRequest) {
  CartBench bench({"add"});
  bench.host.random.fail = true;
  std::vector<std::string> command = {"cart",        "add", "--gid",   "1",
                                      "--option-id", "o",   "--count", "1"};
  CliRun run = bench.run(command);
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err,
            "错误 [random_unavailable]：无法从操作系统安全随机源读取随机数，本次未发送任何请求\n");
  EXPECT_EQ(bench.gw.count(), 0u);

  // An id from the command line needs no random bytes, so the same command succeeds while the
  // source is still failing. The count of 1 is this request alone, as the first run sent nothing.
  CliRun given = bench.run(concat(command, {"--request-id", "rid-1"}));
  EXPECT_EQ(given.exit_code, 0) << given.err;
  EXPECT_EQ(bench.gw.count(), 1u);
}

// Items are parsed in command-line order before they are counted. With 60 items and a bad second
// one, the user therefore sees the gId error and not the size error. When items 2 and 4 are both
// bad, item 2 is reported although its fault is of another kind.
TEST(CartBatchAdd, OneToFiftyItemsCheckedAfterTheItemsParse) {
  const std::string too_many = "错误 [invalid_batch_size]：items 需要 1–50 项\n";
  struct Case {
    std::string name;
    std::vector<std::string> items;
    std::optional<std::string> err;  // absent: sent
  };
  const std::vector<Case> cases = {
      {"50 items", items_args(50), std::nullopt},
      {"51 items", items_args(51), too_many},
      {"a bad item among 60", items_args(60, 2), "错误 [invalid_gid]：商品 gId 非法：x\n"},
      {"the first of two bad items", items_args(5, -1, 2),
       "错误 [invalid_preview_item]：--item 格式必须为 <gId>:<optionId>:<count>，当前为：2:opt\n"},
      {"the first of two bad items, the other way round", items_args(5, 4, 2),
       "错误 [invalid_preview_item]：--item 格式必须为 <gId>:<optionId>:<count>，当前为：2:opt\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A path is scripted just for the cases that are expected to send; the others must fail before
    // the gateway is needed.
    CartBench bench(c.err ? std::vector<std::string>{} : std::vector<std::string>{"batch-add"});
    CliRun run = bench.run(concat({"cart", "batch-add", "--request-id", "rid-1"}, c.items));
    if (c.err) {
      EXPECT_EQ(run.exit_code, 2);
      EXPECT_EQ(run.err, *c.err);
      EXPECT_EQ(bench.gw.count(), 0u);
      continue;
    }
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // Asserted rather than expected, because reading the last request below makes sense only if
    // there is one.
    ASSERT_EQ(bench.gw.count(), 1u);
    EXPECT_EQ(bench.gw.last().json()["items"].size(), 50u);
  }
}

TEST(CartAdd, ADroppedConnectionIsUncertainAndTheSameIdCanBeSentAgain) {
  CatalogBench bench;
  bench.cache_session(kAccount, "cached-tok");
  // The answers are used up in order: the first two requests arrive but get no reply, the third
  // succeeds. The client cannot tell whether a write took effect in the first two cases, which is
  // what makes them uncertain.
  bench.gw.on("POST", "/open/v1/cart/add")
      .close_after_request()
      .close_after_request()
      .ok(Json{{"added", true}});
  std::vector<std::string> command = {"cart",        "add",   "--gid",   "12345",
                                      "--option-id", "opt-1", "--count", "2"};

  // Generated id: the error names it.
  CliRun first = bench.run(command, {"--json"});
  EXPECT_EQ(first.exit_code, 5);
  EXPECT_EQ(first.out, "");
  // A single request shows that the command does not repeat the write by itself after a lost
  // reply; that is left to the user.
  ASSERT_EQ(bench.gw.count(), 1u);
  std::string id = bench.gw.last().json()["requestId"].get<std::string>();
  Json doc = read_json(first.err).value();
  ASSERT_TRUE(doc.contains("message")) << first.err;
  // Only the start of the message is fixed here. The rest is taken from the output and put back
  // into the expected document, so the layout is still compared in full without pinning the
  // wording of the connection error.
  std::string message = doc["message"].get<std::string>();
  EXPECT_EQ(message.rfind("请求 /open/v1/cart/add 失败：", 0), 0u) << message;
  EXPECT_EQ(first.err,
            "{\n  \"ok\": false,\n  \"exit_code\": 5,\n  \"error\": \"request_failed\",\n"
            "  \"message\": " +
                json_string(message) + ",\n  \"uncertain\": true,\n  \"requestId\": " +
                json_string(id) + ",\n  \"hint\": " + json_string(uncertain_hint(id)) + "\n}\n");

  // Repeated under that id: the same id goes out, in text mode the hint names it.
  CliRun second = bench.run(concat(command, {"--request-id", id}));
  EXPECT_EQ(second.exit_code, 5);
  EXPECT_EQ(second.err,
            "错误 [request_failed]：" + message + "\n建议：" + uncertain_hint(id) + "\n");

  CliRun third = bench.run(concat(command, {"--request-id", id}));
  EXPECT_EQ(third.exit_code, 0) << third.err;
  EXPECT_EQ(third.out, "{\n  \"added\": true\n}\n");

  std::vector<RecordedRequest> seen = bench.gw.requests();
  ASSERT_EQ(seen.size(), 3u);
  // The three runs must send identical bodies, whether the id was generated or passed in, so that
  // the gateway sees one and the same write.
  const std::string body =
      R"({"requestId":)" + json_string(id) + R"(,"gId":12345,"optionId":"opt-1","count":2})";
  for (const RecordedRequest& request : seen) {
    bench.expect_call(request, "POST", "/open/v1/cart/add", "cached-tok", body);
  }
}

// A 409 is a definite answer, so the document has neither "uncertain" nor a hint, and the exit
// code is 1 instead of 5. The requestId is the one the command sent, while traceId comes from the
// gateway's X-Request-Id header. Text mode shows neither of them.
TEST(CartRemove, AGatewayRefusalCarriesTheRequestIdButIsNotUncertain) {
  CatalogBench bench;
  bench.cache_session(kAccount, "cached-tok");
  bench.gw.on("POST", "/open/v1/cart/remove")
      .fail(409, "CART_ITEM_NOT_FOUND", "购物车项不存在")
      .header("X-Request-Id", "trace-9");
  CliRun run = bench.run({"cart", "remove", "i1", "--request-id", "rm-1"}, {"--json"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "{\n  \"ok\": false,\n  \"exit_code\": 1,\n  \"error\": \"CART_ITEM_NOT_FOUND\",\n"
            "  \"message\": \"购物车项不存在\",\n  \"requestId\": \"rm-1\",\n"
            "  \"traceId\": \"trace-9\"\n}\n");

  CliRun text = bench.run({"cart", "remove", "i1", "--request-id", "rm-1"});
  EXPECT_EQ(text.exit_code, 1);
  EXPECT_EQ(text.err, "错误 [CART_ITEM_NOT_FOUND]：购物车项不存在\n");
}

// No --request-id is given, so the id is generated once and has to survive the login in between. A
// new id for the second attempt would make it a different write.
TEST(CartUpdate, AnAuthAnswerLeadsToOneLoginAndTheSameRequestIdAgain) {
  CatalogBench bench;
  bench.cache_session(kAccount, "old-tok");
  bench.script_login("new-tok");
  bench.gw.on("POST", "/open/v1/cart/update")
      .fail(401, "AUTH_FAILED", "登录已过期")
      .ok(Json{{"updated", 1}});
  CliRun run = bench.run(
      {"cart", "update", "--item-id", "it-1", "--option-id", "o", "--count", "0", "--no-cart"},
      bench.login_options(kAccount, "pass word"));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "{\n  \"updated\": 1\n}\n");
  // This fixes the order the indexes below rely on: 0 is the refused write, 1 the login, 2 the
  // repeated write.
  ASSERT_EQ(bench.targets(), (std::vector<std::string>{"POST /open/v1/cart/update", "POST /login",
                                                       "POST /open/v1/cart/update"}));
  std::vector<RecordedRequest> seen = bench.gw.requests();
  std::string id = seen[0].json()["requestId"].get<std::string>();
  EXPECT_EQ(id.rfind("cart-upd-1700000000-", 0), 0u) << id;
  const std::string body = R"({"requestId":)" + json_string(id) +
                           R"(,"itemId":"it-1","optionId":"o","count":0,"includeCart":false})";
  // Both writes have the same body and differ only in the token they carry.
  bench.expect_call(seen[0], "POST", "/open/v1/cart/update", "old-tok", body);
  bench.expect_call(seen[2], "POST", "/open/v1/cart/update", "new-tok", body);
  // The login really used the password given.
  EXPECT_EQ(decrypt_base64(rsa_test_key(2048), seen[1].json()["pwd"].get<std::string>()),
            "pass word");
}

// Every failure after the id is settled names it where the error kind has room for it.
TEST(CartWrites, ErrorsAfterTheIdIsSettledCarryIt) {
  const std::string auth_hint = "请检查合作方账号密码或执行 mibu-partner auth login 重新登录。";
  struct Case {
    std::string name;
    // Runs on the case's own fresh bench before the command, so that scripted answers and sessions
    // cannot leak between cases.
    std::function<std::vector<std::string>(CatalogBench&)> setup;  // returns the global options
    // 3 for an Auth error, 5 for a failed login or a server error.
    int exit_code;
    std::string err;  // the JSON error document
  };
  const std::vector<Case> cases = {
      {"not logged in: an Auth error has no room for the id",
       [](CatalogBench&) { return std::vector<std::string>{}; }, 3,
       "{\n  \"ok\": false,\n  \"exit_code\": 3,\n  \"error\": \"not_logged_in\",\n"
       "  \"message\": \"尚未登录或会话已过期，请先执行 login 或提供账号密码环境变量\",\n"
       "  \"status\": 401,\n  \"hint\": " +
           json_string(auth_hint) + "\n}\n"},
      {"the login fails",
       [](CatalogBench& b) {
         // No session is cached, so the command has to log in first and fails there.
         b.gw.on("POST", "/login").reply(500, "busy");
         return b.login_options(kAccount);
       },
       5,
       "{\n  \"ok\": false,\n  \"exit_code\": 5,\n  \"error\": \"login_http_error\",\n"
       "  \"message\": \"登录接口返回 HTTP 500\",\n  \"status\": 500,\n"
       "  \"requestId\": \"rid-9\"\n}\n"},
      {"a server error on the write",
       [](CatalogBench& b) {
         b.cache_session(kAccount, "cached-tok");
         b.gw.on("POST", "/open/v1/cart/add").reply(502, "<html>bad gateway</html>");
         return std::vector<std::string>{};
       },
       5,
       "{\n  \"ok\": false,\n  \"exit_code\": 5,\n  \"error\": \"INTERNAL_ERROR\",\n"
       "  \"message\": \"服务返回了无法使用的响应（HTTP 502）\",\n  \"status\": 502,\n"
       "  \"uncertain\": true,\n  \"requestId\": \"rid-9\",\n  \"hint\": " +
           json_string(uncertain_hint("rid-9")) + "\n}\n"},
      {"the repeated call after a re-login fails",
       [](CatalogBench& b) {
         b.cache_session(kAccount, "old-tok");
         b.script_login("new-tok");
         // The 401 leads to a login, and the 503 then answers the repeated write. The last error
         // is the one reported, so the result is uncertain and not an Auth error.
         b.gw.on("POST", "/open/v1/cart/add")
             .fail(401, "AUTH_FAILED", "登录已过期")
             .fail(503, "SERVICE_UNAVAILABLE", "系统繁忙");
         return b.login_options(kAccount);
       },
       5,
       "{\n  \"ok\": false,\n  \"exit_code\": 5,\n  \"error\": \"INTERNAL_ERROR\",\n"
       "  \"message\": \"系统繁忙\",\n  \"status\": 503,\n  \"uncertain\": true,\n"
       "  \"requestId\": \"rid-9\",\n  \"hint\": " +
           json_string(uncertain_hint("rid-9")) + "\n}\n"},
      {"the gateway refuses the token twice",
       [](CatalogBench& b) {
         b.cache_session(kAccount, "old-tok");
         b.script_login("new-tok");
         // One scripted refusal answers both attempts, as the last answer repeats. After the
         // second 401 the command gives up with the Auth error.
         b.gw.on("POST", "/open/v1/cart/add").fail(401, "AUTH_FAILED", "登录已过期");
         return b.login_options(kAccount);
       },
       3,
       "{\n  \"ok\": false,\n  \"exit_code\": 3,\n  \"error\": \"AUTH_FAILED\",\n"
       "  \"message\": \"登录已过期\",\n  \"status\": 401,\n  \"hint\": " +
           json_string(auth_hint) + "\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogBench bench;
    std::vector<std::string> globals = c.setup(bench);
    globals.push_back("--json");
    CliRun run = bench.run(
        {"cart", "add", "--gid", "1", "--option-id", "o", "--count", "1", "--request-id", "rid-9"},
        globals);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
}

// Login options are given but no session is cached, so a command that went past its checks would
// have to contact the gateway to log in. A request count of zero therefore proves that the checks
// come first.
TEST(CartCommands, LocalErrorsComeBeforeAnyLoginOrRequest) {
  struct Case {
    std::vector<std::string> command;
    std::string err;
  };
  const std::string format =
      "错误 [invalid_preview_item]：--item 格式必须为 <gId>:<optionId>:<count>，当前为：";
  // Text after the second colon belongs to the count, so "123:opt-9:2:5" is quoted as the bad
  // count "2:5". The negative gId is attached with "=" to keep its dash from looking like another
  // option.
  const std::vector<Case> cases = {
      {{"cart", "preview", "--item", "123:opt-9"}, format + "123:opt-9\n"},
      {{"cart", "preview", "--item", "1:o:1", "--item", "123"}, format + "123\n"},
      {{"cart", "preview", "--item", "123:opt-9:2:5"},
       "错误 [invalid_count]：份数 count 必须为正整数：2:5\n"},
      {{"cart", "preview", "--item=-1:opt-9:2"}, "错误 [invalid_gid]：商品 gId 非法：-1\n"},
      {{"cart", "preview", "--item", "0:opt-9:2"},
       "错误 [invalid_preview_item]：--item 参数非法：0:opt-9:2\n"},
      {{"cart", "batch-add", "--item", "123: :2"},
       "错误 [invalid_preview_item]：--item 参数非法：123: :2\n"},
      {{"cart", "batch-add", "--item", "abc:opt-9:2", "--request-id", "rid-1"},
       "错误 [invalid_gid]：商品 gId 非法：abc\n"},
      {concat({"cart", "batch-add"}, items_args(51)),
       "错误 [invalid_batch_size]：items 需要 1–50 项\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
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
