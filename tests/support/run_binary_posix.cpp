/*
 * Runs an executable as a child process with the given arguments, environment and standard input,
 * and collects its output, error text and exit code. Three pipes carry the streams. After the
 * fork, one thread feeds standard input and another drains standard error while the caller drains
 * standard output, so a full pipe on one stream cannot stall the others.
 */
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <stdexcept>
#include <thread>

#include "support/cli_harness.hpp"

namespace mibu::testing {

// Reads until end of file, which comes only when every copy of the write end is closed, and closes
// `fd` itself.
std::string drain_and_close(int fd) {
  std::string data;
  std::array<char, 4096> buf{};
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0) {
    data.append(buf.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

CliRun run_binary(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, const std::string& stdin_text) {
  starting_a_program();
  return run_executable(MIBU_BINARY_PATH, args, env, stdin_text);
}

CliRun run_executable(const std::string& binary, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env,
                      const std::string& stdin_text) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec, so that processes started at the same time by other threads do not hold
  // this one's pipes open.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) {
    env_strings.push_back(k + "=" + v);
  }
  // The child gets only `env`, nothing inherited; a PATH given by the caller, even an empty one,
  // is kept.
  if (env.count("PATH") == 0) {
    env_strings.emplace_back("PATH=/usr/bin:/bin");
  }
  std::vector<char*> envp;
  // These pointers lead into `env_strings`, which must not change from here on.
  for (auto& s : env_strings) {
    envp.push_back(s.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings{binary};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) {
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      close(fd);
    }
    execve(binary.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held a write end, its own reads would never reach end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < stdin_text.size()) {
      ssize_t n = ::write(in_pipe[1], stdin_text.data() + done, stdin_text.size() - done);
      if (n <= 0) {
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    // Closing gives the child its end of input, also when the text is empty.
    close(in_pipe[1]);
  });
  CliRun result;
  std::thread err_reader([&] { result.err = drain_and_close(err_pipe[0]); });
  result.out = drain_and_close(out_pipe[0]);
  err_reader.join();
  writer.join();
  int status = 0;
  waitpid(pid, &status, 0);
  // Death by signal 9 gives 137.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace mibu::testing
