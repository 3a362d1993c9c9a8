#pragma once

#include <string>

#include "cli/command_tree.hpp"

namespace mibu::cli {

// The completion script for `shell` (bash, zsh, fish or powershell), made from the command tree:
// commands, subcommands, options, and the documented values of the options that have a fixed list.
std::string render_completion(const CommandTree& tree, const std::string& shell);

}  // namespace mibu::cli
