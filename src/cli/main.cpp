#include <iostream>
#include <string>
#include <vector>

#include "cli/run.hpp"
#include "core/host.hpp"
#include "core/interrupt.hpp"
#include "core/output.hpp"
#include "core/process_setup.hpp"
#include "core/terminal.hpp"

int main(int argc, char** argv) {
  // Once, before anything is read or written: the process's streams, limits and console, then
  // the handling of Ctrl+C and SIGTERM.
  mibu::ProcessSetup process;
  mibu::install_interrupt_handlers();
  std::ios::sync_with_stdio(false);
  // Standard output keeps the reason of a write that failed ("Broken pipe"), so that the error
  // names it; the stream gets its own buffer back before the program ends.
  mibu::WriteErrorKeeper stdout_keeper(std::cout.rdbuf());
  std::cout.rdbuf(&stdout_keeper);
  std::vector<std::string> args = process.arguments(argc, argv);
  mibu::SystemClock clock;
  mibu::OsRandom random;
  mibu::Host host{std::cin, mibu::process_env, clock, random};
  host.stdin_is_terminal = mibu::stdin_is_terminal();
  host.stderr_is_terminal = mibu::stderr_is_terminal();
  host.stdout_is_terminal = mibu::stdout_is_terminal();
  // The HTTP runtime is started by the first command that needs a client (ensure_http_runtime);
  // a failed start is that command's error, printed and classified like any other.
  int code = mibu::cli::run_cli(args, host, std::cout, std::cerr);
  std::cout.flush();
  std::cout.rdbuf(stdout_keeper.target());
  std::cerr.flush();
  return code;
}
