// The session file is trusted only when nobody else can have written it, it is never read when
// it is not a regular file, an empty path counts as none, and the temporary files of killed
// writers do not stay behind with their tokens.

#include <gtest/gtest.h>
// POSIX only (MIBU_POSIX_TESTS): permission bits, file owners, FIFOs, processes made with fork
// and the default session file under $HOME. Windows has tests of its own for the same seam
// (core/private_file_test.cpp).
#ifdef MIBU_POSIX_TESTS
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "auth/session_store.hpp"
#include "core/text.hpp"
#include "support/cli_harness.hpp"
#include "support/login_test_support.hpp"
#include "support/rsa_test_keys.hpp"
#include "support/test_gateway.hpp"

namespace mibu::testing {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(path_to_utf8(entry.path().filename()));
  }
  return names;
}

std::uint64_t dead_pid() {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::_exit(0);
  }
  ::waitpid(pid, nullptr, 0);
  return static_cast<std::uint64_t>(pid);
}

// Runs `body` in a forked child killed after ten seconds; its exit status, or -1 when it did
// not exit (a read that hangs on a FIFO).
int in_child_with_alarm(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(10);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

std::string seeded_file(const std::string& base_url, const std::string& token) {
  SessionStoreFile store;
  store.sessions[session_key(base_url, "13800000000")] =
      cached_session(base_url, "13800000000", token, 5);
  return encode_session_file(store).value();
}

// A gateway and a session file someone else may have written: a command that would use the
// session stops at set-up with a storage error naming the file and the reason, and sends
// nothing. Today such a file's token is used, so the caller's orders land in its owner's
// account.
TEST(SessionTrust, ASessionFileOthersCouldWriteIsRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    bool needs_root;
    // Makes the file at `file` untrustworthy; returns the expected reason.
    std::function<std::string(const fs::path& file)> spoil;
  };
  const Case cases[] = {
      {"group-writable file", false,
       [](const fs::path& file) {
         fs::permissions(file, fs::perms(0664));
         return std::string("文件可被组或其他用户写入（权限 0664），拒绝使用");
       }},
      {"directory writable by everyone", false,
       [](const fs::path& file) {
         fs::permissions(file.parent_path(), fs::perms(0777));
         return "所在目录 " + path_to_utf8(file.parent_path()) +
                " 可被组或其他用户写入（权限 0777），拒绝使用";
       }},
      {"file of another user", true,
       [](const fs::path& file) {
         const passwd* nobody = ::getpwnam("nobody");
         EXPECT_EQ(::chown(file.c_str(), nobody->pw_uid, static_cast<gid_t>(-1)), 0);
         return "文件属于其他用户（uid " + std::to_string(nobody->pw_uid) + "），拒绝使用";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && (::geteuid() != 0 || ::getpwnam("nobody") == nullptr)) {
      continue;
    }
    TestGateway gw;
    TempDir dir;
    fs::path file = dir.write("config/sessions.json", seeded_file(gw.base_url(), "tok-planted"));
    const std::string reason = c.spoil(file);
    TestHost host;
    CliRun run = host.run(
        {"--base-url", gw.base_url(), "--session-file", path_to_utf8(file), "address", "list"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "错误 [storage_error]：读取会话文件 " + path_to_utf8(file) + " 失败：" +
                           reason + "\n");
    EXPECT_EQ(gw.count(), 0u);
  }
}

// Saving does not take over such a file either: the login fails with the refusal and the file
// stays as it is (today it is replaced, and with it every other account's session).
TEST(SessionTrust, StoringRefusesAnUntrustedFileAndLeavesItAlone) {
  TempDir dir;
  fs::path file = dir.write("sessions.json", seeded_file("https://a.example", "tok-other"));
  fs::permissions(file, fs::perms(0620));
  const std::string before = read_file(file);
  Status stored =
      store_session(file, cached_session("https://a.example", "13900000000", "tok-new", 9), 0);
  ASSERT_FALSE(stored.ok());
  EXPECT_EQ(stored.error().code(), "storage_error");
  EXPECT_EQ(stored.error().message(), "读取会话文件 " + path_to_utf8(file) +
                                          " 失败：文件可被组或其他用户写入（权限 0620），拒绝使用");
  EXPECT_EQ(read_file(file), before);

  // A directory others can write is refused before anything is created in it.
  fs::path shared = dir / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms(0777));
  Status in_shared = store_session(shared / "sessions.json",
                                   cached_session("https://a.example", "1", "tok", 1), 0);
  ASSERT_FALSE(in_shared.ok());
  EXPECT_EQ(in_shared.error().message(), "保存会话文件 " + path_to_utf8(shared / "sessions.json") +
                                             " 失败：所在目录 " + path_to_utf8(shared) +
                                             " 可被组或其他用户写入（权限 0777），拒绝使用");
  EXPECT_TRUE(fs::is_empty(shared));
}

// A FIFO in place of the file hangs every command today (opening it waits for a writer);
// /dev/zero is read without end. Both are refused at once.
TEST(SessionTrust, APathThatIsNotARegularFileIsRefusedWithoutReading) {
  TempDir dir;
  fs::path fifo = dir / "sessions.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& path : {fifo, fs::path("/dev/zero")}) {
    SCOPED_TRACE(path_to_utf8(path));
    const std::string expected = "错误 [storage_error]：读取会话文件 " + path_to_utf8(path) +
                                 " 失败：不是普通文件，拒绝读取\n";
    int status = in_child_with_alarm([&] {
      TestHost host;
      CliRun run = host.run({"--session-file", path_to_utf8(path), "--base-url",
                             "https://gw.example", "auth", "status"});
      return run.exit_code == 1 && run.err == expected ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
  }
}

// An empty --session-file or MIBU_PARTNER_SESSION_FILE names no file; today every login then
// fails after the gateway has issued its token ("保存会话文件  失败").
TEST(SessionTrust, AnEmptySessionFileIsTheSameAsNone) {
  TestGateway gw;
  gw.on("POST", "/login").reply(200, login_ok("tok-1"));
  TempDir dir;
  fs::path key_file = dir.write("login.pem", public_key_pem(rsa_test_key(2048)));
  TestHost host;
  host.env = {{"HOME", path_to_utf8(dir / "home")},
              {"MIBU_PARTNER_SESSION_FILE", ""},
              {"MIBU_PARTNER_PASSWORD", "secret"},
              {"MIBU_PARTNER_ACCOUNT", "13800000000"},
              {"MIBU_PARTNER_PUBLIC_KEY_FILE", path_to_utf8(key_file)},
              {"MIBU_PARTNER_BASE_URL", gw.base_url()}};

  CliRun from_env = host.run({"auth", "login"});
  EXPECT_EQ(from_env.exit_code, 0) << from_env.err;
  fs::path default_file = dir / "home" / ".config" / "mibu-partner" / "sessions.json";
  auto stored = load_store(default_file);
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(stored->sessions.size(), 1u);

  // With --no-persist, an empty --session-file keeps nothing at all.
  fs::remove_all(dir / "home");
  CliRun stateless = host.run({"--no-persist", "--session-file", "", "auth", "login"});
  EXPECT_EQ(stateless.exit_code, 0) << stateless.err;
  EXPECT_FALSE(fs::exists(dir / "home"));
  EXPECT_EQ(gw.count(), 2u);
}

// A writer killed between creating its temporary file and the rename leaves a file holding
// live tokens; the next save removes it when its writer is gone.
TEST(SessionTrust, TheNextSaveRemovesTemporaryFilesOfWritersThatAreGone) {
  TempDir dir;
  fs::path file = dir / "sessions.json";
  const std::string dead = "sessions.json." + std::to_string(dead_pid()) + ".00112233aabbccdd.tmp";
  const std::string alive = "sessions.json.1.00112233aabbccdd.tmp";
  dir.write(dead, seeded_file("https://a.example", "tok-leaked"));
  dir.write(alive, "{}");
  ASSERT_TRUE(store_session(file, cached_session("https://a.example", "1", "tok", 1), 0));
  EXPECT_EQ(names_in(dir.path()),
            (std::set<std::string>{"sessions.json", "sessions.json.lock", alive}));
}

}  // namespace
}  // namespace mibu::testing
#endif  // MIBU_POSIX_TESTS
