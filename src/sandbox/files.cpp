#include "sandbox/atomic_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include "core/text.hpp"

namespace mibu::sandbox {

namespace fs = std::filesystem;

namespace {

constexpr int kNameAttempts = 100;

CliError file_error(const std::string& what, const fs::path& path, int error) {
  return CliError::invalid("sandbox_file_error",
                           what + " " + path_to_utf8(path) + " 失败：" + std::strerror(error));
}

// A name for the new file next to the target that no other writer (thread or process) picks.
std::string temporary_name(const fs::path& target) {
  static std::atomic<unsigned long> counter{0};
  auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
  // concat, not operator+: GCC 12 at -O3 misreads `"." + std::string(...)` as an overlapping
  // copy (-Wrestrict) and fails an optimised build with warnings as errors.
  return concat({".", target.filename().string(), ".tmp-", std::to_string(::getpid()), "-",
                 std::to_string(counter++), "-", std::to_string(ticks % 1'000'000'007)});
}

bool write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The rename is only durable once the directory entry itself is on disk.
void sync_directory(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

Status replace_file(const fs::path& path, std::string_view content, mode_t mode) {
  fs::path dir = path.parent_path();
  fs::path temporary;
  int fd = -1;
  for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
    temporary = dir / temporary_name(path);
    fd = ::open(temporary.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) {
      return file_error("创建临时文件", temporary, errno);
    }
  }
  if (fd < 0) {
    return file_error("创建临时文件", temporary, EEXIST);
  }
  // The umask must not widen or narrow what the caller asked for.
  bool written = ::fchmod(fd, mode) == 0 && write_all(fd, content) && ::fsync(fd) == 0;
  int error = errno;
  if (::close(fd) != 0 && written) {
    written = false;
    error = errno;
  }
  if (!written) {
    ::unlink(temporary.c_str());
    return file_error("写入文件", path, error);
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    error = errno;
    ::unlink(temporary.c_str());
    return file_error("写入文件", path, error);
  }
  sync_directory(dir);
  return {};
}

Status ensure_private_directory(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    return {};
  }
  int error = errno;
  struct stat info {};
  if (error == EEXIST && ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return {};
  }
  return file_error("创建目录", dir, error == EEXIST ? ENOTDIR : error);
}

Result<DirectoryLock> DirectoryLock::acquire(const fs::path& dir) {
  fs::path file = dir / "lock";
  int fd = ::open(file.c_str(), O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return file_error("打开锁文件", file, errno);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) {
      return CliError::invalid("sandbox_state_in_use",
                               "状态目录 " + path_to_utf8(dir) + " 正被另一个沙箱使用");
    }
    return file_error("锁定", file, error);
  }
  return DirectoryLock(fd);
}

DirectoryLock& DirectoryLock::operator=(DirectoryLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

}  // namespace mibu::sandbox
