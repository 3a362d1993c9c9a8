#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mibu::cli {

// One option or positional argument of a command, as the parser defines it.
struct OptionInfo {
  std::string name;        // "--page", or the value name of a positional ("KEYWORD")
  std::string value_name;  // empty for a flag
  std::string help;
  std::optional<std::string> env;  // the environment variable that supplies it
  std::string default_value;       // shown in the help, empty when none
  bool positional = false;
  bool required = false;
  bool repeatable = false;
  bool path = false;                 // the value names a file
  std::vector<std::string> choices;  // the documented values, for completion
};

// One command of the tree: the program itself, a group or a runnable command.
struct CommandInfo {
  std::string name;  // the program name for the root
  std::string path;  // the words after the program name ("order list"), empty for the root
  std::string help;
  bool hidden = false;  // accepted but not listed (order create-lite)
  std::vector<OptionInfo> options;
  std::vector<std::string> examples;  // whole command lines
  // The columns --output tsv|csv|table shows without --columns (result_columns.hpp).
  std::vector<std::string> default_columns;
  std::vector<CommandInfo> subcommands;
};

struct CommandTree {
  CommandInfo root;
  // Accepted by every command, before or after its name; -h/--help and -V/--version not included.
  std::vector<OptionInfo> globals;
};

// The command tree the parser is built from, as the help, the manual page and the shell
// completions describe it.
CommandTree describe_command_tree();

// Every command of the tree, the root first, depth first in help order.
std::vector<const CommandInfo*> all_commands(const CommandTree& tree);

}  // namespace mibu::cli
