#include <iostream>
#include <string>
#include <vector>

#include "cli/run.hpp"
#include "core/host.hpp"
#include "core/interrupt.hpp"
#include "core/process_setup.hpp"
#include "core/terminal.hpp"
#include "gateway/http_client.hpp"

#ifdef _WIN32
#include <shellapi.h>
#include <windows.h>
#endif

namespace {

// The arguments as UTF-8 text. Windows hands them over in UTF-16; the console must also be told
// that the program writes UTF-8.
std::vector<std::string> utf8_arguments(int argc, char** argv) {
  std::vector<std::string> args;
#ifdef _WIN32
  (void)argc;
  (void)argv;
  SetConsoleOutputCP(CP_UTF8);
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  for (int i = 1; wide != nullptr && i < count; ++i) {
    int len = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(len > 0 ? static_cast<std::size_t>(len - 1) : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), len, nullptr, nullptr);
    args.push_back(std::move(arg));
  }
  LocalFree(wide);
#else
  for (int i = 1; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
#endif
  return args;
}

}  // namespace

int main(int argc, char** argv) {
  mibu::prepare_process();
  mibu::install_interrupt_handlers();
  // The program's process-wide runtime: one invocation runs its requests one after another.
  if (!mibu::init_http_runtime()) {
    std::cerr << "Failed building the Runtime" << std::endl;
    return 101;
  }
  std::ios::sync_with_stdio(false);
  std::vector<std::string> args = utf8_arguments(argc, argv);
  mibu::SystemClock clock;
  mibu::OsRandom random;
  mibu::Host host{std::cin, mibu::process_env, clock, random};
  host.stdin_is_terminal = mibu::stdin_is_terminal();
  host.stderr_is_terminal = mibu::stderr_is_terminal();
  int code = mibu::cli::run_cli(args, host, std::cout, std::cerr);
  std::cout.flush();
  std::cerr.flush();
  return code;
}
