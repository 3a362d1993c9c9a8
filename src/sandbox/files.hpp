#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace mibu::sandbox {

// Replaces the file at `path` with `content` as a whole: the content goes to a new file in the
// same directory (created exclusively with `mode`, so never through a link or into someone
// else's file), is flushed to disk, and the new file is renamed over `path`. A reader sees the
// old content or the new one, never a part; a symbolic link at `path` is replaced, not followed.
Status replace_file(const std::filesystem::path& path, std::string_view content, mode_t mode);

// Creates the directory with mode 0700 when it does not exist; an existing directory is used as
// it is.
Status ensure_private_directory(const std::filesystem::path& dir);

// An exclusive lock on a directory for the life of the object (flock on a lock file inside it),
// so that two sandboxes never share one state directory.
class DirectoryLock {
 public:
  static Result<DirectoryLock> acquire(const std::filesystem::path& dir);

  DirectoryLock(DirectoryLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DirectoryLock& operator=(DirectoryLock&& other) noexcept;
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;
  ~DirectoryLock();

 private:
  explicit DirectoryLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace mibu::sandbox
