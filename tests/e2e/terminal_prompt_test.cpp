// auth login at a terminal without a password: the built program in a pseudo-terminal prompts
// there with echo off and logs in with what was typed; with nothing piped in (no terminal) it
// fails as it always did; an interrupt during the prompt leaves the terminal echoing again.
//
// POSIX only (MIBU_POSIX_TESTS): pseudo-terminals, termios and signals.
#ifdef MIBU_POSIX_TESTS

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/catalog_test_support.hpp"

namespace mibu::testing {
namespace {

constexpr char kAccount[] = "13800000000";
constexpr char kTyped[] = "typed-Secret-1";
constexpr char kPrompt[] = "请输入合作方 13800000000 的密码：";

struct TerminalRun {
  std::string screen;  // everything the program wrote to the terminal, and its echo
  int exit_code = -1;
  int signal = 0;
  bool echo_after = false;  // the terminal's ECHO flag once the program ended
};

// Runs the built binary with a new pseudo-terminal as its controlling terminal and standard
// streams. Once `wait_for` appears on the screen, `input` is typed.
TerminalRun run_in_terminal(const std::vector<std::string>& args, const std::string& wait_for,
                            const std::string& input) {
  TerminalRun result;
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return result;
  }
  std::string slave_name = ptsname(master);
  starting_a_program();
  std::string binary = MIBU_BINARY_PATH;
  std::vector<std::string> argv_strings{binary};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_strings) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  std::string path = "PATH=/usr/bin:/bin";
  char* envp[] = {path.data(), nullptr};

  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    int slave = open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
    if (slave < 0) {
      _exit(126);
    }
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    close(slave);
    close(master);
    execve(binary.c_str(), argv.data(), envp);
    _exit(127);
  }

  bool typed = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    int ready = poll(&p, 1, 100);
    if (ready > 0) {
      ssize_t n = read(master, buffer, sizeof(buffer));
      if (n <= 0) {
        break;  // EIO: the program closed its side
      }
      result.screen.append(buffer, static_cast<std::size_t>(n));
    }
    if (!typed && result.screen.find(wait_for) != std::string::npos) {
      typed = true;
      EXPECT_EQ(write(master, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  termios settings{};
  if (tcgetattr(master, &settings) == 0) {
    result.echo_after = (settings.c_lflag & ECHO) != 0;
  }
  close(master);
  EXPECT_TRUE(typed) << "the prompt never appeared:\n" << result.screen;
  return result;
}

class PromptBench : public CatalogBench {
 public:
  std::vector<std::string> args() {
    std::vector<std::string> options = login_options(kAccount, "unused");
    // The password of login_options is left out: the prompt is for the case without one.
    std::vector<std::string> without_password;
    for (std::size_t i = 0; i < options.size(); ++i) {
      if (options[i] == "--password") {
        ++i;
        continue;
      }
      without_password.push_back(options[i]);
    }
    std::vector<std::string> all = {"--base-url", gw.base_url(), "--session-file",
                                    path_to_utf8(session_file())};
    all.insert(all.end(), without_password.begin(), without_password.end());
    all.emplace_back("auth");
    all.emplace_back("login");
    return all;
  }
};

TEST(TerminalPrompt, AsksWithEchoOffAndLogsInWithWhatWasTyped) {
  PromptBench bench;
  bench.script_login("tok-1");
  TerminalRun run = run_in_terminal(bench.args(), kPrompt, std::string(kTyped) + "\n");
  EXPECT_EQ(run.exit_code, 0) << run.screen;
  EXPECT_NE(run.screen.find(kPrompt), std::string::npos) << run.screen;
  EXPECT_NE(run.screen.find("登录成功：13800000000"), std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.find(kTyped), std::string::npos) << "echoed:\n" << run.screen;
  EXPECT_TRUE(run.echo_after);
  ASSERT_EQ(bench.gw.count(), 1u);
  std::string pwd = bench.gw.last().json()["pwd"].get<std::string>();
  EXPECT_EQ(decrypt_base64(rsa_test_key(2048), pwd), kTyped);
}

TEST(TerminalPrompt, NothingPipedInFailsAsItAlwaysDid) {
  PromptBench bench;
  CliRun piped = run_binary(bench.args(), {}, "");
  CliRun in_process = bench.host.run(bench.args());
  EXPECT_EQ(piped.exit_code, 3);
  EXPECT_EQ(piped.out, "");
  EXPECT_EQ(piped.err,
            "错误 [missing_password]：登录需要提供合作方密码\n"
            "建议：请检查合作方账号密码或执行 mibu-partner auth login 重新登录。\n");
  EXPECT_EQ(in_process.err, piped.err);
  EXPECT_EQ(bench.gw.count(), 0u);
}

TEST(TerminalPrompt, AnInterruptDuringThePromptLeavesTheTerminalEchoing) {
  PromptBench bench;
  TerminalRun run = run_in_terminal(bench.args(), kPrompt, "\x03");  // Ctrl+C
  EXPECT_EQ(run.signal, SIGINT) << run.screen;
  EXPECT_TRUE(run.echo_after);
  EXPECT_EQ(bench.gw.count(), 0u);
}

}  // namespace
}  // namespace mibu::testing
#endif  // MIBU_POSIX_TESTS
