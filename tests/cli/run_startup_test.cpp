// The process's own start as run_cli reports it: a failed start of the HTTP runtime is the
// network error runtime_start_failed, printed like any other error once the command line is
// parsed, in the form the command line asks for.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/run.hpp"
#include "core/cli_error.hpp"
#include "gateway/http_client.hpp"
#include "support/cli_harness.hpp"

namespace mibu::testing {
namespace {

TEST(RuntimeStart, AFailedStartIsTheNetworkErrorRuntimeStartFailed) {
  EXPECT_TRUE(start_http_runtime([] { return true; }));
  Status failed = start_http_runtime([] { return false; });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), ErrorKind::Transport);
  EXPECT_EQ(failed.error().code(), "runtime_start_failed");
  EXPECT_EQ(failed.error().message(), "Failed building the Runtime");
  EXPECT_EQ(exit_code_of(failed.error()), 5);
}

TEST(RuntimeStart, RunCliReportsAFailedStartInTheFormTheCommandLineAsks) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    bool out_empty;
    std::optional<std::string> err;  // absent: a usage error of its own, not the runtime's
  };
  const std::vector<Case> cases = {
      {{"order", "prepare", "--item", "1:1"},
       5,
       true,
       "错误 [runtime_start_failed]：Failed building the Runtime\n"},
      {{"--json", "order", "prepare", "--item", "1:1"},
       5,
       true,
       "{\n  \"ok\": false,\n  \"exit_code\": 5,\n  \"error\": \"runtime_start_failed\",\n"
       "  \"message\": \"Failed building the Runtime\"\n}\n"},
      // Help, the version and usage errors need no runtime and end before it is looked at.
      {{"--version"}, 0, false, ""},
      {{"order"}, 2, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    TestHost test_host;
    std::istringstream in;
    std::ostringstream out;
    std::ostringstream err;
    Host host{in, [](std::string_view) { return std::optional<std::string>(); }, test_host.clock,
              test_host.random};
    int exit_code = cli::run_cli(c.args, host, out, err, start_http_runtime([] { return false; }));
    EXPECT_EQ(exit_code, c.exit_code);
    EXPECT_EQ(out.str().empty(), c.out_empty) << out.str();
    if (c.err) {
      EXPECT_EQ(err.str(), *c.err);
    } else {
      EXPECT_EQ(err.str().find("runtime_start_failed"), std::string::npos) << err.str();
    }
  }
}

}  // namespace
}  // namespace mibu::testing
