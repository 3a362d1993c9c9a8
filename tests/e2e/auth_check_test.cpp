// auth status --check and auth token against the sandbox: what a health check and a person
// debugging with curl rely on.

// The sandbox is built on POSIX systems only.
#ifdef MIBU_SANDBOX_BINARY_PATH

#include <gtest/gtest.h>

#include <string>

#include "auth/session_store.hpp"
#include "support/e2e_support.hpp"

namespace mibu::e2e {
namespace {

TEST(E2eAuthCheck, TheGatewayConfirmsAGoodTokenAndRefusesARevokedOne) {
  E2eBench bench;
  ASSERT_TRUE(bench.sandbox);
  bench.env.erase("MIBU_PARTNER_ACCOUNT");

  // No session: a check fails without asking the gateway; the token has nothing to print.
  for (const char* command : {"status", "token"}) {
    SCOPED_TRACE(command);
    CliRun none = bench.run({"--json", "auth", command, command[0] == 's' ? "--check" : "--json"});
    EXPECT_EQ(none.exit_code, 3);
    EXPECT_EQ(json_of(none.err).value("error", ""), "not_logged_in") << describe(none);
    EXPECT_EQ(none.out, "");
  }

  CliRun login = bench.run({"--account", kAccount, "auth", "login", "--password-stdin"},
                           std::string(kPassword) + "\n");
  ASSERT_EQ(login.exit_code, 0) << describe(login);
  auto stored = load_store(bench.session_file);
  ASSERT_TRUE(stored.ok()) << stored.error();
  ASSERT_EQ(stored->sessions.size(), 1u);
  const std::string token = stored->sessions.begin()->second.token;

  CliRun good = bench.run({"auth", "status", "--check"});
  ASSERT_EQ(good.exit_code, 0) << describe(good);
  EXPECT_NE(good.out.find(std::string("当前账号：") + kAccount +
                          "（本网关最近登录的会话）\n"
                          "校验：网关确认会话有效\n"),
            std::string::npos)
      << good.out;
  EXPECT_EQ(good.out.find(token), std::string::npos);

  // The token alone on standard output, nothing on standard error.
  CliRun printed = bench.run({"auth", "token"});
  ASSERT_EQ(printed.exit_code, 0) << describe(printed);
  EXPECT_EQ(printed.out, token + "\n");
  EXPECT_EQ(printed.err, "");

  // Revoked at the gateway behind the session file's back: the local session is still there,
  // the check says the gateway refuses it, and the plain status stays as it was.
  CliRun revoke = bench.run({"--token", token, "auth", "logout"});
  ASSERT_EQ(revoke.exit_code, 0) << describe(revoke);
  ASSERT_EQ(load_store(bench.session_file)->sessions.size(), 1u);
  CliRun refused = bench.run({"--json", "auth", "status", "--check"});
  EXPECT_EQ(refused.exit_code, 3) << describe(refused);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err.find(token), std::string::npos);
  CliRun plain = bench.run({"auth", "status"});
  EXPECT_EQ(plain.exit_code, 0) << describe(plain);
}

}  // namespace
}  // namespace mibu::e2e

#endif  // MIBU_SANDBOX_BINARY_PATH
