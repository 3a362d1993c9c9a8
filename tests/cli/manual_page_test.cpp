// The manual page and the shell completions, made from the parser's command tree: each names
// every command and option, the files the build generates are the same, and the bash script
// really completes in bash.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/command_tree.hpp"
#include "cli/completion.hpp"
#include "cli/manual_page.hpp"
#include "support/cli_harness.hpp"

namespace mibu::cli {
namespace {

using mibu::testing::CliRun;
using mibu::testing::TempDir;

// Every option name of the tree (global ones included), positionals as their value names.
std::vector<std::string> every_option(const CommandTree& tree) {
  std::vector<std::string> names;
  for (const OptionInfo& option : tree.globals) {
    names.push_back(option.name);
  }
  for (const CommandInfo* command : all_commands(tree)) {
    for (const OptionInfo& option : command->options) {
      names.push_back(option.name);
    }
  }
  return names;
}

std::vector<const CommandInfo*> listed_commands(const CommandTree& tree) {
  std::vector<const CommandInfo*> listed;
  for (const CommandInfo* command : all_commands(tree)) {
    if (!command->path.empty() && !command->hidden && command->name != "help") {
      listed.push_back(command);
    }
  }
  return listed;
}

// The page as a reader sees the text: roff writes a hyphen as "\-", a backslash as "\e", and
// "\&" is an empty mark.
std::string unescaped(const std::string& page) {
  std::string out;
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (page[i] == '\\' && i + 1 < page.size()) {
      char next = page[i + 1];
      if (next == '-' || next == 'e' || next == '&') {
        out += next == '-' ? "-" : next == 'e' ? "\\" : "";
        ++i;
        continue;
      }
    }
    out += page[i];
  }
  return out;
}

TEST(CommandTree, HoldsEveryCommandOfTheParserWithItsExamples) {
  CommandTree tree = describe_command_tree();
  std::vector<std::string> paths;
  for (const CommandInfo* command : listed_commands(tree)) {
    paths.push_back(command->path);
    EXPECT_FALSE(command->examples.empty()) << command->path;
    for (const OptionInfo& option : command->options) {
      EXPECT_FALSE(option.help.empty()) << command->path << " " << option.name;
    }
  }
  for (const char* path :
       {"auth login", "order create", "order list", "temp-order list", "address create",
        "goods search", "cart batch-add", "crypto encrypt-password", "version", "completion"}) {
    EXPECT_NE(std::find(paths.begin(), paths.end(), path), paths.end()) << path;
  }
  // The hidden alias is in the tree (completion walks it) but not listed.
  bool lite = false;
  for (const CommandInfo* command : all_commands(tree)) {
    lite = lite || (command->path == "order create-lite" && command->hidden);
  }
  EXPECT_TRUE(lite);
}

TEST(ManualPage, NamesEveryCommandOptionVariableAndExitCode) {
  CommandTree tree = describe_command_tree();
  std::string page = unescaped(render_manual_page(tree));
  for (const CommandInfo* command : listed_commands(tree)) {
    EXPECT_NE(page.find(".SS \"mibu-partner " + command->path), std::string::npos) << command->path;
    for (const std::string& example : command->examples) {
      EXPECT_NE(page.find(unescaped(example)), std::string::npos) << example;
    }
  }
  for (const std::string& option : every_option(tree)) {
    EXPECT_NE(page.find(option), std::string::npos) << option;
  }
  for (const char* text :
       {"MIBU_PARTNER_BASE_URL", "MIBU_PARTNER_ACCOUNT", "MIBU_PARTNER_PASSWORD",
        "MIBU_PARTNER_TOKEN", "MIBU_PARTNER_PUBLIC_KEY_FILE", "MIBU_PARTNER_SESSION_FILE",
        "MIBU_PARTNER_VERBOSE", "MIBU_PARTNER_CA_FILE", "SSL_CERT_FILE", ".SH \"EXIT STATUS\"",
        ".B 5", ".SH FILES", "sessions.json", ".SH EXAMPLES", ".TH MIBU-PARTNER 1"}) {
    EXPECT_NE(page.find(text), std::string::npos) << text;
  }
  // No line of text may start with a character roff would read as a request.
  std::string raw = render_manual_page(tree);
  for (std::size_t at = 0; at < raw.size();) {
    std::size_t end = raw.find('\n', at);
    std::string line = raw.substr(at, end - at);
    if (!line.empty() && line[0] == '\'') {
      ADD_FAILURE() << line;
    }
    at = end == std::string::npos ? raw.size() : end + 1;
  }
}

// The generated files and the shells exist only in a native build on POSIX.
#ifdef MIBU_POSIX_TESTS
std::filesystem::path docs_dir() {
  return std::filesystem::path(MIBU_BINARY_PATH).parent_path() / "docs";
}

TEST(ManualPage, TheBuildGeneratesTheSamePageAndScripts) {
  CommandTree tree = describe_command_tree();
  EXPECT_EQ(mibu::testing::read_file(docs_dir() / "mibu-partner.1"), render_manual_page(tree));
  EXPECT_EQ(mibu::testing::read_file(docs_dir() / "mibu-partner.bash"),
            render_completion(tree, "bash"));
  EXPECT_EQ(mibu::testing::read_file(docs_dir() / "_mibu-partner"), render_completion(tree, "zsh"));
  EXPECT_EQ(mibu::testing::read_file(docs_dir() / "mibu-partner.fish"),
            render_completion(tree, "fish"));
}

#endif  // MIBU_POSIX_TESTS

TEST(Completion, EachScriptNamesEveryCommandAndOptionAndTheCommandPrintsIt) {
  CommandTree tree = describe_command_tree();
  for (const char* shell : {"bash", "zsh", "fish"}) {
    std::string script = render_completion(tree, shell);
    for (const CommandInfo* command : listed_commands(tree)) {
      EXPECT_NE(script.find(command->name), std::string::npos) << shell << " " << command->path;
    }
    for (const std::string& option : every_option(tree)) {
      // fish names a long option without its dashes (-l page).
      std::string name = option.rfind("--", 0) == 0 && std::string(shell) == "fish"
                             ? "-l " + option.substr(2)
                             : option;
      if (option.rfind("--", 0) == 0) {
        EXPECT_NE(script.find(name), std::string::npos) << shell << " " << option;
      }
    }
    for (const char* value : {"ONLINE_UNPAID", "TRANSFER_COMPLETED", "CLOSED"}) {
      EXPECT_NE(script.find(value), std::string::npos) << shell << " " << value;
    }
    CliRun printed = mibu::testing::TestHost().run({"completion", shell});
    EXPECT_EQ(printed.exit_code, 0) << printed.err;
    EXPECT_EQ(printed.out, script) << shell;
    EXPECT_EQ(printed.err, "");
  }
  CliRun wrong = mibu::testing::TestHost().run({"completion", "tcsh"});
  EXPECT_EQ(wrong.exit_code, 2);
  EXPECT_EQ(wrong.out, "");
  EXPECT_NE(wrong.err.find("tcsh"), std::string::npos);
}

#ifdef MIBU_POSIX_TESTS
// The bash script sourced into a real bash and asked to complete a command line, as readline
// would ask it.
std::vector<std::string> bash_complete(const std::filesystem::path& script,
                                       const std::vector<std::string>& words) {
  std::string array;
  for (const std::string& word : words) {
    array += " '" + word + "'";
  }
  std::string program = "source '" + script.string() + "'; COMP_WORDS=(" + array +
                        "); COMP_CWORD=" + std::to_string(words.size() - 1) +
                        "; _mibu_partner; printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort";
  CliRun run =
      mibu::testing::run_executable("/bin/bash", {"--noprofile", "--norc", "-c", program}, {});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < run.out.size()) {
    std::size_t end = run.out.find('\n', at);
    if (end > at) {
      lines.push_back(run.out.substr(at, end - at));
    }
    at = end + 1;
  }
  return lines;
}

TEST(Completion, BashCompletesCommandsOptionsAndValues) {
  TempDir dir;
  auto script = dir.write("mibu-partner.bash", render_completion(describe_command_tree(), "bash"));
  using Words = std::vector<std::string>;
  struct Case {
    Words words;
    Words expected;
  };
  const Case cases[] = {
      {{"mibu-partner", "ord"}, {"order"}},
      {{"mibu-partner", "--json", "--base-url", "http://127.0.0.1:1", "te"}, {"temp-order"}},
      {{"mibu-partner", "order", ""}, {"create", "get", "help", "list", "prepare", "wait"}},
      {{"mibu-partner", "order", "list", "--page"}, {"--page", "--page-size"}},
      {{"mibu-partner", "temp-order", "list", "--type", "O"},
       {"OFFLINE_PENDING_AUDIT", "ONLINE_UNPAID"}},
      {{"mibu-partner", "order", "get", "--include-items", ""}, {"false", "true"}},
      // A flag in one command takes a value in another: after it comes a command word again.
      {{"mibu-partner", "order", "list", "--include-items", "--al"}, {"--all"}},
      {{"mibu-partner", "completion", ""}, {"bash", "fish", "zsh"}},
      {{"mibu-partner", "order", "create-lite", "--recei"}, {"--receiving-area", "--receiving-id"}},
      // A value that happens to be a command name stays a value.
      {{"mibu-partner", "--account", "order", "goods", "det"}, {"detail"}},
      {{"mibu-partner", "auth", "login", "--password-"}, {"--password-stdin"}},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& w : c.words) {
      line += w + " ";
    }
    EXPECT_EQ(bash_complete(script, c.words), c.expected) << line;
  }
}

// --profile is completed with the profile names of the settings file, as the built program
// lists them at the time of completion.
TEST(CompletionBinary, BashOffersTheProfileNamesOfTheSettingsFile) {
  mibu::testing::starting_a_program();
  TempDir dir;
  auto script = dir.write("mibu-partner.bash", render_completion(describe_command_tree(), "bash"));
  auto settings = dir.write("config.toml", "[default]\nretry = 1\n\n[sandbox]\n\n[staging]\n");
  const std::string program =
      "source '" + script.string() +
      "'; COMP_WORDS=(mibu-partner --profile s); COMP_CWORD=2; _mibu_partner; printf '%s\\n' "
      "\"${COMPREPLY[@]}\" | LC_ALL=C sort";
  CliRun run = mibu::testing::run_executable(
      "/bin/bash", {"--noprofile", "--norc", "-c", program},
      {{"PATH", std::filesystem::path(MIBU_BINARY_PATH).parent_path().string() + ":/usr/bin:/bin"},
       {"MIBU_PARTNER_CONFIG_FILE", settings.string()}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "sandbox\nstaging\n");
  EXPECT_EQ(run.err, "");
}

void syntax_check(const std::string& shell, const std::string& extension) {
  std::string binary = "/usr/bin/" + shell;
  if (!std::filesystem::exists(binary)) {
    GTEST_SKIP() << shell << " is not installed";
  }
  TempDir dir;
  auto script =
      dir.write("completion" + extension, render_completion(describe_command_tree(), shell));
  CliRun run = mibu::testing::run_executable(binary, {"-n", script.string()}, {});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

TEST(Completion, ZshScriptIsValidZsh) {
  syntax_check("zsh", ".zsh");
}

TEST(Completion, FishScriptIsValidFish) {
  syntax_check("fish", ".fish");
}

#endif  // MIBU_POSIX_TESTS

}  // namespace
}  // namespace mibu::cli
