// Retries against the sandbox and its faults: orders under generated numbers through dropped
// connections, injected failures and a rate limit are each created exactly once, and a
// Retry-After given as an HTTP date is waited for. The waits move the sandbox's clock instead of
// taking time.

// The sandbox is built on POSIX systems only.
#ifdef MIBU_SANDBOX_BINARY_PATH

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e_support.hpp"

namespace mibu::e2e {
namespace {

const std::string kPasswordLine = std::string(kPassword) + "\n";

struct RetriedRun {
  CliRun run;
  std::vector<std::int64_t> waits;
};

// The program in-process, its waits moving the sandbox's clock on.
RetriedRun run_retrying(E2eBench& bench, const std::vector<std::string>& args) {
  mibu::testing::TestHost host;
  host.env = bench.env;
  host.clock.set_ms(bench.clock.now_unix_ms());
  host.sleeper.on_wait = [&bench](std::int64_t ms) { bench.clock.advance_ms(ms); };
  CliRun run = host.run(args);
  return {std::move(run), host.sleeper.waits};
}

TEST(SandboxRetry, OrdersThroughFaultsAreEachCreatedOnceUnderTheirGeneratedNumber) {
  mibu::sandbox::SandboxSettings settings = mibu::sandbox::testing::default_settings();
  settings.drop_every = 3;
  settings.fail_every = 7;
  settings.rate_limit = 4;
  E2eBench bench(settings);
  // Requests 1 and 2 at most: no fault reaches the login, which is not retried.
  ASSERT_EQ(bench.run({"auth", "login", "--password-stdin"}, kPasswordLine).exit_code, 0);
  bench.clock.advance_ms(1000);

  std::set<std::string> created;
  std::size_t waits = 0;
  for (int i = 0; i < 8; ++i) {
    RetriedRun order =
        run_retrying(bench, {"--json", "--retry", "6", "order", "create", "--item", "200201:1"});
    ASSERT_EQ(order.run.exit_code, 0) << describe(order.run);
    created.insert(json_of(order.run.out).value("upstreamOrderNo", ""));
    waits += order.waits.size();
  }
  EXPECT_EQ(created.size(), 8u);
  // Every third request was dropped after the order was placed: some creates were repeated.
  EXPECT_GT(waits, 0u);

  RetriedRun list =
      run_retrying(bench, {"--retry", "6", "order", "list", "--all", "--page-size", "3"});
  ASSERT_EQ(list.run.exit_code, 0) << describe(list.run);
  std::set<std::string> listed;
  std::size_t lines = 0;
  std::istringstream records(list.run.out);
  for (std::string line; std::getline(records, line);) {
    ++lines;
    listed.insert(json_of(line).value("upstreamOrderNo", ""));
  }
  EXPECT_EQ(lines, 8u) << list.run.out;
  EXPECT_EQ(listed, created);
}

TEST(SandboxRetry, ARetryAfterGivenAsAnHttpDateIsWaitedFor) {
  mibu::sandbox::SandboxSettings settings = mibu::sandbox::testing::default_settings();
  settings.rate_limit = 2;
  settings.retry_after_date = true;
  E2eBench bench(settings);
  const std::vector<std::string> read = {"goods", "categories"};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(bench.run(read).exit_code, 0);
  }
  CliRun limited = bench.run(read);
  EXPECT_EQ(limited.exit_code, 1);
  EXPECT_NE(limited.err.find(" GMT）"), std::string::npos) << limited.err;

  RetriedRun retried = run_retrying(bench, {"--retry", "2", "goods", "categories"});
  ASSERT_EQ(retried.run.exit_code, 0) << describe(retried.run);
  ASSERT_EQ(retried.waits.size(), 1u);
  // Until the whole second the date names: past the window, and never more than two seconds.
  EXPECT_GT(retried.waits[0], 1000);
  EXPECT_LE(retried.waits[0], 2000);
}

}  // namespace
}  // namespace mibu::e2e

#endif  // MIBU_SANDBOX_BINARY_PATH
