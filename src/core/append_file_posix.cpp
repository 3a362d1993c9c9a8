/*
 * Implements AppendFile on POSIX with a descriptor in append mode and a single successful write
 * per append, reporting failures as the system's text.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/append_file.hpp"
#include "core/system_error.hpp"

namespace mibu {

namespace {

// Call it directly after the failed call, since any later library call may overwrite errno.
std::string errno_text() {
  return system_error_text(std::error_code(errno, std::generic_category()));
}

}  // namespace

Result<AppendFile, std::string> AppendFile::open(const std::filesystem::path& path) {
  int fd;
  do {
    // The mode counts only when the file is created, and O_CLOEXEC keeps the descriptor out of
    // programs started later.
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return errno_text();
  }
  return AppendFile(fd);
}

void AppendFile::close() {
  if (handle_ != kNoHandle) {
    ::close(static_cast<int>(handle_));
    // Makes a repeated close harmless, such as the destructor's after an explicit one.
    handle_ = kNoHandle;
  }
}

std::optional<std::string> AppendFile::append(std::string_view bytes) const {
  ssize_t n;
  do {
    // One write: a second write for the rest of a short one could land after another
    // writer's line.
    n = ::write(static_cast<int>(handle_), bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    return errno_text();
  }
  // The bytes already written stay in the file; the caller only learns how many.
  if (static_cast<std::size_t>(n) != bytes.size()) {
    return short_write_reason(static_cast<std::size_t>(n), bytes.size());
  }
  return std::nullopt;
}

}  // namespace mibu
