#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/cli_error.hpp"
#include "core/host.hpp"
#include "sandbox/demo.hpp"
#include "sandbox/sandbox.hpp"
#include "sandbox/settings.hpp"
#include "sandbox/stop_signals.hpp"

int main(int argc, char** argv) {
  // Before anything else, so that no thread is made before the signals are blocked and none is
  // lost while the arguments are read (an --accounts-file may be a FIFO).
  // It also keeps a reader of standard output that has gone away from ending the sandbox.
  mibu::sandbox::StopSignals stop;

  std::vector<std::string> args(argv + 1, argv + argc);
  mibu::sandbox::ParsedArgs parsed = mibu::sandbox::parse_sandbox_args(args, std::cout, std::cerr);
  if (!parsed.settings) {
    return parsed.exit_code;
  }

  mibu::SystemClock clock;
  mibu::OsRandom random;
  // Declared before the sandbox, so that its files go only after the sandbox has stopped.
  std::optional<mibu::sandbox::DemoSetup> demo;
  if (parsed.demo) {
    std::optional<mibu::CliError> failed;
    stop.uninterrupted([&]() -> std::function<void()> {
      auto prepared =
          mibu::sandbox::DemoSetup::prepare(*parsed.settings, random, mibu::process_env);
      if (!prepared.ok()) {
        failed = prepared.error();
        return nullptr;
      }
      demo.emplace(std::move(*prepared));
      // A signal before the sandbox serves ends the process without the destructor.
      return [directory = demo->directory()] {
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
      };
    });
    if (failed) {
      mibu::print_error(*failed, false, std::cerr);
      return 1;
    }
  }
  std::optional<std::filesystem::path> public_key_out = parsed.settings->public_key_out;
  auto sandbox =
      mibu::sandbox::Sandbox::start(std::move(*parsed.settings), clock, random, &std::cerr);
  if (!sandbox.ok()) {
    mibu::print_error(sandbox.error(), false, std::cerr);
    return 1;
  }
  stop.serving();
  // The base address stays the first line on its own: scripts read it to find the sandbox.
  std::cout << (*sandbox)->base_url() << '\n';
  if (demo) {
    std::cout << demo->export_lines((*sandbox)->base_url());
  }
  std::cout.flush();
  if (demo) {
    std::cerr << "演示模式：账号 " << mibu::sandbox::kDemoAccount << " 的密码在 "
              << demo->password_file().string()
              << "；在 shell 中执行上面的 export 行后即可运行 mibu-partner（例如 mibu-partner "
                 "goods search 洗衣液）。沙箱退出时删除 "
              << demo->directory().string() << std::endl;
  } else if (public_key_out) {
    std::cerr << "登录公钥已写入：" << public_key_out->string() << std::endl;
  }

  stop.wait();
  (*sandbox)->stop();
  return 0;
}
