#include <gtest/gtest.h>
#ifdef MIBU_POSIX_TESTS
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#else
// windows.h before the access-control header: it relies on its types.
#include <windows.h>

#include <aclapi.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "core/private_file.hpp"
#include "core/text.hpp"
#include "support/cli_harness.hpp"

namespace mibu {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using PrivateRead = Result<std::optional<std::string>, PrivateReadError>;

// What became of a read, in one word: "read", "missing", "failed" or "untrusted".
std::string outcome(const PrivateRead& read) {
  if (read.ok()) {
    return read->has_value() ? "read" : "missing";
  }
  return read.error().kind == PrivateReadError::Kind::Untrusted ? "untrusted" : "failed";
}

// The reason of a read that failed or was refused; nothing for one that did not.
std::string reason_of(const PrivateRead& read) {
  return read.ok() ? std::string() : read.error().reason;
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.insert(path_to_utf8(entry.path().filename()));
  }
  return names;
}

// ---- Reading private files -----------------------------------------------------------------

TEST(PrivateFile, ReadsTheOwnersFileAndCallsAMissingOneMissing) {
  TempDir dir;
  fs::path file = dir.write("sessions.json", "{\"version\":1}");
  fs::permissions(file, fs::perms(0600));
  PrivateRead read = read_private_file(file);
  ASSERT_EQ(outcome(read), "read") << reason_of(read);
  EXPECT_EQ(**read, "{\"version\":1}");

  // World-readable is the owner's business; only writing by others is refused.
  fs::permissions(file, fs::perms(0644));
  EXPECT_EQ(outcome(read_private_file(file)), "read");

  EXPECT_EQ(outcome(read_private_file(dir / "none.json")), "missing");
  EXPECT_EQ(outcome(read_private_file(dir / "no" / "dir.json")), "missing");
}

// The bytes left where they were read (mapped on POSIX) are the file's bytes, whatever its size
// against the page size, and stay the same when a writer replaces the file while they are held.
TEST(PrivateFile, TheTextReadInPlaceIsTheFileAndOutlivesItsReplacement) {
  TempDir dir;
  const std::vector<std::size_t> sizes = {0, 1, 4095, 4096, 4097, 3 * 65536 + 7};
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
      content[i] = static_cast<char>('a' + i % 26);
    }
    fs::path file = dir.write("sessions.json", content);
    fs::permissions(file, fs::perms(0600));
    Result<std::optional<FileText>, PrivateReadError> read = read_private_file_text(file);
    ASSERT_TRUE(read.ok()) << read.error().reason;
    ASSERT_TRUE(read->has_value());
    FileText text = **read;  // a copy shares the bytes
    read = read_private_file_text(dir / "none.json");
    ASSERT_TRUE(read.ok());
    EXPECT_FALSE(read->has_value());
    EXPECT_EQ(text.view(), content);
    EXPECT_EQ(*read_private_file(file), content);

    ASSERT_FALSE(replace_private_file(file, "replaced"));
    EXPECT_EQ(text.view(), content);
    EXPECT_EQ(*read_private_file(file), "replaced");
  }
}

// POSIX only (MIBU_POSIX_TESTS): permission bits, file owners, FIFOs, symbolic links and
// processes made with fork. Windows checks owners and access lists instead; its own tests
// follow at the end.
#ifdef MIBU_POSIX_TESTS
unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The uid of "nobody", for files that must belong to another user; only root can make them.
std::optional<uid_t> other_user() {
  if (::geteuid() != 0) {
    return std::nullopt;
  }
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) {
    return std::nullopt;
  }
  return nobody->pw_uid;
}

// A process id that belonged to a process which has ended (and been reaped).
std::uint64_t dead_pid() {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::_exit(0);
  }
  ::waitpid(pid, nullptr, 0);
  return static_cast<std::uint64_t>(pid);
}

// Runs `body` in a forked child that is killed after `seconds`; returns its exit status, or
// -1 when it did not exit normally (for instance because it hung and the alarm killed it).
int in_child_with_alarm(unsigned seconds, const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(seconds);
    ::_exit(body());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

TEST(PrivateFile, RefusesWhatOthersCouldHaveWrittenBeforeReadingIt) {
  struct Case {
    const char* name;
    // Prepares the file (and its directory) and returns its path.
    std::function<fs::path(const TempDir&)> prepare;
    std::string reason;  // {dir} stands for the file's directory
  };
  const Case cases[] = {
      {"group-writable file",
       [](const TempDir& d) {
         fs::path f = d.write("s.json", "{}");
         fs::permissions(f, fs::perms(0660));
         return f;
       },
       "文件可被组或其他用户写入（权限 0660），拒绝使用"},
      {"world-writable file",
       [](const TempDir& d) {
         fs::path f = d.write("s.json", "{}");
         fs::permissions(f, fs::perms(0606));
         return f;
       },
       "文件可被组或其他用户写入（权限 0606），拒绝使用"},
      {"group-writable directory",
       [](const TempDir& d) {
         fs::path f = d.write("shared/s.json", "{}");
         fs::permissions(f.parent_path(), fs::perms(0770));
         return f;
       },
       "所在目录 {dir} 可被组或其他用户写入（权限 0770），拒绝使用"},
      {"sticky world-writable directory, as /tmp",
       [](const TempDir& d) {
         fs::path f = d.write("tmp/s.json", "{}");
         fs::permissions(f.parent_path(), fs::perms(01777));
         return f;
       },
       "所在目录 {dir} 可被组或其他用户写入（权限 1777），拒绝使用"},
      {"a FIFO",
       [](const TempDir& d) {
         fs::path f = d / "s.json";
         EXPECT_EQ(::mkfifo(f.c_str(), 0600), 0);
         return f;
       },
       "不是普通文件，拒绝读取"},
      {"a link to a device that never ends",
       [](const TempDir& d) {
         fs::path f = d / "s.json";
         fs::create_symlink("/dev/zero", f);
         return f;
       },
       "不是普通文件，拒绝读取"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path file = c.prepare(dir);
    std::string reason = c.reason;
    if (auto at = reason.find("{dir}"); at != std::string::npos) {
      reason.replace(at, 5, path_to_utf8(file.parent_path()));
    }
    // In a child with an alarm: reading a FIFO or /dev/zero would otherwise hang the test.
    int status = in_child_with_alarm(10, [&] {
      PrivateRead read = read_private_file(file);
      if (outcome(read) != "untrusted") {
        return 1;
      }
      // Refused, so no bytes: the result holds the reason alone.
      return read.error().reason == reason ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
    PrivateRead read = read_private_file(file);
    EXPECT_EQ(reason_of(read), reason);
  }
}

TEST(PrivateFile, RefusesFilesAndDirectoriesOfAnotherUser) {
  auto nobody = other_user();
  if (!nobody) {
    GTEST_SKIP() << "needs root to give a file to another user";
  }
  TempDir dir;
  fs::path file = dir.write("s.json", "{}");
  ASSERT_EQ(::chown(file.c_str(), *nobody, static_cast<gid_t>(-1)), 0);
  PrivateRead read = read_private_file(file);
  EXPECT_EQ(outcome(read), "untrusted");
  EXPECT_EQ(reason_of(read), "文件属于其他用户（uid " + std::to_string(*nobody) + "），拒绝使用");

  fs::path planted = dir.write("theirs/s.json", "{}");
  ASSERT_EQ(::chown(planted.parent_path().c_str(), *nobody, static_cast<gid_t>(-1)), 0);
  EXPECT_EQ(untrusted_directory(planted.parent_path()),
            "所在目录 " + path_to_utf8(planted.parent_path()) + " 属于其他用户（uid " +
                std::to_string(*nobody) + "），拒绝使用");
  EXPECT_EQ(outcome(read_private_file(planted)), "untrusted");

  // Files of the administrator are trusted: root could replace them anyway.
  EXPECT_EQ(untrusted_directory("/etc"), std::nullopt);
}

#endif  // MIBU_POSIX_TESTS

// ---- Replacing -----------------------------------------------------------------------------

TEST(PrivateFile, ReplaceWritesAPrivateFileThroughAUniqueTemporaryFile) {
  TempDir dir;
  fs::path target = dir / "sessions.json";
  ASSERT_FALSE(replace_private_file(target, "one"));
  ASSERT_FALSE(replace_private_file(target, "two"));
  EXPECT_EQ(testing::read_file(target), "two");
#ifdef MIBU_POSIX_TESTS
  EXPECT_EQ(mode_of(target), 0600u);
#endif
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"sessions.json"});
}

#ifdef MIBU_POSIX_TESTS
// A file for everyone to read is 0644 whatever the umask; still never written through a link.
TEST(PrivateFile, ReplaceCanLetEveryoneReadTheFile) {
  TempDir dir;
  fs::path target = dir / "login-public-key.pem";
  fs::path victim = dir.write("victim", "keep");
  fs::create_symlink(victim, target);
  mode_t previous = ::umask(077);
  std::optional<ReplaceFailure> failure =
      replace_private_file(target, "public", FileReaders::Everyone);
  ::umask(previous);
  ASSERT_FALSE(failure);
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(testing::read_file(target), "public");
  EXPECT_EQ(testing::read_file(victim), "keep");
  EXPECT_EQ(mode_of(target), 0644u);
}
#endif

TEST(PrivateFile, TemporaryNamesAreRecognisedExactly) {
  struct Case {
    std::string name;
    std::optional<std::uint64_t> writer;
  };
  const Case cases[] = {
      {"sessions.json.4242.00112233aabbccdd.tmp", 4242},
      {"sessions.json.1.0.tmp", 1},
      {"sessions.json.99.7.tmp", 99},  // a counter when the random source failed
      {"sessions.json.tmp", std::nullopt},
      {"sessions.json..tmp", std::nullopt},
      {"sessions.json.", std::nullopt},
      {"sessions.json.1..tmp", std::nullopt},
      {"sessions.json..0a.tmp", std::nullopt},
      {"sessions.json.4242.tmp", std::nullopt},
      {"sessions.json.4242.00112233AABBCCDD.tmp", std::nullopt},
      {"sessions.json.4242.00112233aabbccdd00.tmp", std::nullopt},  // 18 digits
      {"sessions.json.04242.0a.tmp", std::nullopt},
      {"sessions.json.-1.0a.tmp", std::nullopt},
      {"sessions.json.4242.0a.tmp.bak", std::nullopt},
      {"sessions.json.4242.0a.b.tmp", std::nullopt},
      {"other.json.4242.0a.tmp", std::nullopt},
      {"xsessions.json.4242.0a.tmp", std::nullopt},
      {"sessions.json", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(temporary_file_writer("sessions.json", c.name), c.writer) << c.name;
  }
}

#ifdef MIBU_POSIX_TESTS
TEST(PrivateFile, StaleTemporaryFilesOfDeadWritersAreRemovedAndNothingElse) {
  TempDir dir;
  fs::path target = dir / "sessions.json";
  const std::string dead = "sessions.json." + std::to_string(dead_pid()) + ".00112233aabbccdd.tmp";
  const std::string alive = "sessions.json.1.00112233aabbccdd.tmp";  // init never ends
  const std::string mine = "sessions.json." + std::to_string(::getpid()) + ".00112233aabbccdd.tmp";
  const std::set<std::string> kept = {
      alive,
      mine,
      "sessions.json.tmp",
      "sessions.json.999999999.zz.tmp",
      "other.json." + std::to_string(dead_pid()) + ".0a.tmp",
  };
  dir.write(dead, "{\"token\":\"live\"}");
  for (const std::string& name : kept) {
    dir.write(name, "{}");
  }
  // A link with a dead writer's name is not a file of ours to delete.
  const std::string link = "sessions.json." + std::to_string(dead_pid()) + ".0b.tmp";
  fs::create_symlink(dir / alive, dir / link);

  remove_stale_temporaries(target);
  std::set<std::string> expected = kept;
  expected.insert(link);
  EXPECT_EQ(names_in(dir.path()), expected);
}

TEST(PrivateFile, StaleTemporaryFilesOfAnotherUserAreLeftAlone) {
  auto nobody = other_user();
  if (!nobody) {
    GTEST_SKIP() << "needs root to give a file to another user";
  }
  TempDir dir;
  fs::path theirs = dir.write("sessions.json." + std::to_string(dead_pid()) + ".0a.tmp", "{}");
  ASSERT_EQ(::chown(theirs.c_str(), *nobody, static_cast<gid_t>(-1)), 0);
  remove_stale_temporaries(dir / "sessions.json");
  EXPECT_TRUE(fs::exists(theirs));
}

#endif  // MIBU_POSIX_TESTS

// ---- Locking -------------------------------------------------------------------------------

// A lock file named by the caller: the same lock, the same refusal without a wait.
TEST(PrivateFileLock, ALockFileOfAnyNameIsTakenOnce) {
  TempDir dir;
  const fs::path lock = dir / "lock";
  auto first = take_file_lock(lock, std::chrono::milliseconds(0));
  ASSERT_TRUE(first.ok()) << first.error().reason;
  auto second = take_file_lock(lock, std::chrono::milliseconds(0));
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(second.error().busy);
  EXPECT_EQ(second.error().reason,
            "等待 0 秒后锁文件 " + path_to_utf8(lock) + " 仍被另一个进程占用，请稍后重试");
  EXPECT_FALSE(fs::exists(dir / "lock.lock"));
}

// Two holders in one process, each with a lock file of its own opening: on every platform the
// lock belongs to the opening, so the second waits, gives up after its wait with a clear
// error, and gets the lock once the first lets go.
TEST(PrivateFileLock, ASecondHolderWaitsABoundedTimeAndThenGetsIt) {
  TempDir dir;
  fs::path target = dir / "sessions.json";
  auto first = lock_private_file(target, std::chrono::milliseconds(0));
  ASSERT_TRUE(first.ok()) << first.error().reason;
  const fs::path lock = dir / "sessions.json.lock";
  auto start = std::chrono::steady_clock::now();
  auto second = lock_private_file(target, std::chrono::milliseconds(200));
  ASSERT_FALSE(second.ok());
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(second.error().reason,
            "等待 200 毫秒后锁文件 " + path_to_utf8(lock) + " 仍被另一个进程占用，请稍后重试");
  EXPECT_TRUE(second.error().busy);
  first.value() = PrivateFileLock();
  auto third = lock_private_file(target, std::chrono::milliseconds(0));
  EXPECT_TRUE(third.ok()) << third.error().reason;
}

#ifdef MIBU_POSIX_TESTS

TEST(PrivateFileLock, IsExclusiveBetweenProcessesAndWaitsABoundedTime) {
  TempDir dir;
  fs::path target = dir / "sessions.json";
  auto first = lock_private_file(target, std::chrono::milliseconds(0));
  ASSERT_TRUE(first.ok()) << first.error().reason;
  const fs::path lock = dir / "sessions.json.lock";
  EXPECT_EQ(mode_of(lock), 0600u);

  // Another process cannot have it while this one holds it, and says so after its wait.
  int status = in_child_with_alarm(10, [&] {
    auto start = std::chrono::steady_clock::now();
    auto second = lock_private_file(target, std::chrono::milliseconds(200));
    auto waited = std::chrono::steady_clock::now() - start;
    if (second.ok()) {
      return 1;
    }
    if (waited < std::chrono::milliseconds(200)) {
      return 2;
    }
    return second.error().reason ==
                   "等待 200 毫秒后锁文件 " + path_to_utf8(lock) + " 仍被另一个进程占用，请稍后重试"
               ? 0
               : 3;
  });
  EXPECT_EQ(status, 0);

  // Released with the object: then the other process gets it.
  first.value() = PrivateFileLock();
  status = in_child_with_alarm(
      10, [&] { return lock_private_file(target, std::chrono::milliseconds(0)).ok() ? 0 : 1; });
  EXPECT_EQ(status, 0);
}

TEST(PrivateFileLock, AWaitingProcessGetsTheLockWhenItIsLetGo) {
  TempDir dir;
  fs::path target = dir / "sessions.json";
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t holder = ::fork();
  if (holder == 0) {
    auto held = lock_private_file(target, std::chrono::milliseconds(0));
    char ready = held.ok() ? 'y' : 'n';
    (void)!::write(pipe_fds[1], &ready, 1);
    ::usleep(300'000);
    ::_exit(0);  // the lock goes with the process
  }
  char ready = 0;
  ASSERT_EQ(::read(pipe_fds[0], &ready, 1), 1);
  ASSERT_EQ(ready, 'y');
  auto waited = lock_private_file(target, std::chrono::seconds(10));
  EXPECT_TRUE(waited.ok()) << waited.error().reason;
  ::waitpid(holder, nullptr, 0);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST(PrivateFileLock, TheLockFileIsNeverFollowedNorTakenFromSomeoneElse) {
  TempDir dir;
  fs::path target = dir / "sessions.json";
  const fs::path lock = dir / "sessions.json.lock";

  fs::path elsewhere = dir.write("elsewhere", "keep");
  fs::create_symlink(elsewhere, lock);
  auto linked = lock_private_file(target, std::chrono::milliseconds(0));
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().reason, "锁文件 " + path_to_utf8(lock) + " 是符号链接，拒绝使用");
  EXPECT_FALSE(linked.error().busy);
  EXPECT_EQ(testing::read_file(elsewhere), "keep");
  fs::remove(lock);

  ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
  auto fifo = lock_private_file(target, std::chrono::milliseconds(0));
  ASSERT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.error().reason, "锁文件 " + path_to_utf8(lock) + " 不是普通文件，拒绝使用");
  fs::remove(lock);

  // A lock file someone made readable by others is made private again.
  dir.write("sessions.json.lock", "");
  fs::permissions(lock, fs::perms(0644));
  EXPECT_TRUE(lock_private_file(target, std::chrono::milliseconds(0)).ok());
  EXPECT_EQ(mode_of(lock), 0600u);

  if (auto nobody = other_user()) {
    ASSERT_EQ(::chown(lock.c_str(), *nobody, static_cast<gid_t>(-1)), 0);
    auto theirs = lock_private_file(target, std::chrono::milliseconds(0));
    ASSERT_FALSE(theirs.ok());
    EXPECT_EQ(theirs.error().reason, "锁文件 " + path_to_utf8(lock) + " 属于其他用户（uid " +
                                         std::to_string(*nobody) + "），拒绝使用");
  }
}

#else  // Windows

// Gives everybody (the "Everyone" group) write access to a file or directory, on top of its
// present access list.
void let_everybody_write(const fs::path& path) {
  PACL old_dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &old_dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  BYTE world[SECURITY_MAX_SID_SIZE];
  DWORD world_size = sizeof world;
  ASSERT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, world, &world_size));
  EXPLICIT_ACCESSW grant{};
  grant.grfAccessPermissions = FILE_GENERIC_WRITE;
  grant.grfAccessMode = GRANT_ACCESS;
  grant.grfInheritance = NO_INHERITANCE;
  grant.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  grant.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  grant.Trustee.ptstrName = reinterpret_cast<LPWSTR>(world);
  PACL new_dacl = nullptr;
  ASSERT_EQ(SetEntriesInAclW(1, &grant, old_dacl, &new_dacl), static_cast<DWORD>(ERROR_SUCCESS));
  DWORD set = SetNamedSecurityInfoW(const_cast<LPWSTR>(path.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, new_dacl, nullptr);
  LocalFree(new_dacl);
  LocalFree(descriptor);
  ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS));
}

// Windows reads owners and access lists instead of permission bits: a session file, or its
// folder, that everybody may write is refused before a byte of it is read.
TEST(PrivateFile, RefusesWhatEverybodyCouldHaveWrittenBeforeReadingIt) {
  TempDir dir;
  fs::path file = dir.write("s.json", "{}");
  ASSERT_EQ(outcome(read_private_file(file)), "read");
  let_everybody_write(file);
  PrivateRead read = read_private_file(file);
  ASSERT_EQ(outcome(read), "untrusted");
  EXPECT_EQ(reason_of(read), "文件可被其他用户写入，拒绝使用");
  EXPECT_FALSE(read.ok());  // no bytes come with a refusal

  fs::path shared = dir.write("shared/s.json", "{}");
  let_everybody_write(shared.parent_path());
  EXPECT_EQ(untrusted_directory(shared.parent_path()),
            "所在目录 " + path_to_utf8(shared.parent_path()) + " 可被其他用户写入，拒绝使用");
  EXPECT_EQ(outcome(read_private_file(shared)), "untrusted");
}

// Another invocation reading the file while it is replaced (read_private_file shares it for
// reading, writing and deletion): Windows refuses to rename over a file that is open, and a
// file deleted while open keeps its name until it is closed. The replacement still lands,
// whether the reader lets go soon or keeps the file open throughout, and nothing is left beside
// it once the reader has closed it. Deleting the target and renaming again failed in both cases
// and left no file at all once the reader closed it.
TEST(PrivateFile, ReplaceLandsWhileAnotherProcessHoldsTheFileOpen) {
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> let_go_after;  // none: open until the end
  };
  const Case cases[] = {
      {"lets go soon", std::chrono::milliseconds(100)},
      {"keeps it open", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::path target = dir.write("sessions.json", "old");
    HANDLE reader = CreateFileW(target.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::thread closer;
    if (c.let_go_after) {
      closer = std::thread([&] {
        std::this_thread::sleep_for(*c.let_go_after);
        CloseHandle(reader);
      });
    }
    std::optional<ReplaceFailure> failure = replace_private_file(target, "new");
    if (closer.joinable()) {
      closer.join();
    } else {
      CloseHandle(reader);
    }
    EXPECT_FALSE(failure) << (failure ? failure->error : "");
    EXPECT_EQ(outcome(read_private_file(target)), "read");
    EXPECT_EQ(testing::read_file(target), "new");
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"sessions.json"});
  }
}

#endif  // MIBU_POSIX_TESTS

}  // namespace
}  // namespace mibu
