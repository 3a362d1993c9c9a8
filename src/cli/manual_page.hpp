#pragma once

#include <string>

#include "cli/command_tree.hpp"

namespace mibu::cli {

// The manual page mibu-partner(1) in roff, made from the command tree: every command with its
// options and examples, the global options, the environment, the exit codes and the files.
std::string render_manual_page(const CommandTree& tree);

}  // namespace mibu::cli
