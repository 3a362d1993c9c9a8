#include <pthread.h>

#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "core/cli_error.hpp"
#include "core/host.hpp"
#include "sandbox/sandbox.hpp"
#include "sandbox/settings.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  mibu::sandbox::ParsedArgs parsed = mibu::sandbox::parse_sandbox_args(args, std::cout, std::cerr);
  if (!parsed.settings) {
    return parsed.exit_code;
  }

  // SIGINT and SIGTERM are blocked in every thread (the server threads inherit the mask) and
  // taken by the main thread with sigwait, so that stopping runs as ordinary code.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A reader of standard output that has gone away must not end the sandbox.
  std::signal(SIGPIPE, SIG_IGN);

  mibu::SystemClock clock;
  mibu::OsRandom random;
  std::optional<std::filesystem::path> public_key_out = parsed.settings->public_key_out;
  auto sandbox =
      mibu::sandbox::Sandbox::start(std::move(*parsed.settings), clock, random, &std::cerr);
  if (!sandbox.ok()) {
    mibu::print_error(sandbox.error(), false, std::cerr);
    return 1;
  }
  std::cout << (*sandbox)->base_url() << std::endl;
  if (public_key_out) {
    std::cerr << "登录公钥已写入：" << public_key_out->string() << std::endl;
  }

  int received = 0;
  sigwait(&stop_signals, &received);
  (*sandbox)->stop();
  return 0;
}
