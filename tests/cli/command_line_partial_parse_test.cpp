/*
 * Runs a fixed list of command lines through two parse functions, one that builds only the
 * commands the words name and one that holds every command, and requires the same text from both.
 * outcome_of gives each parser the same words and environment and flattens exit code, streams,
 * error and chosen command into one string. No expected text is written down: the parser with
 * every command is the reference. A field that the describing helpers do not print is therefore
 * not compared.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "catalog/cart_commands.hpp"
#include "catalog/goods_commands.hpp"
#include "cli/command_line.hpp"
#include "core/text.hpp"
#include "orders/order_commands.hpp"

namespace mibu::cli {
namespace {

// What a parse decided, as text: exit code, both streams, and for a command the global options,
// which command was chosen and the values that words can be mistaken for.
std::string join(const std::vector<std::string>& words) {
  // The bar after each word keeps the boundaries visible: a and b give [a|b|], no words give []
  // and one empty word gives [|], so a lost or split word changes the text.
  std::string out = "[";
  for (const std::string& w : words) {
    out += w + "|";
  }
  return out + "]";
}

// Absent prints as a bare dash and a present value in quotes, which keeps absent, empty ('') and a
// literal dash ('-') apart.
std::string opt(const std::optional<std::string>& value) {
  return value ? "'" + *value + "'" : "-";
}

std::string describe_args(const Command& command) {
  // A record of another type comes back as null, so the branch that matches the command's own
  // record decides the text.
  if (const auto* args = command.record<GoodsSearchArgs>()) {
    return opt(args->keyword) + join(args->filters) + std::to_string(args->page.value_or(0));
  }
  if (const auto* args = command.record<GoodsBatchArgs>()) {
    return join(args->goods_ids);
  }
  if (const auto* args = command.record<GoodsDetailArgs>()) {
    return std::to_string(args->gid);
  }
  if (const auto* args = command.record<CartRemoveArgs>()) {
    return join(args->item_ids) + (args->no_cart ? "no-cart" : "");
  }
  // order create, create-lite and prepare all fill this record; the command path that describe
  // puts in front tells them apart.
  if (const auto* args = command.record<CreateOrderArgs>()) {
    return join(args->items) + opt(args->remark) + opt(args->upstream_order_no) +
           (args->from_stdin ? "stdin" : "") + (args->file ? path_to_utf8(*args->file) : "");
  }
  if (const auto* args = command.record<OrderListArgs>()) {
    return opt(args->cursor) + (args->include_items ? "items" : "");
  }
  // Commands without a branch above add nothing here and are compared by their path and global
  // options alone.
  return "";
}

std::string describe(const Cli& cli) {
  const GlobalOptions& g = cli.globals;
  std::string out = g.base_url + opt(g.account) + opt(g.password) + opt(g.token) +
                    (g.public_key_file ? path_to_utf8(*g.public_key_file) : "-") +
                    (g.session_file ? path_to_utf8(*g.session_file) : "-") +
                    std::to_string(g.timeout) + (g.json ? "J" : "") + (g.no_persist ? "N" : "");
  out += " command " + cli.command.path() + ' ' + describe_args(cli.command);
  return out;
}

template <class Parse>
std::string outcome_of(Parse parse, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env) {
  // Holding env by reference is enough because the lookup does not outlive this call.
  EnvLookup lookup = [&env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  std::ostringstream out, err;
  ParseOutcome outcome = parse(args, lookup, out, err);
  std::string text = "exit " + std::to_string(outcome.exit_code) + "\nout:" + out.str() +
                     "\nerr:" + err.str() + "\n";
  // The error is printed in the mode the parse settled on, so two parsers that disagree about JSON
  // output differ here as well.
  if (outcome.error) {
    std::ostringstream printed;
    print_error(*outcome.error, outcome.json, printed);
    text += "error:" + printed.str();
  }
  if (outcome.cli) {
    text += describe(*outcome.cli);
  }
  return text;
}

// The parser builds only the commands that the words name; whatever the command line, that must
// decide exactly as the parser that holds every command: the same command and values, the same
// help, version and error texts, the same exit code.
TEST(CommandLine, BuildingOnlyTheNamedCommandsNeverChangesTheOutcome) {
  // Many lines put a command name where a value belongs (--account order, --remark list, goods
  // search cart), since choosing commands by their words could mistake one for the other.
  // Misspelled names such as ordr and lst matter because an error text may depend on which
  // commands the parser knows.
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"version"},
      {"--json", "version", "--base-url", "https://x.example"},
      {"goods", "detail", "100101"},
      {"goods", "detail", "--json", "7", "--timeout", "9"},
      {"goods", "detail"},
      {"goods", "detail", "abc"},
      {"goods", "detail", "1", "2"},
      {"goods", "search", "cart", "--page", "2", "--filter", "a=1", "--filter", "b=2"},
      {"goods", "search", "order", "list"},
      {"goods", "search", "--", "--json"},
      {"goods", "batch", "help", "version", "list"},
      {"cart", "remove", "list", "help", "--no-cart"},
      {"cart", "list", "--keyword", "goods"},
      {"--account", "order", "order", "list"},
      {"--account", "version", "auth", "status"},
      {"order", "--json", "list", "--include-items", "--cursor", "c9"},
      {"order", "create", "--remark", "list", "--item", "1:2", "--upstream-order-no", "get"},
      {"order", "create-lite", "--stdin", "--item", "1:2"},
      {"order", "prepare", "--file", "order.json", "--stdin"},
      {"order", "prepare", "--file=", "--item", "1:2"},
      {"order", "list", "version"},
      {"order", "version"},
      {"order"},
      {"order", "list", "--bogus"},
      {"order", "list", "-h"},
      {"order", "--help"},
      {"help"},
      {"help", "order", "list"},
      {"goods", "help", "detail"},
      {"help", "nope"},
      {"help", "order", "lsit"},
      {"ordr", "list"},
      {"order", "lst"},
      {"order", "list", "--pagesize", "5"},
      {"--json", "goods", "detail", "x"},
      {"frobnicate"},
      {"--version"},
      {"cart", "add", "-V"},
      {"cart", "add", "--gid", "1", "--option-id", "o", "--count", "2", "--request-id="},
      {"--json", "--json", "version"},
      {"--timeout", "x", "auth", "status"},
      {"--account", "a", "auth", "--account", "b", "status", "--account", "c"},
      {"auth", "login", "--password-stdin", "--password-stdin"},
      {"crypto", "encrypt-password", "--password-stdin"},
      {"temp-order", "get", "--id", "5", "--include-items", "false"},
      {"address", "create", "--receiving-area", "a", "--detail-address", "b", "--consignee", "c"},
      {"version", "\xFF"},
  };
  // Lines that pass no --account or --base-url still pick up both from here, so reading the
  // environment is compared too.
  const std::map<std::string, std::string> env{{"MIBU_PARTNER_ACCOUNT", "13800000000"},
                                               {"MIBU_PARTNER_BASE_URL", "https://env.example"}};
  for (const auto& args : lines) {
    SCOPED_TRACE(join(args));
    EXPECT_EQ(outcome_of(parse_command_line, args, env),
              outcome_of(parse_command_line_with_every_command, args, env));
  }
}

}  // namespace
}  // namespace mibu::cli
