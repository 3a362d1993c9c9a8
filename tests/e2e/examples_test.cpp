// The examples of the help pages and of the manual page run as printed, with the built binary in a
// shell, against a fresh sandbox and its demo data.

// The sandbox is built on POSIX systems only.
#ifdef MIBU_SANDBOX_BINARY_PATH

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/command_tree.hpp"
#include "cli/manual_page.hpp"
#include "core/text.hpp"
#include "support/e2e_support.hpp"

namespace mibu::e2e {
namespace {

// The order the examples look up by its number (and, as the account's first order, by its id).
constexpr char kExampleOrderNo[] = "PARTNER-20261216083000-9f3c1a7e";
constexpr char kExampleAccount[] = "13912345678";

std::vector<std::string> every_example() {
  cli::CommandTree tree = cli::describe_command_tree();
  std::vector<std::string> examples;
  for (const cli::CommandInfo* command : cli::all_commands(tree)) {
    examples.insert(examples.end(), command->examples.begin(), command->examples.end());
  }
  const std::vector<std::string>& manual = cli::manual_page_examples();
  examples.insert(examples.end(), manual.begin(), manual.end());
  return examples;
}

TEST(Examples, EveryExampleOfTheHelpAndTheManualRunsAgainstTheSandbox) {
  // The account the examples log in with, holding the seed data every account gets.
  mibu::sandbox::SandboxSettings settings = mibu::sandbox::testing::default_settings();
  settings.accounts = {{kExampleAccount, kPassword}};
  E2eBench bench(std::move(settings));
  ASSERT_TRUE(bench.sandbox);
  const std::filesystem::path work = bench.dir / "work";
  const std::filesystem::path home = bench.dir / "home";
  // What the examples take for granted: the partner's password in the shell's environment and
  // for the program; files in the working directory; the completion folders of the user.
  std::filesystem::create_directories(work);
  std::filesystem::create_directories(home / ".local/share/bash-completion/completions");
  std::filesystem::create_directories(home / ".config/fish/completions");
  std::filesystem::copy_file(bench.public_key_file, work / "login.pem");
  bench.dir.write("work/order.json", R"({"items":[{"gId":300101,"quantity":"25.5"}]})");
  std::map<std::string, std::string> env = bench.env;
  env["MIBU_PARTNER_ACCOUNT"] = kExampleAccount;
  env["MIBU_PARTNER_PASSWORD"] = kPassword;
  env["PARTNER_PASSWORD"] = kPassword;
  env["NO"] = "PARTNER-20261216090000-0a1b2c3d";
  env["REQUEST_ID"] = "cart-add-example-0001";
  env["HOME"] = home.string();
  env["PATH"] = std::filesystem::path(MIBU_BINARY_PATH).parent_path().string() + ":/usr/bin:/bin";

  // The order the examples of `order get` read.
  CliRun created =
      bench.run({"order", "create", "--item", "200201:2", "--upstream-order-no", kExampleOrderNo,
                 "--account", kExampleAccount, "--password", kPassword});
  ASSERT_EQ(created.exit_code, 0) << describe(created);

  const std::vector<std::string> examples = every_example();
  EXPECT_GT(examples.size(), 40u);
  for (const std::string& example : examples) {
    SCOPED_TRACE(example);
    EXPECT_NE(example.find("mibu-partner"), std::string::npos);
    CliRun run = mibu::testing::run_executable(
        "/bin/bash",
        {"-c", "set -o pipefail; cd " + shell_quoted(work.string()) + " && " + example}, env);
    EXPECT_EQ(run.exit_code, 0) << describe(run);
    EXPECT_EQ(run.err.find("错误 ["), std::string::npos) << describe(run);
  }
  EXPECT_FALSE(mibu::testing::read_file(work / "orders.ndjson").empty());
  EXPECT_FALSE(
      mibu::testing::read_file(home / ".local/share/bash-completion/completions/mibu-partner")
          .empty());
}

}  // namespace
}  // namespace mibu::e2e

#endif  // MIBU_SANDBOX_BINARY_PATH
