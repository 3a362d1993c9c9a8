// Private files on POSIX systems (Linux, macOS).

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

namespace {

// The bytes of an open regular file of `size` bytes, mapped: neither copied nor zero-filled, the
// pages shared with the system's cache. Files of the program are replaced by a rename and never
// rewritten in place, so the mapped file does not change while it is read. Nothing when it cannot
// be mapped (a file system without mappings), for the caller to read it instead.
std::optional<FileText> mapped(int fd, std::size_t size) {
  void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (at == MAP_FAILED) {
    return std::nullopt;
  }
  std::shared_ptr<const void> owner(
      at, [size](const void* p) { ::munmap(const_cast<void*>(p), size); });
  return FileText(std::string_view(static_cast<const char*>(at), size), std::move(owner));
}

}  // namespace

Result<std::optional<FileText>, PrivateReadError> read_private_file_text(const fs::path& path) {
  using Kind = PrivateReadError::Kind;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return std::optional<FileText>();
  }
  if (auto reason = untrusted_directory(path.parent_path())) {
    return PrivateReadError{Kind::Untrusted, std::move(*reason)};
  }
  // Non-blocking, so that opening a FIFO returns at once instead of waiting for a writer; the
  // type is then checked on what was opened, not on a name that may have changed meanwhile.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0 && errno == ENOENT) {
    return std::optional<FileText>();  // gone since its metadata was read
  }
  if (file.fd < 0 || ::fstat(file.fd, &st) != 0) {
    return PrivateReadError{Kind::Failed, errno_message()};
  }
  if (S_ISDIR(st.st_mode)) {
    return PrivateReadError{Kind::Failed,
                            system_error_text(std::make_error_code(std::errc::is_a_directory))};
  }
  if (!S_ISREG(st.st_mode)) {
    return PrivateReadError{Kind::Untrusted, "不是普通文件，拒绝读取"};
  }
  if (auto reason = untrusted_file(st)) {
    return PrivateReadError{Kind::Untrusted, std::move(*reason)};
  }
  if (st.st_size > 0) {
    if (std::optional<FileText> text = mapped(file.fd, static_cast<std::size_t>(st.st_size))) {
      return text;
    }
  }
  std::string bytes;
  if (std::error_code ec = read_all(file.fd, static_cast<std::size_t>(st.st_size), bytes)) {
    return PrivateReadError{Kind::Failed, system_error_text(ec)};
  }
  return std::optional<FileText>(FileText::of(std::move(bytes)));
}

namespace private_file_platform {

std::intptr_t open_lock_file(const fs::path& lock, std::string& error) {
  Descriptor file{::open(lock.c_str(),
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600)};
  if (file.fd < 0) {
    error = errno == ELOOP ? "锁文件 " + shown(lock) + " 是符号链接，拒绝使用"
                           : "无法打开锁文件 " + shown(lock) + "：" + errno_message();
    return -1;
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) {
    error = "无法检查锁文件 " + shown(lock) + "：" + errno_message();
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    error = "锁文件 " + shown(lock) + " 不是普通文件，拒绝使用";
    return -1;
  }
  if (st.st_uid != ::geteuid()) {
    error = "锁文件 " + shown(lock) + " 属于其他用户（uid " + std::to_string(st.st_uid) +
            "），拒绝使用";
    return -1;
  }
  if ((st.st_mode & 07777) != 0600 && ::fchmod(file.fd, 0600) != 0) {
    error = "无法设置锁文件 " + shown(lock) + " 的权限：" + errno_message();
    return -1;
  }
  return file.release();
}

LockTry try_lock(std::intptr_t handle, const fs::path& lock, std::string& error) {
  for (;;) {
    if (::flock(static_cast<int>(handle), LOCK_EX | LOCK_NB) == 0) {
      return LockTry::Taken;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == EWOULDBLOCK) {
      return LockTry::Busy;
    }
    error = "无法锁定锁文件 " + shown(lock) + "：" + errno_message();
    return LockTry::Failed;
  }
}

void close_lock_file(std::intptr_t handle) {
  ::close(static_cast<int>(handle));
}

}  // namespace private_file_platform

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

// Set on the open file, so that the umask neither widens nor narrows it.
std::error_code let_everyone_read(std::intptr_t handle) {
  return ::fchmod(static_cast<int>(handle), 0644) == 0 ? std::error_code() : errno_code();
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

bool refused_while_open(const std::error_code&) {
  return false;
}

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
