#include <iostream>
#include <string>
#include <vector>

#include "cli/run.hpp"
#include "core/console.hpp"
#include "core/host.hpp"
#include "gateway/http_client.hpp"

int main(int argc, char** argv) {
  mibu::ConsoleSession console;
  // The program's process-wide runtime: one invocation runs its requests one after another.
  if (!mibu::init_http_runtime()) {
    std::cerr << "Failed building the Runtime" << std::endl;
    return 101;
  }
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args = console.arguments(argc, argv);
  mibu::SystemClock clock;
  mibu::OsRandom random;
  mibu::Host host{std::cin, mibu::process_env, clock, random};
  int code = mibu::cli::run_cli(args, host, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  return code;
}
