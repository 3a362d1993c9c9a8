/*
 * Checks what parse_command_line decides for single command lines, then the set-up steps that a
 * full run takes before a command does its work. The parser tests go through parse, which plays
 * the environment from a map and collects both streams and any returned error; command_of then
 * copies out the argument record of the expected type. The RunSetUp tests use a TestHost instead
 * and look at the exit code and streams of the whole run. Tests share no state, but within one
 * test a variable set on the host stays in force for its later runs.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>

#include "catalog/address_commands.hpp"
#include "catalog/cart_commands.hpp"
#include "catalog/goods_commands.hpp"
#include "cli/command_line.hpp"
#include "cli/command_tree.hpp"
#include "orders/order_commands.hpp"
#include "support/cli_harness.hpp"

namespace mibu::cli {
namespace {

using mibu::testing::CliRun;
using mibu::testing::TestHost;

// err holds what the parser wrote to its error stream followed by the printed outcome.error, so a
// test can search one string whichever way the message came.
struct Parsed {
  ParseOutcome outcome;
  std::string out, err;
};

Parsed parse(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
  std::ostringstream out, err;
  // A variable present with an empty value is returned as an empty string, while a missing one
  // gives nullopt; the parser can tell the two apart.
  EnvLookup lookup = [env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(std::string(name));
    if (it == env.end()) {
      return std::nullopt;
    }
    return it->second;
  };
  Parsed p{parse_command_line(args, lookup, out, err), "", ""};
  p.out = out.str();
  p.err = err.str();
  if (p.outcome.error) {  // as run_cli prints it
    std::ostringstream printed;
    print_error(*p.outcome.error, p.outcome.json, printed);
    p.err += printed.str();
  }
  return p;
}

// The parsed command's argument record, by value: callers pass a temporary Parsed.
template <class Record>
Record command_of(const Parsed& p) {
  // EXPECT is used because the ASSERT macros return without a value, which a function returning a
  // Record cannot do. The checks that follow therefore have to cope with a missing command or
  // record themselves: a default-made Record is returned, and the test goes on without following a
  // null pointer.
  EXPECT_TRUE(p.outcome.cli) << p.err;
  const Record* record = p.outcome.cli ? p.outcome.cli->command.record<Record>() : nullptr;
  EXPECT_TRUE(record) << "another record than expected";
  return record ? *record : Record{};
}

enum class Stream { Out, Err };

// One line that must end inside the parser, with no command to run. The text in contains may stand
// anywhere in the named stream, while the other stream must be empty.
struct ParserCase {
  std::vector<std::string> args;
  int exit_code;
  Stream stream;  // where the parser wrote
  std::string contains;
};

TEST(CommandLine, HelpVersionAndUsageErrorsEndTheProcessWithTheirCodes) {
  // Help that was asked for goes to standard output with code 0; the same usage text shown because
  // a command is missing goes to the error stream with code 2. The large numbers each lie one past
  // a limit: 18446744073709551616 is 2^64, 4294967296 is 2^32 and 9223372036854775808 is 2^63.
  // --include-items takes a value on order get, so there "no" is a bad value; on order list it is
  // a flag, so "true" is a word too many.
  const ParserCase cases[] = {
      {{}, 2, Stream::Err, "Usage: mibu-partner [OPTIONS]"},
      {{"order"}, 2, Stream::Err, "Usage: mibu-partner order"},
      {{"--json", "cart"}, 2, Stream::Err, "Usage: mibu-partner cart"},
      {{"--help"}, 0, Stream::Out, "Mibu开放平台合作方独立 CLI"},
      {{"order", "list", "-h"}, 0, Stream::Out, "Usage: mibu-partner order list"},
      {{"help", "order", "list"}, 0, Stream::Out, "Usage: mibu-partner order list"},
      {{"goods", "help", "detail"}, 0, Stream::Out, "Usage: mibu-partner goods detail"},
      {{"help"}, 0, Stream::Out, "Usage: mibu-partner [OPTIONS]"},
      {{"help", "nope"}, 2, Stream::Err, "nope"},
      {{"--version"}, 0, Stream::Out, "mibu-partner " MIBU_VERSION "\n"},
      {{"cart", "add", "-V"}, 0, Stream::Out, "mibu-partner " MIBU_VERSION "\n"},
      {{"frobnicate"}, 2, Stream::Err, "frobnicate"},
      {{"order", "list", "--bogus"}, 2, Stream::Err, "--bogus"},
      {{"goods", "batch"}, 2, Stream::Err, "GOODS_IDS"},
      {{"goods", "detail"}, 2, Stream::Err, "GID"},
      {{"cart", "preview"}, 2, Stream::Err, "--item"},
      {{"cart", "batch-add"}, 2, Stream::Err, "--item"},
      {{"cart", "remove"}, 2, Stream::Err, "ITEM_IDS"},
      {{"address", "create", "--receiving-area", "a", "--detail-address", "b", "--consignee", "c"},
       2,
       Stream::Err,
       "--phone"},
      {{"order", "get", "--include-items", "no"}, 2, Stream::Err, "no"},
      {{"order", "list", "--include-items", "true"}, 2, Stream::Err, "true"},
      {{"order", "get", "--order-id", "abc"}, 2, Stream::Err, "abc"},
      {{"cart", "add", "--gid", "1", "--option-id", "o", "--count", "-1"}, 2, Stream::Err, "-1"},
      {{"order", "create", "--file", "x.json", "--stdin"}, 2, Stream::Err, "--stdin"},
      {{"order", "prepare", "--file", "x.json", "--stdin"}, 2, Stream::Err, "--stdin"},
      {{"--timeout", "-1", "version"}, 2, Stream::Err, "-1"},
      {{"--timeout", "1.5", "version"}, 2, Stream::Err, "1.5"},
      {{"--timeout", "18446744073709551616", "version"}, 2, Stream::Err, "18446744073709551616"},
      {{"--json", "--json", "version"}, 2, Stream::Err, "--json"},
      {{"version", "--no-persist", "--no-persist"}, 2, Stream::Err, "--no-persist"},
      {{"--account", "a", "--account", "b", "version"}, 2, Stream::Err, "--account"},
      {{"temp-order", "list", "--page", "4294967296"}, 2, Stream::Err, "4294967296"},
      {{"order", "create", "--receiving-id", "9223372036854775808"},
       2,
       Stream::Err,
       "9223372036854775808"},
      {{"version", "\xFF"}, 2, Stream::Err, "UTF-8"},
  };
  for (const ParserCase& c : cases) {
    std::string joined;
    for (const auto& a : c.args) {
      joined += a + " ";
    }
    SCOPED_TRACE(joined);
    Parsed p = parse(c.args);
    // Help and version leave cli empty as well, so an empty cli alone does not mean failure; the
    // exit code tells the two apart.
    EXPECT_FALSE(p.outcome.cli);
    EXPECT_EQ(p.outcome.exit_code, c.exit_code);
    const std::string& written = c.stream == Stream::Out ? p.out : p.err;
    // Looking at the other stream too catches a message written to both, or error text mixed into
    // output that a script reads.
    const std::string& silent = c.stream == Stream::Out ? p.err : p.out;
    EXPECT_NE(written.find(c.contains), std::string::npos) << written;
    EXPECT_EQ(silent, "");
  }
}

// Every runnable command of the tree parses from one line below to itself, and this list names
// them all: a command added without its line here (or one that a parse cannot reach) shows.
TEST(CommandLine, EveryCommandRecordIsRegistered) {
  const std::vector<std::vector<std::string>> lines = {
      {"auth", "login"},
      {"auth", "status"},
      {"auth", "permission"},
      {"auth", "logout"},
      {"auth", "switch"},
      {"auth", "token"},
      {"crypto", "encrypt-password"},
      {"order", "create"},
      {"order", "prepare"},
      {"order", "get"},
      {"order", "list"},
      {"order", "wait"},
      {"temp-order", "list"},
      {"temp-order", "get"},
      {"address", "regions"},
      {"address", "list"},
      {"address", "create", "--receiving-area", "a", "--detail-address", "b", "--consignee", "c",
       "--phone", "d"},
      {"goods", "batch", "1"},
      {"goods", "categories"},
      {"goods", "filters"},
      {"goods", "search"},
      {"goods", "detail", "1"},
      {"cart", "list"},
      {"cart", "preview", "--item", "1:o:1"},
      {"cart", "add", "--gid", "1", "--option-id", "o", "--count", "1"},
      {"cart", "batch-add", "--item", "1:o:1"},
      {"cart", "update", "--item-id", "i", "--option-id", "o", "--count", "1"},
      {"cart", "remove", "i"},
      {"version"},
      {"completion", "bash"},
      {"order", "create-lite"},
      {"config", "list"},
      {"config", "get", "base_url"},
      {"config", "set", "timeout", "30"},
      {"config", "unset", "timeout"},
      {"config", "path"},
      {"config", "profiles"},
  };
  std::set<std::string> reached;
  for (const auto& args : lines) {
    Parsed p = parse(args);
    // ASSERT, because the next line reads through cli.
    ASSERT_TRUE(p.outcome.cli) << args[0] << ": " << p.err;
    const std::string& path = p.outcome.cli->command.path();
    // The path is either the first word or the first two. For the line with "version" alone the
    // first comparison already holds, so args[1], which that line does not have, is not read.
    EXPECT_TRUE(path == args[0] || path == args[0] + " " + args[1]) << path;
    reached.insert(path);
  }
  std::set<std::string> runnable;
  // all_commands yields pointers, so the tree is kept in a variable that outlives the loop.
  const CommandTree tree = describe_command_tree();
  for (const CommandInfo* command : all_commands(tree)) {
    // Commands with subcommands only group others, and help ends in the parser without a command
    // to run, so neither can appear in reached. Hidden commands do count: order create-lite is
    // among the lines, so the sets match only if the tree lists it.
    if (command->subcommands.empty() && command->name != "help") {
      runnable.insert(command->path);
    }
  }
  EXPECT_EQ(reached, runnable);
}

TEST(CommandLine, CreateLiteIsHiddenButParsesLikeCreate) {
  Parsed help = parse({"order", "--help"});
  EXPECT_EQ(help.out.find("create-lite"), std::string::npos);
  // Guards the check before it: an empty help text would lack create-lite too.
  EXPECT_NE(help.out.find("create"), std::string::npos);

  std::vector<std::string> tail{"--stdin", "--item", "1:2", "--upstream-order-no", " PO-1 "};
  std::vector<std::string> create{"order", "create"}, lite{"order", "create-lite"};
  // Both lines get the same tail, so any difference between the two records can come only from the
  // command word.
  create.insert(create.end(), tail.begin(), tail.end());
  lite.insert(lite.end(), tail.begin(), tail.end());
  const auto a = command_of<CreateOrderArgs>(parse(create));
  const auto b = command_of<CreateOrderArgs>(parse(lite));
  EXPECT_TRUE(a.from_stdin);
  EXPECT_EQ(a.items, std::vector<std::string>{"1:2"});
  EXPECT_EQ(a.upstream_order_no, " PO-1 ");  // the parser never trims
  EXPECT_EQ(b.from_stdin, a.from_stdin);
  EXPECT_EQ(b.items, a.items);
  EXPECT_EQ(b.upstream_order_no, a.upstream_order_no);
}

TEST(CommandLine, RepeatableAndPositionalValuesKeepOrderAndStayWhole) {
  const auto batch = command_of<GoodsBatchArgs>(parse({"goods", "batch", "123", "A456", "789"}));
  // Ids stay text in the order given; A456 shows that goods batch does not demand numbers.
  EXPECT_EQ(batch.goods_ids, (std::vector<std::string>{"123", "A456", "789"}));

  // Words naming other commands stay values once a command is chosen.
  const auto search = command_of<GoodsSearchArgs>(parse(
      {"goods", "search", "cart", "--page", "2", "--filter", "brand=A,B", "--filter", "size=1,2"}));
  EXPECT_EQ(search.keyword, "cart");
  EXPECT_EQ(search.page, 2u);
  // Each --filter adds one element and a comma does not split it: two options give two elements,
  // though each value has a comma in it.
  EXPECT_EQ(search.filters, (std::vector<std::string>{"brand=A,B", "size=1,2"}));

  const auto remove =
      command_of<CartRemoveArgs>(parse({"cart", "remove", "list", "help", "--no-cart"}));
  // cart has subcommands called list and help, yet after remove both words are item ids.
  EXPECT_EQ(remove.item_ids, (std::vector<std::string>{"list", "help"}));
  EXPECT_TRUE(remove.no_cart);

  // "+7" reads as 7, and a count of 0 passes the parser. The empty value is given in both
  // spellings, as a word of its own for --option-id and after "=" for --request-id; neither
  // swallows the option that follows nor counts as absent.
  const auto add = command_of<CartAddArgs>(
      parse({"cart", "add", "--gid", "+7", "--option-id", "", "--count", "0", "--request-id="}));
  EXPECT_EQ(add.gid, 7u);
  EXPECT_EQ(add.option_id, "");
  EXPECT_EQ(add.count, 0u);
  EXPECT_EQ(add.request_id, "");  // an empty value is a value
}

TEST(CommandLine, TypedValuesAndFlags) {
  const auto get = command_of<OrderGetArgs>(parse(
      {"order", "get", "--upstream-order-no", "X", "--order-id", "5", "--include-items", "false"}));
  // On order get this option takes true or false, so false is a value the user gave; on order list
  // below the same name is a plain flag.
  EXPECT_EQ(get.include_items, false);
  EXPECT_EQ(get.order_id, 5u);  // the one-of-four rule is the handler's
  EXPECT_FALSE(get.top_order_number);

  const auto list = command_of<OrderListArgs>(parse({"order", "list", "--include-items"}));
  EXPECT_TRUE(list.include_items);
  // A page that was not given stays unset instead of turning into a number, so later code can
  // still tell the difference.
  EXPECT_FALSE(list.page);

  const auto update = command_of<CartUpdateArgs>(
      parse({"cart", "update", "--item-id", "i", "--option-id", "o", "--count", "0"}));
  EXPECT_EQ(update.count, 0u);

  const auto create = command_of<AddressCreateArgs>(
      parse({"address", "create", "--receiving-area", "a;b;c;d", "--detail-address", "x",
             "--consignee", "c", "--phone", "p", "--default"}));
  EXPECT_TRUE(create.is_default);
  EXPECT_FALSE(create.custom_name);
  // The record's field is is_default but the option is --default; spelling it like the field is a
  // usage error, even on a line that is otherwise complete.
  EXPECT_FALSE(parse({"address", "create", "--receiving-area", "a", "--detail-address", "x",
                      "--consignee", "c", "--phone", "p", "--is-default"})
                   .outcome.cli);

  // The value starts with a dash and must still be taken as the number for --receiving-id, not as
  // an option. It is the lowest int64_t; 9223372036854775808, one past the highest, is refused in
  // the table of usage errors above.
  const auto neg = command_of<CreateOrderArgs>(
      parse({"order", "prepare", "--receiving-id", "-9223372036854775808"}));
  EXPECT_EQ(neg.receiving_id, INT64_MIN);
}

// A flag takes no value: "--default=false" must not make the address the default, nor
// "--stdin=false" read standard input. Every "--flag=VALUE" (an empty VALUE included) is a usage
// error, at every level and for every flag; options that take a value keep their "=" form.
TEST(CommandLine, FlagsGivenAValueAreUsageErrors) {
  // This line has all the options that address create requires, so in the cases built on it only
  // the added --default can cause the error.
  const std::vector<std::string> address{
      "address",     "create", "--receiving-area", "a;b;c;d", "--detail-address", "x",
      "--consignee", "c",      "--phone",          "p"};
  // head is taken by value, so each case extends its own copy and address stays as it is for the
  // next one.
  auto with = [](std::vector<std::string> head, std::initializer_list<std::string> tail) {
    head.insert(head.end(), tail);
    return head;
  };
  // The second element is text the error must contain, so the message has to name the flag at
  // fault. --json appears before the command, between group and command, and after the command,
  // because each level reads the global flags for itself.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {with(address, {"--default=false"}), "--default"},
      {with(address, {"--default=true"}), "--default"},
      {with(address, {"--default="}), "--default"},
      {{"order", "list", "--include-items=false"}, "--include-items"},
      {{"temp-order", "list", "--include-items=true"}, "--include-items"},
      {{"--json=false", "version"}, "--json"},
      {{"version", "--json="}, "--json"},
      {{"order", "--json=0", "list"}, "--json"},
      {{"--no-persist=false", "auth", "status"}, "--no-persist"},
      {{"order", "prepare", "--item", "1:1", "--stdin=false"}, "--stdin"},
      {{"auth", "login", "--password-stdin=x"}, "--password-stdin"},
      {{"crypto", "encrypt-password", "--password-stdin=false"}, "--password-stdin"},
      {{"address", "list", "--only-usable=false"}, "--only-usable"},
      {{"cart", "add", "--gid", "1", "--option-id", "o", "--count", "1", "--no-cart=false"},
       "--no-cart"},
      // Where the command takes positional words, an empty value must not become one.
      {{"goods", "search", "--json="}, "--json"},
      {{"cart", "remove", "a", "--no-cart="}, "--no-cart"},
      {{"--help=false"}, "help"},
      {{"order", "list", "--help=0"}, "help"},
  };
  for (const auto& [args, flag] : cases) {
    std::string joined;
    for (const auto& a : args) {
      joined += a + " ";
    }
    SCOPED_TRACE(joined);
    Parsed p = parse(args);
    EXPECT_FALSE(p.outcome.cli);
    EXPECT_EQ(p.outcome.exit_code, 2);
    EXPECT_EQ(p.out, "");
    EXPECT_NE(p.err.find(flag), std::string::npos) << p.err;
  }

  // Options with a value keep both forms, and a word taken as an option's value stays whole.
  const auto get =
      command_of<OrderGetArgs>(parse({"order", "get", "--order-id=5", "--include-items=false"}));
  // The same spelling with "=" is refused on order list above; it is accepted here because order
  // get declares --include-items with a value.
  EXPECT_EQ(get.include_items, false);
  // --remark and --phone take the next word whatever it looks like. The rule against
  // "--flag=VALUE" therefore has to know which words are option values: refusing every word of
  // that shape would break this line.
  const auto prepare = command_of<CreateOrderArgs>(
      parse({"order", "prepare", "--remark", "--json=false", "--phone", "--x=", "--consignee="}));
  EXPECT_EQ(prepare.remark, "--json=false");
  EXPECT_EQ(prepare.phone, "--x=");
  EXPECT_EQ(prepare.consignee, "");
  // After "--" the remaining words are positional, so "--no-cart=" becomes an item id and the flag
  // itself stays off.
  const auto remove =
      command_of<CartRemoveArgs>(parse({"cart", "remove", "--", "--no-cart=", "b="}));
  EXPECT_EQ(remove.item_ids, (std::vector<std::string>{"--no-cart=", "b="}));
  EXPECT_FALSE(remove.no_cart);
  Parsed flags = parse({"--json", "order", "list", "--include-items", "--no-persist"});
  ASSERT_TRUE(flags.outcome.cli) << flags.err;
  EXPECT_TRUE(flags.outcome.cli->globals.json);
  EXPECT_TRUE(flags.outcome.cli->globals.no_persist);

  // Help still lists the flags by their plain names.
  Parsed help = parse({"order", "list", "--help"});
  EXPECT_NE(help.out.find("--include-items"), std::string::npos);
  // CLI11 writes a flag's default value in braces after its name, and none of that notation may
  // reach the user.
  EXPECT_EQ(help.out.find('{'), std::string::npos) << help.out;
  // A single character is searched for, not a string literal: "\0" as a C string is empty and
  // would be found at position 0 of any text.
  EXPECT_EQ(help.out.find('\0'), std::string::npos);
}

TEST(CommandLine, GlobalOptionsWorkAtEveryLevelAndTheDeepestWins) {
  // The three places are before the group, between group and command, and after the command.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--json", "order", "list"}, {"order", "--json", "list"}, {"order", "list", "--json"}}) {
    Parsed p = parse(args);
    ASSERT_TRUE(p.outcome.cli) << p.err;
    EXPECT_TRUE(p.outcome.cli->globals.json);
  }
  // Once per level; the same option at two levels is allowed, the later one wins.
  Parsed p = parse({"--json", "--timeout", "10", "order", "list", "--json", "--timeout", "20"});
  ASSERT_TRUE(p.outcome.cli) << p.err;
  EXPECT_EQ(p.outcome.cli->globals.timeout, 20u);

  // No environment is passed here, so what follows are the built-in defaults.
  Parsed defaults = parse({"version"});
  ASSERT_TRUE(defaults.outcome.cli);
  const GlobalOptions& g = defaults.outcome.cli->globals;
  EXPECT_EQ(g.timeout, 45u);
  EXPECT_FALSE(g.json);
  EXPECT_FALSE(g.no_persist);
  EXPECT_FALSE(g.account);
  EXPECT_EQ(g.base_url.rfind("https://", 0), 0u);
  // Zero is a value of its own and does not fall back to the default of 45.
  EXPECT_EQ(parse({"--timeout", "0", "version"}).outcome.cli->globals.timeout, 0u);
}

TEST(CommandLine, CommandLineBeatsEnvironmentWhichBeatsDefaults) {
  std::map<std::string, std::string> env{
      {"MIBU_PARTNER_BASE_URL", "https://env.example"},
      {"MIBU_PARTNER_ACCOUNT", "env-acct"},
      {"MIBU_PARTNER_PASSWORD", "env-pw"},
      {"MIBU_PARTNER_TOKEN", "env-token"},
      {"MIBU_PARTNER_PUBLIC_KEY_FILE", "/env/key.pem"},
      {"MIBU_PARTNER_SESSION_FILE", "/env/s.json"},
  };
  // No option is given, so each value below can have come only from its variable.
  Parsed from_env = parse({"version"}, env);
  ASSERT_TRUE(from_env.outcome.cli);
  const GlobalOptions& e = from_env.outcome.cli->globals;
  EXPECT_EQ(e.base_url, "https://env.example");
  EXPECT_EQ(e.account, "env-acct");
  EXPECT_EQ(e.password, "env-pw");
  EXPECT_EQ(e.token, "env-token");
  EXPECT_EQ(e.public_key_file, std::filesystem::path("/env/key.pem"));
  EXPECT_EQ(e.session_file, std::filesystem::path("/env/s.json"));

  // The same variables stay set, so a value that ignored the command line would show up as its
  // env- counterpart.
  Parsed from_cli = parse({"version", "--base-url", "https://cli.example", "--account", "cli-acct",
                           "--password", "", "--token", "cli-token"},
                          env);
  ASSERT_TRUE(from_cli.outcome.cli);
  const GlobalOptions& c = from_cli.outcome.cli->globals;
  EXPECT_EQ(c.base_url, "https://cli.example");
  EXPECT_EQ(c.account, "cli-acct");
  // An empty --password still replaces env-pw: being given on the command line decides, not having
  // content.
  EXPECT_EQ(c.password, "");
  EXPECT_EQ(c.token, "cli-token");
}

// When several global options are wrong at once, the one reported is the same whatever their
// places in the help: values (and their variables) first, then flags (and theirs), then
// numbers, then the extra CA bundle's chain.
TEST(CommandLine, TheFirstGlobalOptionProblemIsReportedInAFixedOrder) {
  // The byte 0xFF never occurs in valid UTF-8, so a variable holding it is wrong whatever it is
  // meant for.
  const std::string not_utf8 = "\xFF";
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string reported;
  };
  // Each case has two problems at once and names the one that must be reported. The fourth and
  // fifth set a bad SSL_CERT_FILE against a bad --timeout and a bad MIBU_PARTNER_VERBOSE, and it
  // loses both times. The last two fix the order within a group: the base URL comes before the
  // token although the token is listed first, and a flag given a value comes before a repeated
  // flag.
  const Case cases[] = {
      {{"--json", "--json", "--timeout", "x", "version"}, {}, "选项 --json 在同一层级只能给出一次"},
      {{"--timeout", "x", "version"}, {{"MIBU_PARTNER_VERBOSE", "maybe"}}, "MIBU_PARTNER_VERBOSE"},
      {{"--json", "--json", "version"},
       {{"MIBU_PARTNER_ACCOUNT", not_utf8}},
       "MIBU_PARTNER_ACCOUNT"},
      {{"--timeout", "x", "version"}, {{"SSL_CERT_FILE", not_utf8}}, "选项 --timeout 的取值 'x'"},
      {{"version"},
       {{"SSL_CERT_FILE", not_utf8}, {"MIBU_PARTNER_VERBOSE", "maybe"}},
       "MIBU_PARTNER_VERBOSE"},
      {{"version"},
       {{"MIBU_PARTNER_TOKEN", not_utf8}, {"MIBU_PARTNER_BASE_URL", not_utf8}},
       "MIBU_PARTNER_BASE_URL"},
      {{"--verbose", "--verbose", "--no-persist=1", "version"}, {}, "选项 --no-persist 不接受取值"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reported);
    Parsed p = parse(c.args, c.env);
    EXPECT_FALSE(p.outcome.cli);
    EXPECT_EQ(p.outcome.exit_code, 2);
    EXPECT_NE(p.err.find(c.reported), std::string::npos) << p.err;
  }
}

TEST(CommandLine, HelpNamesTheEnvironmentVariablesButNeverTheirValues) {
  std::map<std::string, std::string> env{{"MIBU_PARTNER_PASSWORD", "s3cret-pw"},
                                         {"MIBU_PARTNER_TOKEN", "tok-XYZ"},
                                         {"MIBU_PARTNER_ACCOUNT", "13800000000"}};
  // The three forms are the program's help, --help on a command and the help command; all of them
  // list the global options and could leak a value into a terminal or a log.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"auth", "login", "--help"}, {"help", "cart", "add"}}) {
    Parsed p = parse(args, env);
    EXPECT_NE(p.out.find("MIBU_PARTNER_PASSWORD"), std::string::npos);
    EXPECT_NE(p.out.find("MIBU_PARTNER_TOKEN"), std::string::npos);
    EXPECT_EQ(p.out.find("s3cret-pw"), std::string::npos);
    EXPECT_EQ(p.out.find("tok-XYZ"), std::string::npos);
    EXPECT_EQ(p.out.find("13800000000"), std::string::npos);
  }
  // Run without an environment, so the address shown is the built-in default.
  Parsed p = parse({"--help"});
  EXPECT_NE(p.out.find("商城 API 网关地址（默认生产 https://"), std::string::npos);
  EXPECT_EQ(p.out.find("-p,"), std::string::npos);  // no short forms besides -h and -V
}

// A positional argument is named once on its line of the help, with what CLI11 adds after it.
TEST(CommandLine, HelpNamesEachPositionalOnce) {
  // Each expected text starts right after "Positionals:" and ends with three spaces of padding. A
  // repeated name, or a type label between the name and its description, would break the match.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"goods", "search", "--help"}, "\n  KEYWORD   "},
      {{"goods", "batch", "--help"}, "\n  GOODS_IDS ... REQUIRED   "},
      {{"goods", "detail", "--help"}, "\n  GID REQUIRED   "},
      {{"cart", "remove", "--help"}, "\n  ITEM_IDS ... REQUIRED   "},
      {{"completion", "--help"}, "\n  SHELL REQUIRED   "},
      {{"help", "--help"}, "\n  COMMAND ...   "},
  };
  for (const auto& [args, line] : cases) {
    Parsed p = parse(args);
    EXPECT_EQ(p.outcome.exit_code, 0);
    EXPECT_NE(p.out.find("Positionals:" + line), std::string::npos) << p.out;
  }
}

// --- The set-up sequence of run, seen from outside ------------------------------------------

TEST(RunSetUp, VersionInBothModes) {
  TestHost host;
  CliRun text = host.run({"version"});
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_EQ(text.out, "mibu-partner " MIBU_VERSION "\n");

  // The raw --base-url value, not validated for this command.
  CliRun json = host.run({"version", "--json", "--base-url", "  not a url/ "});
  EXPECT_EQ(json.exit_code, 0);
  // The whole text is compared, so key order, the two-space indentation and the final newline are
  // all part of what is fixed here.
  EXPECT_EQ(json.out,
            "{\n  \"baseUrl\": \"  not a url/ \",\n  \"name\": \"mibu-partner\",\n  \"version\": "
            "\"" MIBU_VERSION "\"\n}\n");
  EXPECT_EQ(json.err, "");
}

TEST(RunSetUp, UnreadablePublicKeyFileFailsEvenVersionButNotOrderPrepare) {
  TestHost host;
  // version has no use for the key, yet set-up reads the file before the command runs, so a bad
  // path ends the run with nothing on standard output.
  CliRun version = host.run({"--public-key-file", "/nonexistent/key.pem", "version"});
  EXPECT_EQ(version.exit_code, 2);
  EXPECT_EQ(version.out, "");
  // Only the start is compared; the reason after the colon is left open.
  EXPECT_EQ(version.err.rfind(
                "错误 [public_key_read_failed]：读取公钥文件 /nonexistent/key.pem 失败：", 0),
            0u)
      << version.err;

  // The same failure through the variable, this time in JSON mode, where the error stream carries
  // the code as a field.
  host.env["MIBU_PARTNER_PUBLIC_KEY_FILE"] = "/nonexistent/key.pem";
  CliRun json = host.run({"--json", "version"});
  EXPECT_EQ(json.exit_code, 2);
  EXPECT_NE(json.err.find("\"error\": \"public_key_read_failed\""), std::string::npos);

  // The variable set above is still in force, so the missing error shows that order prepare does
  // not stop at the key file.
  CliRun prepare = host.run({"order", "prepare", "--item", "12345:10"});
  EXPECT_EQ(prepare.err.find("public_key_read_failed"), std::string::npos);
}

TEST(RunSetUp, PasswordWithoutAccountIsRefusedUnlessATokenIsGiven) {
  TestHost host;
  // The host has no account set, neither as an option nor as a variable, which is what makes the
  // password alone an error.
  CliRun missing = host.run({"--password", "pw", "auth", "status"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_EQ(missing.err,
            "错误 [missing_account]：提供了密码但缺少 --account / MIBU_PARTNER_ACCOUNT\n");

  // The password now comes from the variable and is refused with the same exit code as the option.
  host.env["MIBU_PARTNER_PASSWORD"] = "pw";
  EXPECT_EQ(host.run({"--json", "auth", "status"}).exit_code, 2);

  // With a token the password is simply not used; set-up goes on to the address check.
  CliRun with_token = host.run({"--token", "t", "--base-url", "ftp://x", "auth", "status"});
  // MIBU_PARTNER_PASSWORD is still set and there is still no account, so the token alone makes the
  // difference. Only the absence of this one error is checked; how the run ends is left open.
  EXPECT_EQ(with_token.err.find("missing_account"), std::string::npos);
}

}  // namespace
}  // namespace mibu::cli
