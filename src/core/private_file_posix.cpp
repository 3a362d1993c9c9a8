// Private files on POSIX systems (Linux, macOS).

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <thread>
#include <utility>

#include "core/private_file.hpp"
#include "core/private_file_platform.hpp"
#include "core/system_error.hpp"
#include "core/text.hpp"

namespace mibu {

namespace fs = std::filesystem;

namespace {

std::error_code errno_code() {
  return std::error_code(errno, std::generic_category());
}

std::string errno_message() {
  return system_error_text(errno_code());
}

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// The owners whose files a user may trust: the user and the administrator, who could replace
// them anyway.
bool trusted_owner(uid_t owner) {
  return owner == ::geteuid() || owner == 0;
}

bool writable_by_others(mode_t mode) {
  return (mode & (S_IWGRP | S_IWOTH)) != 0;
}

std::string shown(const fs::path& path) {
  return path_to_utf8(path);
}

// Closes a descriptor when it goes out of scope.
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) {
      ::close(fd);
    }
  }
  int release() { return std::exchange(fd, -1); }
};

std::optional<std::string> untrusted_file(const struct stat& st) {
  if (!trusted_owner(st.st_uid)) {
    return "文件属于其他用户（uid " + std::to_string(st.st_uid) + "），拒绝使用";
  }
  if (writable_by_others(st.st_mode)) {
    return "文件可被组或其他用户写入（权限 " + mode_text(st.st_mode) + "），拒绝使用";
  }
  return std::nullopt;
}

std::error_code read_all(int fd, std::size_t size_hint, std::string& bytes) {
  // A file of known size is read into a text of that size: growing a buffer while reading
  // would copy a large file several times. What the size did not cover is appended.
  if (size_hint > 0 && size_hint < bytes.max_size()) {
    bytes.resize(size_hint);
    std::size_t done = 0;
    while (done < size_hint) {
      ssize_t n = ::read(fd, bytes.data() + done, size_hint - done);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0) {
        return errno_code();
      }
      if (n == 0) {
        break;
      }
      done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    if (done < size_hint) {
      return {};
    }
  }
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return errno_code();
    }
    if (n == 0) {
      return {};
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string seconds_text(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) {
    return std::to_string(wait.count() / 1000) + " 秒";
  }
  return std::to_string(wait.count()) + " 毫秒";
}

std::optional<fs::path> absolute_env_path(const EnvLookup& env, std::string_view name) {
  std::optional<std::string> value = env(name);
  if (!value || value->empty()) {
    return std::nullopt;
  }
  fs::path path = path_from_utf8(*value);
  if (!path.is_absolute()) {
    return std::nullopt;
  }
  return path;
}

}  // namespace

std::optional<fs::path> user_config_directory(const EnvLookup& env) {
  // Relative values are ignored, as the XDG rules ask.
#ifdef __APPLE__
  if (auto home = absolute_env_path(env, "HOME")) {
    return *home / "Library" / "Application Support";
  }
  return std::nullopt;
#else
  if (auto xdg = absolute_env_path(env, "XDG_CONFIG_HOME")) {
    return xdg;
  }
  if (auto home = absolute_env_path(env, "HOME")) {
    return *home / ".config";
  }
  return std::nullopt;
#endif
}

std::optional<std::string> untrusted_directory(const fs::path& dir) {
  const fs::path checked = dir.empty() ? fs::path(".") : dir;
  struct stat st {};
  if (::stat(checked.c_str(), &st) != 0) {
    return "无法检查所在目录 " + shown(checked) + "：" + errno_message();
  }
  if (!trusted_owner(st.st_uid)) {
    return "所在目录 " + shown(checked) + " 属于其他用户（uid " + std::to_string(st.st_uid) +
           "），拒绝使用";
  }
  if (writable_by_others(st.st_mode)) {
    return "所在目录 " + shown(checked) + " 可被组或其他用户写入（权限 " + mode_text(st.st_mode) +
           "），拒绝使用";
  }
  return std::nullopt;
}

PrivateRead read_private_file(const fs::path& path) {
  PrivateRead result;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return result;
  }
  result.outcome = PrivateRead::Outcome::Untrusted;
  if (auto reason = untrusted_directory(path.parent_path())) {
    result.error = std::move(*reason);
    return result;
  }
  // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer; the
  // type is then checked on what was opened, not on a name that may have changed meanwhile.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
    result.outcome = PrivateRead::Outcome::Failed;
    result.error = errno_message();
    return result;
  }
  if (S_ISDIR(st.st_mode)) {
    result.outcome = PrivateRead::Outcome::Failed;
    result.error = system_error_text(std::make_error_code(std::errc::is_a_directory));
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    result.error = "不是普通文件，拒绝读取";
    return result;
  }
  if (auto reason = untrusted_file(st)) {
    result.error = std::move(*reason);
    return result;
  }
  if (std::error_code ec = read_all(file.fd, static_cast<std::size_t>(st.st_size), result.bytes)) {
    result.bytes.clear();
    result.outcome = PrivateRead::Outcome::Failed;
    result.error = system_error_text(ec);
    return result;
  }
  result.outcome = PrivateRead::Outcome::Read;
  return result;
}

PrivateLockAttempt lock_private_file(const fs::path& target, std::chrono::milliseconds wait) {
  PrivateLockAttempt attempt;
  const fs::path lock = lock_file_path(target);
  Descriptor file{::open(lock.c_str(),
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600)};
  if (file.fd < 0) {
    attempt.error = errno == ELOOP ? "锁文件 " + shown(lock) + " 是符号链接，拒绝使用"
                                   : "无法打开锁文件 " + shown(lock) + "：" + errno_message();
    return attempt;
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) {
    attempt.error = "无法检查锁文件 " + shown(lock) + "：" + errno_message();
    return attempt;
  }
  if (!S_ISREG(st.st_mode)) {
    attempt.error = "锁文件 " + shown(lock) + " 不是普通文件，拒绝使用";
    return attempt;
  }
  if (st.st_uid != ::geteuid()) {
    attempt.error = "锁文件 " + shown(lock) + " 属于其他用户（uid " + std::to_string(st.st_uid) +
                    "），拒绝使用";
    return attempt;
  }
  if ((st.st_mode & 07777) != 0600 && ::fchmod(file.fd, 0600) != 0) {
    attempt.error = "无法设置锁文件 " + shown(lock) + " 的权限：" + errno_message();
    return attempt;
  }

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + wait;
  std::chrono::milliseconds pause(1);
  for (;;) {
    if (::flock(file.fd, LOCK_EX | LOCK_NB) == 0) {
      attempt.lock = PrivateFileLock(file.release());
      return attempt;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK) {
      attempt.error = "无法锁定锁文件 " + shown(lock) + "：" + errno_message();
      return attempt;
    }
    Clock::time_point now = Clock::now();
    if (now >= deadline) {
      attempt.error = "等待 " + seconds_text(wait) + "后锁文件 " + shown(lock) +
                      " 仍被另一个进程占用，请稍后重试";
      return attempt;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    // Short pauses: a waiter that slept long would lose the lock to every newcomer.
    pause = std::min(pause * 2, std::chrono::milliseconds(10));
  }
}

void PrivateFileLock::release() {
  if (handle_ != kNoHandle) {
    // Closing the descriptor lets go of the lock.
    ::close(static_cast<int>(handle_));
    handle_ = kNoHandle;
  }
}

namespace private_file_platform {

// Tokens live below these directories: nobody else may list or enter them.
std::error_code make_private_directory(const fs::path& dir) {
  return ::mkdir(dir.c_str(), 0700) == 0 ? std::error_code() : errno_code();
}

// Created 0600 before the first byte is written, so the published file is never readable by
// other users, not even for a moment.
std::error_code create_exclusive_file(const fs::path& path, std::intptr_t& handle) {
  int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return errno_code();
  }
  handle = fd;
  return {};
}

std::error_code write_some(std::intptr_t handle, const char* data, std::size_t size,
                           std::size_t& written) {
  ssize_t n = ::write(static_cast<int>(handle), data, size);
  if (n < 0) {
    return errno_code();
  }
  written = static_cast<std::size_t>(n);
  return {};
}

std::error_code flush_to_disk(std::intptr_t handle) {
  return ::fsync(static_cast<int>(handle)) == 0 ? std::error_code() : errno_code();
}

std::error_code close_file(std::intptr_t handle) {
  return ::close(static_cast<int>(handle)) == 0 ? std::error_code() : errno_code();
}

// POSIX rename replaces the target atomically; a failure is final.
std::error_code rename_replacing(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : errno_code();
}

const bool replace_can_fail = false;

std::uint64_t current_process_id() {
  return static_cast<std::uint64_t>(::getpid());
}

bool process_is_gone(std::uint64_t pid) {
  if (pid == 0 || pid > static_cast<std::uint64_t>(INT32_MAX)) {
    return false;  // no writer of ours has such an id
  }
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

bool is_own_regular_file(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace private_file_platform

}  // namespace mibu
