#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cli_error.hpp"

namespace CLI {
class App;
class ParseError;
}  // namespace CLI

namespace mibu::cli {

// A command line the parser refuses, as the one error printer shows it: `message` says what is
// wrong, the hint offers `suggestion` (the nearest name, when the word looks like a typo of one)
// and names the help of the command at hand (`path`: "order list", empty for the program).
CliError usage_error(std::string message, const std::string& path,
                     const std::optional<std::string>& suggestion = std::nullopt);

// The usage error a CLI11 parse failure stands for. `root` is the program's level, as the failed
// parse left it: the levels it reached and the words each of them could not place.
CliError usage_error_of(const CLI::ParseError& error, const CLI::App& root);

// A word that the level `app` could not place: an unknown option, an unknown command below a
// group (with the nearest name of either), or one argument more than the command takes.
CliError unplaced_word(const CLI::App& app, const std::string& word);

// The words of a command line that name a subcommand of `app` ("order list" below the program).
std::string command_path(const CLI::App& app);

// The candidate nearest to `word` when `word` looks like a typo of it: at most one edit (two for
// words of six letters or more, not counting dashes; a swap of neighbours counts as one), or else
// the start of the candidate (at least three letters after the dashes; the shortest such
// candidate). The earlier candidate wins a tie.
std::optional<std::string> nearest_name(std::string_view word,
                                        const std::vector<std::string>& candidates);

// A word of the command line as an option or argument appears in a usage error: "选项 --page",
// "参数 GID".
std::string argument_label(const std::string& name);

// What a decimal option or argument expects, as its usage error says it.
inline constexpr char kU64Expected[] = "无符号 64 位十进制整数";

// The usage error text of a value that does not fit its option or argument.
std::string value_error(const std::string& name, const std::string& value,
                        std::string_view expected);

// Whether the words ask for the JSON form: a "--json" before any "--". For a command line the
// parser could not read, where no option is known to have been taken as such.
bool json_word_given(const std::vector<std::string>& args);

}  // namespace mibu::cli
