// The sandbox's command line and accounts file.

// The sandbox's tests are built on POSIX systems only.
#ifdef MIBU_SANDBOX_BINARY_PATH

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/command_line.hpp"
#include "sandbox/settings.hpp"
#include "support/cli_harness.hpp"

namespace mibu::sandbox {
namespace {

// What one command line came to: the parsed arguments and everything written to either stream, all
// held by value so that a test can look at them after the streams are gone.
struct Parsed {
  ParsedArgs args;
  std::string out;
  std::string err;
};

// Hands the parser two string streams in place of the process's own output, so a test can tell
// normal text from error text. The texts are taken after the call, when all of it has been
// written.
Parsed parse(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  ParsedArgs parsed = parse_sandbox_args(args, out, err);
  return Parsed{std::move(parsed), out.str(), err.str()};
}

// Missing settings mean that there is nothing to start; the exit code then says whether that is
// success, as here with 0, or a usage error with 2.
TEST(SandboxSettings, HelpDocumentsEverySetting) {
  Parsed help = parse({"--help"});
  EXPECT_FALSE(help.args.settings.has_value());
  EXPECT_EQ(help.args.exit_code, 0);
  // The list is written by hand: a new option is covered only once it is added here.
  for (const char* option :
       {"--port", "--private-key-file", "--public-key-out", "--account", "--accounts-file",
        "--token-lifetime", "--idle-timeout", "--credit-limit", "--account-credit-limit",
        "--permission-without-flag", "--order-processing-ms", "--latency-ms", "--fail-every",
        "--drop-every", "--rate-limit", "--log-requests", "--state-dir", "--demo", "--version"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
}

// The manual page is made from the same options as --help: every option the help names is on the
// page with its value name, and the build's page is the one the code makes.
TEST(SandboxSettings, ManualPageNamesEveryOptionOfTheHelp) {
  std::string page = render_sandbox_manual_page();
  std::string help = parse({"--help"}).out;
  std::size_t named = 0;
  for (std::size_t at = help.find("\n  -"); at != std::string::npos;
       at = help.find("\n  -", at + 1)) {
    std::string line = help.substr(at + 3, help.find('\n', at + 1) - at - 3);
    std::string names = line.substr(0, line.find("  "));
    if (names.size() > 4 && names.compare(names.size() - 4, 4, " ...") == 0) {
      names.resize(names.size() - 4);  // a repeatable option
    }
    std::string roff_names;
    for (char c : names) {
      roff_names += c == '-' ? std::string("\\-") : std::string(1, c);
    }
    // "--port PORT" in the help is "\fB\-\-port\fR \fIPORT\fR" on the page.
    std::size_t space = roff_names.find(' ');
    std::string option = roff_names.substr(0, space);
    std::size_t comma = option.find(',');
    if (comma != std::string::npos) {
      option = option.substr(comma + 1);
    }
    EXPECT_NE(page.find("\\fB" + option + "\\fR"), std::string::npos) << names;
    if (space != std::string::npos) {
      EXPECT_NE(page.find(option + "\\fR \\fI" + roff_names.substr(space + 1) + "\\fR"),
                std::string::npos)
          << names;
    }
    ++named;
  }
  EXPECT_GE(named, 20u);
  for (const char* text : {".TH MIBU\\-PARTNER\\-SANDBOX 1", ".SH NAME", ".SH OPTIONS", ".SH NOTES",
                           "mibu\\-partner(1)", MIBU_VERSION}) {
    EXPECT_NE(page.find(text), std::string::npos) << text;
  }
  EXPECT_EQ(mibu::testing::read_file(std::filesystem::path(MIBU_BINARY_PATH).parent_path() /
                                     "docs" / "mibu-partner-sandbox.1"),
            page);
}

TEST(SandboxSettings, ValuesAreReadIntoTheSettings) {
  mibu::testing::TempDir dir;
  // One text for several reading rules: a comment line, a CRLF ending that must not end up in the
  // password, an empty line, and spaces around an entry.
  auto file =
      dir.write("accounts.txt", "# partners\r\n13700000000:from:file\n\n  13600000000:pw2  \n");
  Parsed parsed = parse({"--port",
                         "18080",
                         "--account",
                         "13800000000:a:b",
                         "--accounts-file",
                         file.string(),
                         "--token-lifetime",
                         "60",
                         "--idle-timeout",
                         "0",
                         "--credit-limit",
                         "1200.50",
                         "--account-credit-limit",
                         "13700000000=0",
                         "--order-processing-ms",
                         "250",
                         "--latency-ms",
                         "5",
                         "--fail-every",
                         "7",
                         "--drop-every",
                         "9",
                         "--rate-limit",
                         "20",
                         "--permission-without-flag",
                         "--log-requests",
                         "--state-dir",
                         (dir / "state").string()});
  ASSERT_TRUE(parsed.args.settings.has_value()) << parsed.err;
  const SandboxSettings& s = *parsed.args.settings;
  EXPECT_EQ(s.port, 18080);
  // Stops here on a wrong count, since the lines below index the list. One account comes from
  // --account and two from the file, in that order.
  ASSERT_EQ(s.accounts.size(), 3u);
  EXPECT_EQ(s.accounts[0].account, "13800000000");
  // Only the first colon separates account from password, so 13800000000:a:b gives the password
  // a:b. The file follows the same rule with from:file.
  EXPECT_EQ(s.accounts[0].password, "a:b");
  EXPECT_EQ(s.accounts[1].password, "from:file");
  EXPECT_EQ(s.accounts[2].account, "13600000000");
  EXPECT_EQ(s.accounts[2].password, "pw2");
  EXPECT_EQ(s.token_lifetime_seconds, 60);
  // Zero is a valid idle timeout, whereas a token lifetime of zero is refused.
  EXPECT_EQ(s.idle_timeout_seconds, 0);
  // This account has no limit of its own and gets the general one. The next account's own limit of
  // 0 wins over the general 1200.50, so zero counts as a limit and not as "not set".
  EXPECT_EQ(s.credit_limit_of("13800000000").money(), "1200.50");
  EXPECT_EQ(s.credit_limit_of("13700000000").money(), "0.00");
  EXPECT_EQ(s.order_processing_ms, 250u);
  EXPECT_EQ(s.latency_ms, 5u);
  EXPECT_EQ(s.fail_every, 7u);
  EXPECT_EQ(s.drop_every, 9u);
  EXPECT_EQ(s.rate_limit, 20u);
  EXPECT_TRUE(s.permission_without_flag);
  EXPECT_TRUE(s.log_requests);
  EXPECT_FALSE(s.private_key_file.has_value());
  EXPECT_EQ(s.state_dir, dir / "state");
  EXPECT_FALSE(parsed.args.demo);
}

TEST(SandboxSettings, RetryAfterDateIsAFlagOffByDefault) {
  Parsed help = parse({"--help"});
  EXPECT_NE(help.out.find("--retry-after-date"), std::string::npos);
  Parsed plain = parse({"--account", "13800000000:pw"});
  ASSERT_TRUE(plain.args.settings.has_value()) << plain.err;
  EXPECT_FALSE(plain.args.settings->retry_after_date);
  Parsed dated = parse({"--account", "13800000000:pw", "--retry-after-date"});
  ASSERT_TRUE(dated.args.settings.has_value()) << dated.err;
  EXPECT_TRUE(dated.args.settings->retry_after_date);
  EXPECT_EQ(parse({"--account", "13800000000:pw", "--retry-after-date", "--retry-after-date"})
                .args.exit_code,
            2);
}

TEST(SandboxSettings, StatusesAdvanceOnlyWhenAnIntervalIsGiven) {
  Parsed plain = parse({"--account", "13800000000:pw"});
  ASSERT_TRUE(plain.args.settings.has_value()) << plain.err;
  EXPECT_EQ(plain.args.settings->status_advance_ms, 0u);
  Parsed advancing = parse({"--account", "13800000000:pw", "--status-advance-ms", "1500"});
  ASSERT_TRUE(advancing.args.settings.has_value()) << advancing.err;
  EXPECT_EQ(advancing.args.settings->status_advance_ms, 1500u);
  EXPECT_NE(parse({"--help"}).out.find("--status-advance-ms"), std::string::npos);
  for (const char* bad : {"-1", "soon", "4294967296"}) {
    Parsed refused = parse({"--account", "13800000000:pw", "--status-advance-ms", bad});
    EXPECT_EQ(refused.args.exit_code, 2) << bad;
  }
  Parsed twice = parse(
      {"--account", "13800000000:pw", "--status-advance-ms", "1", "--status-advance-ms", "2"});
  EXPECT_EQ(twice.args.exit_code, 2);
}

// A limit may only name an account that exists. Here 13800000000 is not given with --account, yet
// its limit is accepted because --demo brings that account along.
TEST(SandboxSettings, DemoNeedsNoAccountButReservesItsOwn) {
  Parsed demo =
      parse({"--demo", "--account-credit-limit", "13800000000=0", "--account", "13900000000:pw"});
  ASSERT_TRUE(demo.args.settings.has_value()) << demo.err;
  EXPECT_TRUE(demo.args.demo);
  // The demo account itself is added at start, with a password made then.
  ASSERT_EQ(demo.args.settings->accounts.size(), 1u);
  EXPECT_EQ(demo.args.settings->credit_limit_of(kDemoAccount).money(), "0.00");

  // Giving the demo account a password by hand collides with the one --demo adds, so the pair is a
  // usage error whose message names --demo.
  Parsed clash = parse({"--demo", "--account", std::string(kDemoAccount) + ":pw"});
  EXPECT_EQ(clash.args.exit_code, 2);
  EXPECT_NE(clash.err.find("--demo"), std::string::npos) << clash.err;
}

TEST(SandboxSettings, VersionIsPrintedLikeTheClients) {
  Parsed version = parse({"--version"});
  EXPECT_FALSE(version.args.settings.has_value());
  EXPECT_EQ(version.args.exit_code, 0);
  EXPECT_EQ(version.out, std::string("mibu-partner-sandbox ") + cli::kProgramVersion + "\n");
}

// Checks both sides of the boundary: 59 is refused with the minimum in the message, 60 is accepted
// unchanged.
TEST(SandboxSettings, ATokenLifetimeTheClientWouldTreatAsExpiredIsRefused) {
  Parsed short_lived = parse({"--account", "13800000000:pw", "--token-lifetime", "59"});
  EXPECT_EQ(short_lived.args.exit_code, 2);
  EXPECT_NE(short_lived.err.find("at least 60 seconds"), std::string::npos) << short_lived.err;
  Parsed shortest = parse({"--account", "13800000000:pw", "--token-lifetime", "60"});
  ASSERT_TRUE(shortest.args.settings.has_value()) << shortest.err;
  EXPECT_EQ(shortest.args.settings->token_lifetime_seconds, 60);
}

TEST(SandboxSettings, BadValuesAreUsageErrors) {
  const std::string account = "13800000000:pw";
  // Most cases start from a valid account, so that the refusal comes from the argument after it
  // and not from having no account at all. The first case is an empty command line. Values sit
  // just outside their range where there is one: port 65536 is one past the highest, and 1.234 has
  // one decimal too many. Repeating a single-value option or a flag is an error too, rather than
  // the last one winning.
  struct Case {
    std::vector<std::string> args;
  } cases[] = {
      {{}},
      {{"--port", "0"}},
      {{"--account", "no-colon"}},
      {{"--account", ":pw"}},
      {{"--account", "13800000000:"}},
      {{"--account", account, "--account", account}},
      {{"--account", account, "--port", "65536"}},
      {{"--account", account, "--port", "1", "--port", "2"}},
      {{"--account", account, "--fail-every", "-1"}},
      {{"--account", account, "--rate-limit", "ten"}},
      {{"--account", account, "--credit-limit", "1.234"}},
      {{"--account", account, "--credit-limit", "-5"}},
      {{"--account", account, "--token-lifetime", "0"}},
      {{"--account", account, "--token-lifetime", "59"}},
      {{"--account", account, "--state-dir", ""}},
      {{"--demo", "--demo"}},
      {{"--account", account, "--account-credit-limit", "13900000000=5"}},
      {{"--account", account, "--account-credit-limit", "13800000000"}},
      {{"--account", account, "--accounts-file", "/nonexistent/accounts.txt"}},
      {{"--account", account, "--log-requests", "--log-requests"}},
      {{"--account", account, "--unknown"}},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) {
      joined += arg + " ";
    }
    // Names the failing case by its arguments, since all cases share the same checks.
    SCOPED_TRACE(joined);
    Parsed parsed = parse(c.args);
    EXPECT_FALSE(parsed.args.settings.has_value());
    EXPECT_EQ(parsed.args.exit_code, 2);
    EXPECT_NE(parsed.err.find("error: "), std::string::npos);
    // Errors go to the error stream only, so a script reading standard output gets nothing from a
    // failed call.
    EXPECT_EQ(parsed.out, "");
  }
}

TEST(SandboxSettings, AccountsFileLinesMustHoldAccountAndPassword) {
  // The first line is valid, so the reported number must point at the broken one, counting from 1.
  auto bad = parse_accounts_text("a:1\nbroken line\n");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().find("line 2"), std::string::npos);
  // A text without entries is no error at this level and yields an empty list; that a sandbox
  // needs an account is checked with the whole command line.
  auto empty = parse_accounts_text("# nothing\n\n");
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace mibu::sandbox

#endif  // MIBU_SANDBOX_BINARY_PATH
