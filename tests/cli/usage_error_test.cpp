#include "cli/usage_error.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "support/cli_harness.hpp"

namespace mibu::cli {
namespace {

using mibu::testing::CliRun;
using mibu::testing::TestHost;

struct UsageCase {
  std::vector<std::string> args;  // without --json
  std::string message;
  std::string hint;
  bool json_last = true;  // also with --json as the last word (where it is no option's value)
};

// Every kind of command line the parser refuses comes out of the one error printer: the JSON
// error document under --json (before the command, or after it, also where the parse could not
// get that far), the text form otherwise; exit code 2, nothing on standard output, and nothing
// sent anywhere (the host has no gateway).
TEST(UsageError, EveryRefusedCommandLineIsAnErrorDocumentOrItsText) {
  const UsageCase cases[] = {
      {{"frobnicate"}, "未知的命令 'frobnicate'", "运行 mibu-partner --help 查看用法"},
      {{"ordr", "list"},
       "未知的命令 'ordr'",
       "你是不是想用 mibu-partner order？运行 mibu-partner --help 查看用法"},
      {{"order", "lsit"},
       "mibu-partner order 没有子命令 'lsit'",
       "你是不是想用 mibu-partner order list？运行 mibu-partner order --help 查看用法"},
      {{"help", "cart", "remvoe"},
       "mibu-partner cart 没有子命令 'remvoe'",
       "你是不是想用 mibu-partner cart remove？运行 mibu-partner cart --help 查看用法",
       false},
      {{"order", "list", "--bogus"},
       "未知的选项 '--bogus'",
       "运行 mibu-partner order list --help 查看用法"},
      {{"order", "list", "--pagesize", "5"},
       "未知的选项 '--pagesize'",
       "你是不是想用 --page-size？运行 mibu-partner order list --help 查看用法"},
      {{"order", "list", "--include=x"},
       "未知的选项 '--include'",
       "你是不是想用 --include-items？运行 mibu-partner order list --help 查看用法"},
      {{"goods", "detail"}, "缺少必填的参数 GID", "运行 mibu-partner goods detail --help 查看用法"},
      {{"cart", "preview"},
       "缺少必填的选项 --item ITEMS",
       "运行 mibu-partner cart preview --help 查看用法"},
      {{"goods", "detail", "1", "2"},
       "多余的参数 '2'（mibu-partner goods detail 不接受更多参数）",
       "运行 mibu-partner goods detail --help 查看用法"},
      {{"order", "get", "--order-id", "abc"},
       "选项 --order-id 的取值 'abc' 无效：应为无符号 64 位十进制整数",
       "运行 mibu-partner order get --help 查看用法"},
      {{"goods", "detail", "-5"},
       "参数 GID 的取值 '-5' 无效：应为无符号 64 位十进制整数",
       "运行 mibu-partner goods detail --help 查看用法"},
      {{"order", "get", "--include-items", "yes"},
       "选项 --include-items 的取值 'yes' 无效：应为 true 或 false",
       "运行 mibu-partner order get --help 查看用法"},
      {{"order", "list", "--page"},
       "选项 --page 缺少取值 PAGE",
       "运行 mibu-partner order list --help 查看用法",
       false},
      {{"order", "prepare", "--file", "x.json", "--stdin"},
       "选项 --file 与 --stdin 不能同时使用",
       "运行 mibu-partner order prepare --help 查看用法"},
      {{"temp-order", "list", "--all", "--page", "2"},
       "选项 --all 与 --page 不能同时使用（--all 按游标翻页；要从某一页之后开始，请给 --cursor）",
       "运行 mibu-partner temp-order list --help 查看用法"},
      {{"order", "list", "--cursor", "a", "--cursor", "b"},
       "选项 --cursor 在同一层级只能给出一次",
       "运行 mibu-partner order list --help 查看用法"},
      {{"version", "--no-persist", "--no-persist"},
       "选项 --no-persist 在同一层级只能给出一次",
       "运行 mibu-partner version --help 查看用法"},
      {{"cart", "remove", "a", "--no-cart=yes"},
       "选项 --no-cart 不接受取值：'--no-cart=yes'",
       "运行 mibu-partner cart remove --help 查看用法"},
      {{"--timeout", "1.5", "version"},
       "选项 --timeout 的取值 '1.5' 无效：应为无符号 64 位十进制整数",
       "运行 mibu-partner version --help 查看用法"},
  };
  for (const UsageCase& c : cases) {
    std::string joined;
    for (const std::string& arg : c.args) {
      joined += arg + " ";
    }
    SCOPED_TRACE(joined);
    TestHost host;
    CliRun text = host.run(c.args);
    EXPECT_EQ(text.exit_code, 2);
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(text.err, "错误 [usage_error]：" + c.message + "\n建议：" + c.hint + "\n");

    std::vector<std::string> first{"--json"};
    first.insert(first.end(), c.args.begin(), c.args.end());
    std::vector<std::string> last = c.args;
    last.emplace_back("--json");
    std::vector<std::vector<std::string>> lines{first};
    if (c.json_last) {
      lines.push_back(last);
    }
    for (const auto& args : lines) {
      CliRun json = host.run(args);
      EXPECT_EQ(json.exit_code, 2);
      EXPECT_EQ(json.out, "");
      Result<Json, JsonReadError> doc = read_json(json.err);
      ASSERT_TRUE(doc.ok()) << json.err;
      EXPECT_EQ(*doc, (Json{{"ok", false},
                            {"exit_code", 2},
                            {"error", "usage_error"},
                            {"message", c.message},
                            {"hint", c.hint}}));
    }
  }
}

// Once the parser has read the whole line, "--json" taken as the value of an option is a value:
// the error is in text form.
TEST(UsageError, AJsonWordTakenAsAValueDoesNotAskForJson) {
  TestHost host;
  CliRun run = host.run({"order", "prepare", "--remark", "--json", "--receiving-id", "x"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.err.rfind("错误 [usage_error]：选项 --receiving-id 的取值 'x' 无效", 0), 0u)
      << run.err;

  // Nor is "--json=1", a flag given a value, a request for JSON.
  CliRun valued = host.run({"version", "--json=1"});
  EXPECT_EQ(valued.exit_code, 2);
  EXPECT_EQ(
      valued.err,
      "错误 [usage_error]：选项 --json 不接受取值：'--json=1'\n建议：运行 mibu-partner version "
      "--help 查看用法\n");
}

TEST(UsageError, TheNearestNameIsOfferedOnlyForAPlausibleTypo) {
  const std::vector<std::string> commands{"auth", "order", "temp-order", "goods", "cart", "help"};
  const std::vector<std::string> options{"--page", "--page-size", "--include-items", "--json"};
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"ordr", "order"},          {"odrer", "order"},       // neighbours swapped
      {"temp", "temp-order"},                               // the start of a name
      {"carts", "cart"},          {"order", std::nullopt},  // the name itself is no typo
      {"xyz", std::nullopt},      {"or", std::nullopt},     // too short to start a name
      {"gods", "goods"},          {"hlp", "help"},         {"--pagesize", "--page-size"},
      {"--pag", "--page"},        {"--jsno", "--json"},    {"--incl", "--include-items"},
      {"pagesize", std::nullopt},  // not an option without its dashes
      {"--limit", std::nullopt},
  };
  for (const auto& [word, expected] : cases) {
    const auto& candidates = word.rfind('-', 0) == 0 || word == "pagesize" ? options : commands;
    EXPECT_EQ(nearest_name(word, candidates), expected) << word;
  }
}

}  // namespace
}  // namespace mibu::cli
