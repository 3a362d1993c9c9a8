// The manual page and the shell completions, made from the parser's command tree: each names
// every command and option, the files the build generates are the same, and the bash script
// really completes in bash.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/command_tree.hpp"
#include "cli/completion.hpp"
#include "cli/manual_page.hpp"
#include "core/text.hpp"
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
  EXPECT_EQ(mibu::testing::read_file(docs_dir() / "mibu-partner.ps1"),
            render_completion(tree, "powershell"));
}

// man renders each page the build made without a warning (a line it cannot break, an unknown
// request), at the widths of a narrow and a wide terminal, text left-aligned and not hyphenated.
TEST(ManualPage, EveryPageRendersWithoutWarnings) {
  if (!std::filesystem::exists("/usr/bin/man")) {
    GTEST_SKIP() << "man is not installed";
  }
  std::vector<std::string> pages = {"mibu-partner.1"};
#ifdef MIBU_SANDBOX_BINARY_PATH
  pages.emplace_back("mibu-partner-sandbox.1");
#endif
  for (const std::string& page : pages) {
    std::string source = mibu::testing::read_file(docs_dir() / page);
    EXPECT_NE(source.find("\n.ad l\n.nh\n"), std::string::npos) << page;
    for (const char* width : {"60", "80", "120"}) {
      CliRun run = mibu::testing::run_executable(
          "/usr/bin/man", {"--warnings", "-l", (docs_dir() / page).string()},
          {{"LC_ALL", "C.UTF-8"}, {"MANWIDTH", width}, {"MANPAGER", "cat"}, {"PAGER", "cat"}});
      EXPECT_EQ(run.exit_code, 0) << page << " " << width << run.err;
      EXPECT_EQ(run.err, "") << page << " at width " << width;
      EXPECT_NE(run.out.find("OPTIONS"), std::string::npos) << page;
    }
  }
}

#endif  // MIBU_POSIX_TESTS

TEST(Completion, EachScriptNamesEveryCommandAndOptionAndTheCommandPrintsIt) {
  CommandTree tree = describe_command_tree();
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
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

// The hash tables of the PowerShell script read back (`$name = @{` ... `}`, one `'key' = 'value'`
// a line, a quote inside written twice), keyed by table name.
std::map<std::string, std::map<std::string, std::string>> powershell_tables(
    const std::string& script) {
  std::map<std::string, std::map<std::string, std::string>> tables;
  auto unquote = [](const std::string& text, std::size_t& at) {
    std::string word;
    for (++at; at < text.size(); ++at) {
      if (text[at] == '\'' && (at + 1 == text.size() || text[at + 1] != '\'')) {
        ++at;
        return word;
      }
      if (text[at] == '\'') {
        ++at;
      }
      word += text[at];
    }
    ADD_FAILURE() << "unterminated quote: " << text;
    return word;
  };
  std::string current;
  std::size_t at = 0;
  while (at < script.size()) {
    std::size_t end = script.find('\n', at);
    std::string line = script.substr(at, end - at);
    at = end == std::string::npos ? script.size() : end + 1;
    std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) {
      continue;
    }
    if (line.compare(start, 1, "$") == 0 && line.size() > 3 &&
        line.compare(line.size() - 3, 3, " @{") == 0) {
      current = line.substr(start + 1, line.find(' ', start) - start - 1);
      tables[current];
    } else if (!current.empty() && line.compare(start, 1, "}") == 0) {
      current.clear();
    } else if (!current.empty()) {
      std::size_t pos = start;
      std::string key = unquote(line, pos);
      EXPECT_EQ(line.compare(pos, 3, " = "), 0) << line;
      pos += 3;
      tables[current][key] = unquote(line, pos);
      EXPECT_EQ(pos, line.size()) << line;
    }
  }
  return tables;
}

// PowerShell does not run here: its script is read back as the tables it completes from, which
// must hold what the command tree holds (commands, hidden ones known but not offered, options,
// fixed values, file options) under the keys the completer looks them up by.
TEST(Completion, PowerShellScriptCompletesFromTheWholeCommandTree) {
  CommandTree tree = describe_command_tree();
  std::string script = render_completion(tree, "powershell");
  EXPECT_NE(script.find("Register-ArgumentCompleter -Native -CommandName 'mibu-partner', "
                        "'mibu-partner.exe' -ScriptBlock {"),
            std::string::npos);
  auto tables = powershell_tables(script);
  for (const char* name : {"known", "offered", "options", "valued", "choices", "files"}) {
    EXPECT_EQ(tables.count(name), 1u) << name;
    // PowerShell compares hash keys without case: two keys that differ only in case would make
    // the whole script fail to load.
    std::map<std::string, std::string> folded;
    for (const auto& [key, value] : tables[name]) {
      std::string lower = mibu::to_lower_ascii(key);
      EXPECT_TRUE(folded.emplace(lower, key).second)
          << name << ": " << key << " / " << folded[lower];
    }
  }
  auto words = [](const std::string& list) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= list.size()) {
      std::size_t end = std::min(list.find(' ', at), list.size());
      if (end > at) {
        out.push_back(list.substr(at, end - at));
      }
      at = end + 1;
    }
    return out;
  };
  auto has = [&](const std::string& table, const std::string& key, const std::string& word) {
    auto found = tables[table].find(key);
    if (found == tables[table].end()) {
      return false;
    }
    auto list = words(found->second);
    return std::find(list.begin(), list.end(), word) != list.end();
  };
  for (const CommandInfo* command : all_commands(tree)) {
    std::string key = command->path.empty() ? "mibu-partner" : "mibu-partner " + command->path;
    for (const CommandInfo& sub : command->subcommands) {
      EXPECT_TRUE(has("known", key, sub.name)) << key << " " << sub.name;
      EXPECT_EQ(has("offered", key, sub.name), !sub.hidden) << key << " " << sub.name;
    }
    for (const OptionInfo& option : command->options) {
      std::string at = key + "/" + (option.positional ? "" : option.name);
      if (!option.positional) {
        EXPECT_TRUE(has("options", key, option.name)) << at;
        EXPECT_EQ(has("valued", key, option.name), !option.value_name.empty()) << at;
        EXPECT_EQ(tables["files"].count(at), option.path ? 1u : 0u) << at;
      }
      for (const std::string& value : option.choices) {
        EXPECT_TRUE(has("choices", at, value)) << at << " " << value;
      }
    }
    for (const OptionInfo& option : tree.globals) {
      EXPECT_TRUE(has("options", key, option.name)) << key << " " << option.name;
    }
  }
  for (const OptionInfo& option : tree.globals) {
    EXPECT_EQ(tables["files"].count("global/" + option.name), option.path ? 1u : 0u) << option.name;
  }
  // A table the test can check by hand, so that the walk above is known to look at something.
  struct Case {
    const char* table;
    const char* key;
    const char* word;
  };
  const Case cases[] = {
      {"offered", "mibu-partner order", "wait"},
      {"known", "mibu-partner order", "create-lite"},
      {"options", "mibu-partner order list", "--all"},
      {"choices", "mibu-partner temp-order list/--type", "ONLINE_UNPAID"},
      {"choices", "mibu-partner order get/--include-items", "true"},
      {"choices", "mibu-partner completion/", "powershell"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(has(c.table, c.key, c.word)) << c.table << " " << c.key << " " << c.word;
  }
  EXPECT_FALSE(has("offered", "mibu-partner order", "create-lite"));
  EXPECT_FALSE(tables["files"].empty());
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
      {{"mibu-partner", "completion", ""}, {"bash", "fish", "powershell", "zsh"}},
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
