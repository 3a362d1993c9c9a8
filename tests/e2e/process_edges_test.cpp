// The built program as a process at the edges of its world: standard output that cannot be
// written, signals while a request is in flight, file-size and memory limits, standard input that
// cannot be read, and what a crash would leave behind. Each run goes through /bin/sh so that the
// test can set limits and redirections exactly as a caller's shell would.
//
// POSIX only (MIBU_POSIX_TESTS): /bin/sh, ulimit, signals, /dev/full and /proc. Under wine,
// scripts/test-windows.sh checks that a failed write to standard output is an error there too.
#ifdef MIBU_POSIX_TESTS
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "auth/session_store.hpp"
#include "core/json.hpp"
#include "core/private_file.hpp"
#include "core/process_setup.hpp"
#include "support/cli_harness.hpp"
#include "support/rsa_test_keys.hpp"
#include "support/test_gateway.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define MIBU_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MIBU_UNDER_ASAN 1
#endif
#endif

namespace mibu::testing {
namespace {

namespace fs = std::filesystem;

struct Finished {
  int exit_code = -1;  // when the process exited
  int signal = 0;      // when a signal ended it
  std::string out;
  std::string err;
};

struct ChildOptions {
  std::string stdin_text;
  bool hold_stdin = false;  // standard input stays open, without data, until wait()
  int stdout_fd = -1;       // standard output goes there instead of being collected
};

// `/bin/sh -c script` with exactly `env` (plus PATH and MIBU, the built binary), standard output
// and error collected unless the script redirects them. The signals the program handles start
// with their default action, whatever the test process did with them.
class Child {
 public:
  Child(const std::string& script, std::map<std::string, std::string> env,
        ChildOptions options = {}) {
    const std::string stdin_text = options.stdin_text;
    const int stdout_fd = options.stdout_fd;
    hold_stdin_ = options.hold_stdin;
    starting_a_program();
    env["MIBU"] = MIBU_BINARY_PATH;
    env.emplace("PATH", "/usr/bin:/bin");
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
      throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> strings;
    for (const auto& [name, value] : env) {
      strings.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (std::string& s : strings) {
      envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      for (int signal_number : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM, SIGHUP}) {
        signal(signal_number, SIG_DFL);
      }
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      dup2(in[0], 0);
      dup2(stdout_fd >= 0 ? stdout_fd : out[1], 1);
      dup2(err[1], 2);
      for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
        close(fd);
      }
      execle("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr), envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    stdin_fd_ = in[1];
    writer_ = std::thread([this, text = stdin_text] {
      std::size_t done = 0;
      while (done < text.size()) {
        ssize_t n = ::write(stdin_fd_, text.data() + done, text.size() - done);
        if (n <= 0) {
          break;
        }
        done += static_cast<std::size_t>(n);
      }
      if (!hold_stdin_) {
        close(stdin_fd_);
      }
    });
    out_reader_ = std::thread([this, fd = out[0]] { result_.out = drain_and_close(fd); });
    err_reader_ = std::thread([this, fd = err[0]] { result_.err = drain_and_close(fd); });
  }

  ~Child() {
    if (!waited_) {
      kill(pid_, SIGKILL);
      wait();
    }
  }

  pid_t pid() const { return pid_; }

  Finished wait() {
    writer_.join();
    if (hold_stdin_) {
      close(stdin_fd_);
    }
    out_reader_.join();
    err_reader_.join();
    int status = 0;
    waitpid(pid_, &status, 0);
    waited_ = true;
    if (WIFEXITED(status)) {
      result_.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      result_.signal = WTERMSIG(status);
    }
    return result_;
  }

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  bool hold_stdin_ = false;
  bool waited_ = false;
  std::thread writer_, out_reader_, err_reader_;
  Finished result_;
};

Finished run_sh(const std::string& script, const std::map<std::string, std::string>& env = {},
                const std::string& stdin_text = "") {
  return Child(script, env, {stdin_text}).wait();
}

std::string describe(const Finished& f) {
  return "exit " + std::to_string(f.exit_code) + ", signal " + std::to_string(f.signal) +
         "\n--- stdout\n" + f.out + "--- stderr\n" + f.err;
}

// Waits (a few seconds at most) until the gateway has received `count` requests.
bool wait_for_requests(const TestGateway& gateway, std::size_t count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (gateway.count() < count) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

constexpr char kNumber[] = "UP-20240101-0001";

std::map<std::string, std::string> token_env(const TestGateway& gateway) {
  return {{"MIBU_PARTNER_BASE_URL", gateway.base_url()}, {"MIBU_PARTNER_TOKEN", "TOKEN-1"}};
}

// ---- standard output ----------------------------------------------------------------------

TEST(ProcessEdges, OutputThatCannotBeWrittenIsAnErrorAndAWritesErrorCarriesItsKey) {
  TestGateway gateway;
  gateway.on("POST", "/open/v1/orders")
      .reply(200, std::string(R"({"success":true,"data":{"tradeOrderKey":"TO-1"}})"));
  const auto env = token_env(gateway);

  Finished prepare = run_sh(R"(exec "$MIBU" order prepare --item 1:1 >/dev/full)");
  EXPECT_EQ(prepare.exit_code, 5) << describe(prepare);
  EXPECT_EQ(prepare.err, "错误 [stdout_write_failed]：写入标准输出失败：No space left on device\n");

  Finished created =
      run_sh(std::string(R"(exec "$MIBU" order create --item 1:1 --receiving-id 7 )") +
                 "--upstream-order-no " + kNumber + " --no-persist >/dev/full",
             env);
  EXPECT_EQ(created.exit_code, 5) << describe(created);
  EXPECT_EQ(
      created.err,
      std::string("错误 [stdout_write_failed]：写入标准输出失败：No space left on device\n"
                  "幂等单号 upstreamOrderNo：") +
          kNumber +
          "\n建议：写操作结果不确定，切勿生成新单号！请先调用 order get --upstream-order-no " +
          kNumber + " 只读核对落单状态，未落单或失败时再用原单号重试。\n");

  Finished closed = run_sh(R"(exec "$MIBU" order prepare --item 1:1 >&-)");
  EXPECT_EQ(closed.exit_code, 5) << describe(closed);
  EXPECT_NE(closed.err.find("错误 [stdout_write_failed]：写入标准输出失败：Bad file descriptor"),
            std::string::npos)
      << describe(closed);
}

TEST(ProcessEdges, AReaderThatWentAwayIsAFailedWriteNotASilentDeath) {
  // Standard output is a pipe whose reader is gone: without its own handling the program would
  // die of SIGPIPE, and the caller would see nothing on standard error.
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  close(pipe_ends[0]);
  ChildOptions options;
  options.stdout_fd = pipe_ends[1];
  Finished piped = Child(R"(exec "$MIBU" order prepare --item 1:1)", {}, options).wait();
  close(pipe_ends[1]);
  EXPECT_EQ(piped.signal, 0) << describe(piped);
  EXPECT_EQ(piped.exit_code, 5) << describe(piped);
  EXPECT_EQ(piped.err, "错误 [stdout_write_failed]：写入标准输出失败：Broken pipe\n");
}

TEST(ProcessEdges, EveryWriteToAReaderThatWentAwayNamesTheBrokenPipe) {
  // The reason is the failed write's own, wherever the write was made: by the parser (help,
  // version), in one piece, or in many (a text larger than the stream's buffer).
  struct Case {
    const char* command;
    std::string err;
  };
  const std::string broken = "错误 [stdout_write_failed]：写入标准输出失败：Broken pipe\n";
  const std::vector<Case> cases = {
      {R"(exec "$MIBU" --version)", broken},
      {R"(exec "$MIBU" --help)", broken},
      {R"(exec "$MIBU" order --help)", broken},
      {R"(exec "$MIBU" completion bash)", broken},
      {R"(exec "$MIBU" --json order prepare --item 1:1)",
       "{\n  \"ok\": false,\n  \"exit_code\": 5,\n  \"error\": \"stdout_write_failed\",\n"
       "  \"message\": \"写入标准输出失败：Broken pipe\"\n}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    close(pipe_ends[0]);
    ChildOptions options;
    options.stdout_fd = pipe_ends[1];
    Finished piped = Child(c.command, {}, options).wait();
    close(pipe_ends[1]);
    EXPECT_EQ(piped.signal, 0) << describe(piped);
    EXPECT_EQ(piped.exit_code, 5) << describe(piped);
    EXPECT_EQ(piped.err, c.err);
  }
}

// ---- signals --------------------------------------------------------------------------------

TEST(ProcessEdges, AnInterruptedWriteEndsWithTheUncertainWriteErrorAndItsKey) {
  struct Case {
    const char* name;
    int signal;
    std::string path;
    std::string command;
    std::string expected;  // part of standard error
  };
  const std::vector<Case> cases = {
      {"order create, SIGINT", SIGINT, "/open/v1/orders",
       std::string("order create --item 1:1 --receiving-id 7 --upstream-order-no ") + kNumber,
       std::string("\n幂等单号 upstreamOrderNo：") + kNumber +
           "\n建议：写操作结果不确定，切勿生成新单号！"},
      {"cart add, SIGTERM", SIGTERM, "/open/v1/cart/add",
       "--json cart add --gid 1 --option-id o --count 1 --request-id cart-add-1-abc",
       "\"uncertain\": true,\n  \"requestId\": \"cart-add-1-abc\""},
      {"cart remove, SIGINT", SIGINT, "/open/v1/cart/remove", "cart remove item-1 --request-id r-1",
       "建议：写操作结果不确定，切勿更换 requestId！请先查车或使用原 requestId (r-1) 核对回执。"},
      // A closed terminal or SSH session, the most common interrupt of all.
      {"order create, SIGHUP", SIGHUP, "/open/v1/orders",
       std::string("order create --item 1:1 --receiving-id 7 --upstream-order-no ") + kNumber,
       std::string("\n幂等单号 upstreamOrderNo：") + kNumber + "\n"},
      {"address create, SIGTERM", SIGTERM, "/open/v1/addresses",
       "address create --receiving-area '广东省;深圳市;南山区;粤海街道' --detail-address x "
       "--consignee c --phone p",
       "建议：网络异常导致写操作结果不确定"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestGateway gateway;
    gateway.on("POST", c.path).never_answer();
    Child child("exec \"$MIBU\" " + c.command + " --no-persist --timeout 60", token_env(gateway));
    ASSERT_TRUE(wait_for_requests(gateway, 1));
    kill(child.pid(), c.signal);
    Finished finished = child.wait();
    EXPECT_EQ(finished.exit_code, 5) << describe(finished);
    EXPECT_NE(finished.err.find("收到中断信号"), std::string::npos) << describe(finished);
    EXPECT_NE(finished.err.find(c.expected), std::string::npos) << describe(finished);
    EXPECT_EQ(gateway.count(), 1u);
  }
}

TEST(ProcessEdges, AnInterruptedReadEndsWithAnErrorAndOneBeforeAnyRequestEndsTheProcess) {
  TestGateway gateway;
  gateway.on("POST", "/open/v1/goods/search").never_answer();
  Child reading(R"(exec "$MIBU" goods search milk --no-persist --timeout 60)", token_env(gateway));
  ASSERT_TRUE(wait_for_requests(gateway, 1));
  kill(reading.pid(), SIGINT);
  Finished read = reading.wait();
  EXPECT_EQ(read.exit_code, 5) << describe(read);
  EXPECT_EQ(read.err.find("建议："), std::string::npos) << describe(read);

  // Waiting for a password on standard input, nothing sent yet: Ctrl+C ends the program as it
  // always did (and not, once standard input ends, with a complaint about an empty password).
  ChildOptions held;
  held.hold_stdin = true;
  Child waiting(R"(exec "$MIBU" auth login --password-stdin --account a --no-persist)",
                token_env(gateway), held);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(waiting.pid(), SIGINT);
  Finished prompt = waiting.wait();
  EXPECT_EQ(prompt.signal, SIGINT) << describe(prompt);
  EXPECT_EQ(gateway.count(), 1u);
}

TEST(ProcessEdges, AnInterruptDuringAWaitBetweenAttemptsEndsWithTheLastError) {
  TestGateway gateway;
  // Ten minutes to wait: only the interrupt can end it.
  gateway.on("POST", "/open/v1/orders")
      .fail(429, "RATE_LIMITED", "slow down")
      .header("Retry-After", "600");
  Child child("exec \"$MIBU\" --retry 3 order create --item 1:1 --upstream-order-no " +
                  std::string(kNumber) + " --no-persist",
              token_env(gateway));
  ASSERT_TRUE(wait_for_requests(gateway, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  kill(child.pid(), SIGTERM);
  Finished finished = child.wait();
  EXPECT_EQ(finished.exit_code, 1) << describe(finished);
  EXPECT_EQ(finished.err,
            "错误 [RATE_LIMITED]：slow down（Retry-After: 600s）\n幂等单号 upstreamOrderNo：" +
                std::string(kNumber) + "\n重试：共尝试 1 次，网关要求 600 秒后再试\n")
      << describe(finished);
  EXPECT_EQ(gateway.count(), 1u);
}

TEST(ProcessEdges, AnInterruptWhileWaitingToSaveTheSessionIsReportedAndLeavesTheFile) {
  TempDir dir;
  const fs::path file = dir / "sessions.json";
  SessionStoreFile seeded;
  PartnerSession old;
  old.base_url = "https://other.example";
  old.account = "B";
  old.token = "tok-B";
  old.updated_at_unix = 1;
  seeded.sessions[session_key(old.base_url, old.account)] = old;
  ASSERT_TRUE(save_store(file, seeded).ok());
  const std::string before = read_file(file);

  TestGateway gateway;
  gateway.on("POST", "/login").reply(200, R"({"code":0,"data":{"token":"tok-A"}})");
  // Another invocation holds the file's lock, as a slow save would.
  auto taken = lock_private_file(file, std::chrono::milliseconds(0));
  ASSERT_TRUE(taken.ok());
  PrivateFileLock lock = std::move(taken).value();
  Child child(R"(exec "$MIBU" auth login --account A --password pw --session-file "$F")",
              {{"MIBU_PARTNER_BASE_URL", gateway.base_url()}, {"F", file.string()}});
  ASSERT_TRUE(wait_for_requests(gateway, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  kill(child.pid(), SIGTERM);
  // Let go at some point, so that a program that ignored the signal finishes (and fails here).
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::seconds(5));
    PrivateFileLock released = std::move(lock);
  });
  Finished finished = child.wait();
  release.join();
  EXPECT_NE(finished.exit_code, 0) << describe(finished);
  EXPECT_EQ(finished.out, "") << describe(finished);
  EXPECT_EQ(finished.err.rfind("错误 [storage_error]：锁定会话文件 ", 0), 0u) << describe(finished);
  EXPECT_NE(finished.err.find("中断"), std::string::npos) << describe(finished);
  EXPECT_EQ(read_file(file), before);
}

// ---- limits and crashes ---------------------------------------------------------------------

TEST(ProcessEdges, ACrashLeavesNoCoreFile) {
  // The settings themselves, in a child of the test.
  pid_t pid = fork();
  if (pid == 0) {
    ProcessSetup setup;
    struct rlimit core {};
    getrlimit(RLIMIT_CORE, &core);
    bool ok = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // And the program makes them: its limits while it waits for an answer.
  TestGateway gateway;
  gateway.on("GET", "/open/v1/regions").never_answer();
  Child child(
      R"(ulimit -c unlimited 2>/dev/null; exec "$MIBU" address regions --no-persist --timeout 60)",
      token_env(gateway));
  ASSERT_TRUE(wait_for_requests(gateway, 1));
  std::ifstream limits("/proc/" + std::to_string(child.pid()) + "/limits");
  std::string line, core_line;
  while (std::getline(limits, line)) {
    if (line.rfind("Max core file size", 0) == 0) {
      core_line = line;
    }
  }
  kill(child.pid(), SIGTERM);
  child.wait();
  EXPECT_NE(core_line.find(" 0                    0 "), std::string::npos) << core_line;
}

TEST(ProcessEdges, AFileSizeLimitIsAReportedWriteFailureNotASilentKill) {
  TempDir dir;
  Finished prepare = run_sh("ulimit -f 0; exec \"$MIBU\" order prepare --item 1:1 >" +
                            (dir / "out.json").string());
  EXPECT_EQ(prepare.exit_code, 5) << describe(prepare);
  EXPECT_EQ(prepare.err, "错误 [stdout_write_failed]：写入标准输出失败：File too large\n");

  // A login whose session file cannot be written: the storage error, the old file untouched and
  // no temporary file left behind.
  TestGateway gateway;
  gateway.on("POST", "/login").reply(200, R"({"code":0,"data":{"token":"NEW-TOKEN"}})");
  auto sessions = dir / "partner" / "sessions.json";
  PartnerSession old;
  old.base_url = "https://other.example";
  old.account = "13900000000";
  old.token = "OLD";
  old.updated_at_unix = 1'600'000'000;
  ASSERT_TRUE(store_session(sessions, old, 0));
  const std::string before = read_file(sessions);
  auto key = dir.write("login.pem", public_key_pem(rsa_test_key(2048)));
  Finished login = run_sh("ulimit -f 0; exec \"$MIBU\" auth login --password-stdin",
                          {{"MIBU_PARTNER_BASE_URL", gateway.base_url()},
                           {"MIBU_PARTNER_ACCOUNT", "13800000000"},
                           {"MIBU_PARTNER_SESSION_FILE", sessions.string()},
                           {"MIBU_PARTNER_PUBLIC_KEY_FILE", key.string()}},
                          "secret\n");
  EXPECT_EQ(login.exit_code, 1) << describe(login);
  EXPECT_EQ(login.err.rfind("错误 [storage_error]：", 0), 0u) << describe(login);
  EXPECT_NE(login.err.find("File too large"), std::string::npos) << describe(login);
  EXPECT_EQ(read_file(sessions), before);
  for (const auto& entry : fs::directory_iterator(sessions.parent_path())) {
    // The lock file stays beside the session file; no temporary file is left.
    EXPECT_TRUE(entry.path().filename() == "sessions.json" ||
                entry.path().filename() == "sessions.json.lock")
        << entry.path();
  }
}

TEST(ProcessEdges, RunningOutOfMemoryIsAnErrorWithExitCodeOne) {
#ifdef MIBU_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
#else
  // Twelve million one-byte items: far more memory than the limit allows, whatever the program's
  // own size, while the program itself starts well within it.
  TempDir dir;
  auto order = dir / "order.json";
  {
    std::ofstream file(order, std::ios::binary);
    file << "{\"items\":[";
    std::string chunk;
    for (int i = 0; i < 1000; ++i) {
      chunk += "[1,1],";
    }
    for (int i = 0; i < 12000; ++i) {
      file << chunk;
    }
    file << "[1,1]]}";
  }
  Finished finished =
      run_sh("ulimit -v 262144; exec \"$MIBU\" order prepare --file " + order.string());
  EXPECT_EQ(finished.signal, 0) << describe(finished);
  EXPECT_EQ(finished.exit_code, 1) << describe(finished);
  EXPECT_EQ(finished.out, "");
  EXPECT_EQ(finished.err, "错误 [out_of_memory]：内存不足，命令未能完成\n") << describe(finished);
#endif
}

// A large order document is read in at most three times its size: the program may use that
// much address space beyond what it needs for a one-item order, found first under the same
// limit mechanism, so the bound holds whatever the program's own size.
TEST(ProcessEdges, ALargeOrderDocumentIsReadInAtMostThreeTimesItsSize) {
#ifdef MIBU_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
#else
  auto succeeds_within = [](std::size_t kib, const std::string& args) {
    Finished run = run_sh("ulimit -v " + std::to_string(kib) + "; exec \"$MIBU\" " + args);
    return run.exit_code == 0;
  };
  // The smallest limit (to 1 MiB) under which the program prepares a one-item order.
  std::size_t low = 1024, high = 1024 * 1024;
  ASSERT_TRUE(succeeds_within(high, "order prepare --item 1:1"));
  while (high - low > 1024) {
    std::size_t middle = (low + high) / 2;
    (succeeds_within(middle, "order prepare --item 1:1") ? high : low) = middle;
  }

  // 300,000 items, as objects and pairs, numbers and texts: about 8 MB.
  TempDir dir;
  auto order = dir / "order.json";
  std::uintmax_t size = 0;
  {
    std::ofstream file(order, std::ios::binary);
    file << R"({"items":[)";
    for (int i = 0; i < 300000; ++i) {
      file << (i == 0 ? "" : ",");
      if (i % 2 == 0) {
        file << R"({"gId":)" << 100000 + i << R"(,"quantity":"12.5"})";
      } else {
        file << '[' << 100000 + i << ",3]";
      }
    }
    file << R"(],"receivingId":7})";
  }
  size = fs::file_size(order);
  std::size_t limit = high + 3 * size / 1024 + 1024;
  Finished read = run_sh("ulimit -v " + std::to_string(limit) +
                         "; exec \"$MIBU\" order prepare --file " + order.string());
  EXPECT_EQ(read.exit_code, 0) << "limit " << limit << " KiB for a file of " << size << " bytes\n"
                               << describe(read);
#endif
}

// A 40 MB answer to a typed read (the login, a created order) is read in a few times its size:
// with four times the body beyond what the same command needs for a small answer (found first
// under the same limit mechanism), the command does exactly what it does with a small answer.
TEST(ProcessEdges, A40MbLoginAnswerOrCreatedOrderIsReadWithinFourTimesItsSize) {
#ifdef MIBU_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
#else
  // Sub-orders as the gateway lists them, about 85 bytes each: some 470,000 of them.
  std::string one = R"({"orderNumber":"xsd-20240101-000000-0","orderId":990000000,)"
                    R"("fulfillmentStatus":"SORTING"})";
  std::string list = one;
  for (int i = 1; list.size() < 40'000'000; ++i) {
    list += R"(,{"orderNumber":"xsd-20240101-)" + std::to_string(100000 + i) + R"(-0","orderId":)" +
            std::to_string(990000000 + i) + R"(,"fulfillmentStatus":"SORTING"})";
  }
  auto login = [](const std::string& orders) {
    return R"({"code":0,"errMsg":null,"data":{"token":"TOKEN-1","id":7,"orders":[)" + orders +
           "]}}";
  };
  auto created = [](const std::string& orders) {
    return R"({"success":true,"data":{"tradeOrderKey":"TO-1","upstreamOrderNo":")" +
           std::string(kNumber) + R"(","splitCount":1,"fulfillmentOrders":[)" + orders +
           R"(],"freightBills":[]}})";
  };
  const std::string create = std::string("order create --item 1:1 --receiving-id 7 ") +
                             "--upstream-order-no " + kNumber + " --no-persist";
  struct Case {
    std::string name;
    std::string method, path;
    std::string small, large;  // the answers
    std::string command;
    bool token = true;  // else an account and a password on standard input
    std::string out_start;
  };
  const std::vector<Case> cases = {
      {"login", "POST", "/login", login(one), login(list),
       "auth login --password-stdin --no-persist", false, "登录成功：13800000000\n"},
      {"order create", "POST", "/open/v1/orders", created(one), created(list), create, true,
       "下单成功！\n交易主单标识：TO-1\n"},
      {"order create --json", "POST", "/open/v1/orders", created(one), created(list),
       "--json " + create, true, "{\n  \"tradeOrderKey\": \"TO-1\",\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = [&c](const TestGateway& gateway, std::size_t kib) {
      std::map<std::string, std::string> env = token_env(gateway);
      if (!c.token) {
        env = {{"MIBU_PARTNER_BASE_URL", gateway.base_url()},
               {"MIBU_PARTNER_ACCOUNT", "13800000000"}};
      }
      return run_sh("ulimit -v " + std::to_string(kib) + "; exec \"$MIBU\" " + c.command, env,
                    c.token ? "" : "secret\n");
    };
    TestGateway small;
    small.on(c.method, c.path).reply(200, c.small);
    // The smallest limit (to 1 MiB) under which the command reads the small answer.
    std::size_t low = 1024, high = 1024 * 1024;
    ASSERT_EQ(run(small, high).exit_code, 0) << describe(run(small, high));
    while (high - low > 1024) {
      std::size_t middle = (low + high) / 2;
      (run(small, middle).exit_code == 0 ? high : low) = middle;
    }

    TestGateway large;
    large.on(c.method, c.path).reply(200, c.large);
    std::size_t limit = high + 4 * c.large.size() / 1024;
    Finished read = run(large, limit);
    EXPECT_EQ(read.exit_code, 0) << "limit " << limit << " KiB for an answer of " << c.large.size()
                                 << " bytes\n"
                                 << describe(read).substr(0, 2000);
    EXPECT_EQ(read.out.rfind(c.out_start, 0), 0u) << read.out.substr(0, 200);
    EXPECT_EQ(read.err, "");
  }
#endif
}

// ---- standard input -------------------------------------------------------------------------

TEST(ProcessEdges, StandardInputThatCannotBeReadNamesTheRealCause) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string script;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"a directory, order document",
       R"(exec "$MIBU" order prepare --stdin <")" + dir.path().string() + "\"",
       "错误 [stdin_read_failed]：读取标准输入失败：Is a directory\n"},
      {"closed, order document", R"(exec "$MIBU" order prepare --stdin <&-)",
       "错误 [stdin_read_failed]：读取标准输入失败：Bad file descriptor\n"},
      {"a directory, password",
       R"(exec "$MIBU" auth login --password-stdin --account a <")" + dir.path().string() + "\"",
       "读取标准输入失败：Is a directory"},
      {"closed, password", R"(exec "$MIBU" auth login --password-stdin --account a <&-)",
       "读取标准输入失败：Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Finished finished = run_sh(c.script);
    EXPECT_EQ(finished.exit_code, 2) << describe(finished);
    EXPECT_NE(finished.err.find(c.expected), std::string::npos) << describe(finished);
  }
}

}  // namespace
}  // namespace mibu::testing
#endif  // MIBU_POSIX_TESTS
