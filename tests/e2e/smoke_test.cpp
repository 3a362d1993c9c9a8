// Linux only (MIBU_POSIX_TESTS): the built binary runs as a child process started with fork;
// scripts/test-windows.sh runs the Windows program itself.
#ifdef MIBU_POSIX_TESTS
#include <gtest/gtest.h>

#include "support/cli_harness.hpp"

namespace mibu::testing {
namespace {

TEST(Binary, VersionFlagAndUsageErrorUseTheRealStreamsAndExitCodes) {
  CliRun version = run_binary({"--version"}, {});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "mibu-partner " MIBU_VERSION "\n");
  EXPECT_EQ(version.err, "");

  CliRun usage = run_binary({"order"}, {});
  EXPECT_EQ(usage.exit_code, 2);
  EXPECT_EQ(usage.out, "");
  EXPECT_NE(usage.err.find("Usage: mibu-partner order"), std::string::npos);
}

}  // namespace
}  // namespace mibu::testing

#endif  // MIBU_POSIX_TESTS
