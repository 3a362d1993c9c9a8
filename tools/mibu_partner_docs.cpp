// Writes the manual page (man) or a completion script (bash, zsh, fish, powershell) of mibu-partner
// to standard output, from the same command tree the program parses with. Run by the build.
#include <iostream>
#include <string>

#include "cli/command_tree.hpp"
#include "cli/completion.hpp"
#include "cli/manual_page.hpp"

int main(int argc, char** argv) {
  const std::string what = argc == 2 ? argv[1] : "";
  mibu::cli::CommandTree tree = mibu::cli::describe_command_tree();
  if (what == "man") {
    std::cout << mibu::cli::render_manual_page(tree);
  } else if (what == "bash" || what == "zsh" || what == "fish" || what == "powershell") {
    std::cout << mibu::cli::render_completion(tree, what);
  } else {
    std::cerr << "usage: mibu-partner-docs man|bash|zsh|fish|powershell\n";
    return 2;
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}
