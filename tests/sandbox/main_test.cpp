// mibu-partner-sandbox as a process: SIGTERM and SIGINT end it at any time, also while its start
// waits on a file that is a FIFO, and a key file that is not a regular file stops the start at
// once.

// The sandbox's tests are built on POSIX systems only.
#ifdef MIBU_SANDBOX_BINARY_PATH

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/sandbox_test_support.hpp"

namespace mibu::sandbox::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The process's exit code when it ends within `limit`; otherwise it is killed and the result is
// -1. Standard error is collected either way.
Finished finish_within(SandboxProcess& process, std::chrono::seconds limit) {
  Finished finished;
  int status = 0;
  pid_t ended = 0;
  for (auto until = Clock::now() + limit; Clock::now() < until;) {
    ended = waitpid(process.pid, &status, WNOHANG);
    if (ended != 0) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (ended == 0) {
    kill(process.pid, SIGKILL);
    waitpid(process.pid, &status, 0);
  }
  finished.err = mibu::testing::drain_and_close(process.err_fd);
  process.err_fd = -1;
  finished.exit_code = ended == 0          ? -1
                       : WIFEXITED(status) ? WEXITSTATUS(status)
                                           : 128 + WTERMSIG(status);
  return finished;
}

// Opens the FIFO's writing end as soon as a reader has opened it: from then on the reader
// waits in its read. -1 when no reader came within `limit`.
int writer_once_read(const fs::path& fifo, std::chrono::seconds limit) {
  for (auto until = Clock::now() + limit; Clock::now() < until;) {
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      return fd;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

TEST(SandboxMain, AStopSignalEndsTheStartWhileItWaitsOnAFifo) {
  const std::string account = std::string(kAccount) + ":" + kPassword;
  const struct {
    const char* name;
    int signal;
    const char* fifo;  // in the test's directory
    std::vector<std::string> args;
  } cases[] = {
      {"the accounts file, SIGTERM", SIGTERM, "accounts.txt", {"--accounts-file", "accounts.txt"}},
      {"the state file, SIGTERM",
       SIGTERM,
       "state/state.json",
       {"--account", account, "--state-dir", "state"}},
      {"the state file with --demo, SIGINT",
       SIGINT,
       "state/state.json",
       {"--demo", "--state-dir", "state", "--private-key-file", shared_private_key_file()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    mibu::testing::TempDir dir;
    fs::create_directory(dir / "state", dir.path());
    fs::permissions(dir / "state", fs::perms::owner_all);
    ASSERT_EQ(::mkfifo((dir / c.fifo).c_str(), 0600), 0);
    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
      if (arg == "accounts.txt" || arg == "state") {
        arg = (dir / arg).string();
      }
    }
    // The demo's directory goes into the test's directory, to be found there.
    const fs::path demo_root = dir / "tmp";
    fs::create_directory(demo_root);
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string saved_tmpdir = tmpdir != nullptr ? tmpdir : "";
    ::setenv("TMPDIR", demo_root.c_str(), 1);
    SandboxProcess process = start_process(args, 0);
    tmpdir != nullptr ? ::setenv("TMPDIR", saved_tmpdir.c_str(), 1) : ::unsetenv("TMPDIR");
    ASSERT_GT(process.pid, 0);

    int writer = writer_once_read(dir / c.fifo, std::chrono::seconds(30));
    EXPECT_GE(writer, 0) << "the sandbox never opened " << c.fifo;
    // The demo's directory was made before the wait.
    EXPECT_EQ(fs::is_empty(demo_root), std::find(args.begin(), args.end(), "--demo") == args.end());
    kill(process.pid, c.signal);
    Finished finished = finish_within(process, std::chrono::seconds(10));
    if (writer >= 0) {
      ::close(writer);
    }
    EXPECT_EQ(finished.exit_code, 0) << finished.err;
    // Nothing of the demo is left behind.
    EXPECT_TRUE(fs::is_empty(demo_root));
  }
}

TEST(SandboxMain, AKeyFileThatIsAFifoStopsTheStartAtOnce) {
  mibu::testing::TempDir dir;
  const fs::path fifo = dir / "login-key.pem";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  SandboxProcess process = start_process(
      {"--account", std::string(kAccount) + ":" + kPassword, "--private-key-file", fifo.string()},
      0);
  ASSERT_GT(process.pid, 0);
  Finished finished = finish_within(process, std::chrono::seconds(10));
  EXPECT_EQ(finished.exit_code, 1) << finished.err;
  EXPECT_NE(
      finished.err.find("读取登录私钥文件 " + fifo.string() + " 失败：不是普通文件，拒绝读取"),
      std::string::npos)
      << finished.err;
}

}  // namespace
}  // namespace mibu::sandbox::testing

#endif  // MIBU_SANDBOX_BINARY_PATH
