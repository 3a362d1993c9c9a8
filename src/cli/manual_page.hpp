#pragma once

#include <string>
#include <vector>

#include "cli/command_tree.hpp"

namespace mibu::cli {

// The manual page mibu-partner(1) in roff, made from the command tree: every command with its
// options and examples, the global options, the environment, the exit codes and the files.
std::string render_manual_page(const CommandTree& tree);

// The page's own examples, after those of the program's help: whole command lines.
const std::vector<std::string>& manual_page_examples();

}  // namespace mibu::cli
