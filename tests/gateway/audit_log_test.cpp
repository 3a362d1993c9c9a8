// --log-file: one JSON line per request of the program, secrets never written, lines whole when
// several writers append at once, and an unusable path refused before anything is sent.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gateway/audit_log.hpp"
#include "support/catalog_test_support.hpp"
#include "support/test_socket.hpp"

namespace mibu::testing {
namespace {

constexpr char kAccount[] = "13800000000";
constexpr char kPassword[] = "pw-Very-Secret-9";
// FixedClock's default instant.
constexpr char kTime[] = "2023-11-14T22:13:20.000Z";

// The file's lines as JSON, each with its durationMs checked as a number and then removed (no
// timing is asserted).
std::vector<Json> log_lines(const std::filesystem::path& file) {
  std::vector<Json> parsed;
  for (const std::string& line : lines_of(read_file(file))) {
    Json value = Json::parse(line);
    EXPECT_TRUE(value.contains("durationMs") && value["durationMs"].is_number_integer()) << line;
    value.erase("durationMs");
    parsed.push_back(std::move(value));
  }
  return parsed;
}

TEST(AuditLog, OneLinePerRequestWithStatusRequestIdAttemptAndTheWritesKey) {
  struct Case {
    std::string name;
    std::function<void(CatalogBench&)> script;
    std::vector<std::string> command;
    std::vector<Json> lines;
  };
  // The line of a request answered with `status`, at the bench clock's time, on attempt 1.
  auto line = [](const char* command, const char* method, const char* path, int status,
                 const Json& more = Json::object()) {
    Json expected = {{"time", kTime}, {"command", command}, {"method", method},
                     {"path", path},  {"attempt", 1},       {"status", status}};
    expected.update(more);
    return expected;
  };
  const std::vector<Case> cases = {
      {"read",
       [](CatalogBench& b) {
         b.cache_session(kAccount, "tok-CACHED-1");
         b.gw.on("GET", "/open/v1/goods/detail").ok(Json{{"gId", 7}}).header("X-Request-Id", "x-1");
       },
       {"goods", "detail", "7"},
       {line("goods detail", "GET", "/open/v1/goods/detail?gId=7", 200, {{"xRequestId", "x-1"}})}},
      {"cart write with its requestId",
       [](CatalogBench& b) {
         b.cache_session(kAccount, "tok-CACHED-1");
         b.gw.on("POST", "/open/v1/cart/add").ok().header("X-Request-Id", "x-2");
       },
       {"cart", "add", "--gid", "1", "--option-id", "o", "--count", "1", "--request-id", "rid-A"},
       {line("cart add", "POST", "/open/v1/cart/add", 200,
             {{"xRequestId", "x-2"}, {"requestId", "rid-A"}})}},
      {"refused order with its upstreamOrderNo",
       [](CatalogBench& b) {
         b.cache_session(kAccount, "tok-CACHED-1");
         b.gw.on("POST", "/open/v1/orders").fail(409, "ORDER_IN_PROGRESS", "处理中");
       },
       {"order", "create", "--item", "200201:2", "--receiving-id", "7", "--upstream-order-no",
        "PO-20270105-0001"},
       {line("order create", "POST", "/open/v1/orders", 409,
             {{"upstreamOrderNo", "PO-20270105-0001"}})}},
      {"login, then the call",
       [](CatalogBench& b) {
         b.gw.on("POST", "/login").reply(200, R"({"code":0,"data":{"token":"tok-FRESH-2"}})");
         b.gw.on("GET", "/open/v1/addresses").ok(Json::array());
       },
       {"address", "list", "LOGIN"},
       {line("address list", "POST", "/login", 200),
        line("address list", "GET", "/open/v1/addresses", 200)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CatalogBench bench;
    c.script(bench);
    std::filesystem::path log = bench.dir / "audit.log";
    std::vector<std::string> command;
    std::vector<std::string> globals = {"--log-file", path_to_utf8(log)};
    for (const std::string& word : c.command) {
      if (word == "LOGIN") {
        for (const std::string& o : bench.login_options(kAccount, kPassword)) {
          globals.push_back(o);
        }
      } else {
        command.push_back(word);
      }
    }
    CliRun run = bench.run(command, globals);
    EXPECT_EQ(log_lines(log), c.lines) << run.err << read_file(log);
    // Nothing secret: no token, no password, no header but X-Request-Id, no body.
    std::string text = read_file(log);
    for (const char* secret :
         {"tok-CACHED-1", "tok-FRESH-2", kPassword, "Authorization", "pwd", "200201", "\"o\""}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
    }
#ifdef MIBU_POSIX_TESTS
    EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif
  }
}

TEST(AuditLog, ARequestThatCouldNotBeSentHasItsErrorAndNoStatus) {
  int port = 0;
  SocketHandle refusing = bind_on_loopback(port);  // bound, not listening: refused
  TestHost host;
  TempDir dir;
  std::filesystem::path log = dir / "audit.log";
  host.env["MIBU_PARTNER_LOG_FILE"] = path_to_utf8(log);
  CliRun run = host.run({"--base-url", "http://127.0.0.1:" + std::to_string(port), "--no-persist",
                         "--token", "tok-GIVEN-1", "goods", "detail", "7"});
  close_socket(refusing);
  EXPECT_EQ(run.exit_code, 5) << run.err;
  std::vector<Json> lines = log_lines(log);
  ASSERT_EQ(lines.size(), 1u) << read_file(log);
  EXPECT_EQ(lines[0].value("path", ""), "/open/v1/goods/detail?gId=7");
  EXPECT_FALSE(lines[0].contains("status"));
  EXPECT_FALSE(lines[0].value("error", "").empty());
  EXPECT_EQ(read_file(log).find("tok-GIVEN-1"), std::string::npos);
}

TEST(AuditLog, APathThatCannotBeOpenedIsAnErrorBeforeAnythingIsSent) {
  CatalogBench bench;
  bench.cache_session(kAccount, "tok-CACHED-1");
  std::filesystem::create_directories(bench.dir / "a-directory");
  for (const std::string& path : {path_to_utf8(bench.dir / "missing" / "audit.log"),
                                  path_to_utf8(bench.dir / "a-directory")}) {
    SCOPED_TRACE(path);
    CliRun run = bench.run({"goods", "detail", "7"}, {"--json", "--log-file", path});
    EXPECT_EQ(run.exit_code, 2);
    Json error = Json::parse(run.err);
    EXPECT_EQ(error.value("error", ""), "log_file_open_failed");
    EXPECT_NE(error.value("message", "").find("无法打开审计日志文件 " + path + "："),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.out, "");
  }
  EXPECT_EQ(bench.gw.count(), 0u);
}

#ifdef MIBU_POSIX_TESTS
TEST(AuditLog, ALaterFailedWriteIsWarnedOnceAndTheCommandsOutcomeStands) {
  CatalogBench quiet;
  CatalogBench logged;
  for (CatalogBench* b : {&quiet, &logged}) {
    b->cache_session(kAccount, "tok-CACHED-1");
    b->gw.on("GET", "/open/v1/goods/detail").ok(Json{{"gId", 7}});
  }
  CliRun plain = quiet.run({"goods", "detail", "7"});
  // /dev/full opens, and every write to it fails (ENOSPC).
  CliRun full = logged.run({"goods", "detail", "7"}, {"--log-file", "/dev/full"});
  EXPECT_EQ(full.exit_code, plain.exit_code);
  EXPECT_EQ(full.out, plain.out);
  EXPECT_EQ(full.err,
            "警告：写入审计日志 /dev/full 失败：No space left on device；本次命令此后的请求可能未被"
            "记录\n");
}
#endif

TEST(AuditLog, TwoWritersAppendingAtOnceLeaveEveryLineWhole) {
  TempDir dir;
  std::filesystem::path log = dir / "shared.log";
  constexpr int kLines = 200;
  // A long path makes each line a few KiB, so that lines written in pieces would show.
  const std::string long_path = "/open/v1/orders/detail?upstreamOrderNo=" + std::string(4000, 'p');
  std::ostringstream warnings[2];
  auto writer = [&](int who) {
    // Each writer opens the file itself, as another process would.
    Result<std::shared_ptr<AuditLog>> opened = AuditLog::open(log, "order get", warnings[who]);
    ASSERT_TRUE(opened.ok()) << opened.error();
    for (int i = 0; i < kLines; ++i) {
      std::string key = std::to_string(who) + "-" + std::to_string(i);
      HttpOutcome outcome = HttpResponse{200, {{"X-Request-Id", key}}, {}};
      (*opened)->record(0, HttpMethod::Get, long_path, outcome, 1, {"requestId", key, 1});
    }
  };
  std::thread first(writer, 0);
  std::thread second(writer, 1);
  first.join();
  second.join();

  std::vector<std::string> lines = lines_of(read_file(log));
  ASSERT_EQ(lines.size(), 2u * kLines);
  std::set<std::string> keys;
  for (const std::string& line : lines) {
    Json value = Json::parse(line, nullptr, false);
    ASSERT_FALSE(value.is_discarded()) << line.substr(0, 200);
    EXPECT_EQ(value.value("path", ""), long_path);
    keys.insert(value.value("requestId", ""));
  }
  EXPECT_EQ(keys.size(), 2u * kLines);
  EXPECT_EQ(warnings[0].str() + warnings[1].str(), "");
}

TEST(AuditLog, TimesAreUtcWithMilliseconds) {
  EXPECT_EQ(format_utc_iso_ms(1'700'000'000'123), "2023-11-14T22:13:20.123Z");
  EXPECT_EQ(format_utc_iso_ms(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(format_utc_iso_ms(0), "1970-01-01T00:00:00.000Z");
}

}  // namespace
}  // namespace mibu::testing
