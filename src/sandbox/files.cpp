/*
 * Wraps the program's private file code so that its failures come out as the sandbox's own
 * CliErrors with a readable message. Each call returns at its first failure, and success is an
 * empty Status or the lock itself.
 */
#include "sandbox/files.hpp"

#include <chrono>
#include <string>

#include "core/system_error.hpp"
#include "core/text.hpp"

namespace mibu::sandbox {

namespace fs = std::filesystem;

namespace {

CliError file_error(const std::string& what, const fs::path& path, const std::string& error) {
  return CliError::invalid("sandbox_file_error",
                           what + " " + path_to_utf8(path) + " 失败：" + error);
}

}  // namespace

Status replace_file(const fs::path& path, std::string_view content, FileReaders readers) {
  std::optional<ReplaceFailure> failure = replace_private_file(path, content, readers);
  if (!failure) {
    return {};
  }
  // The stage decides which path the message names: the temporary file when creating it failed,
  // otherwise the target.
  if (failure->stage == ReplaceFailure::Stage::TemporaryFile) {
    return file_error("创建临时文件", failure->temporary, failure->error);
  }
  return file_error("写入文件", path, failure->error);
}

Status ensure_private_directory(const fs::path& dir) {
  if (std::error_code ec = create_private_directories(dir)) {
    return file_error("创建目录", dir, system_error_text(ec));
  }
  return {};
}

Result<PrivateFileLock> lock_directory(const fs::path& dir) {
  Result<PrivateFileLock, LockError> taken =
      take_file_lock(dir / "lock", std::chrono::milliseconds(0));
  if (taken.ok()) {
    return std::move(taken).value();
  }
  // A busy lock gets its own code, so callers can tell a second sandbox from a disk failure.
  if (taken.error().busy) {
    return CliError::invalid("sandbox_state_in_use",
                             "状态目录 " + path_to_utf8(dir) + " 正被另一个沙箱使用");
  }
  return CliError::invalid("sandbox_file_error", taken.error().reason);
}

}  // namespace mibu::sandbox
