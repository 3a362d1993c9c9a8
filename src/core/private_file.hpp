#pragma once

// Files that hold secrets for one user (the session file and its tokens): created private,
// replaced atomically, locked around read-modify-write, and refused when someone else could
// have put them there. The interface is the same everywhere; private_file_posix.cpp and
// private_file_windows.cpp implement the parts that differ.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/file_text.hpp"
#include "core/host.hpp"
#include "core/result.hpp"

namespace mibu {

// The program's folder in the per-user configuration directory (user_config_directory).
inline constexpr char kProgramDirectory[] = "mibu-partner";

// The per-user configuration directory: the roaming application-data folder on Windows,
// ~/Library/Application Support on macOS, otherwise $XDG_CONFIG_HOME (when absolute) or
// ~/.config. Nothing when it cannot be determined.
std::optional<std::filesystem::path> user_config_directory(const EnvLookup& env);

// Creates `dir` and every missing ancestor one by one, so that each directory created here is
// private (0700 on POSIX); directories that already exist keep their permissions.
std::error_code create_private_directories(const std::filesystem::path& dir);

// Why private files in `dir` cannot be trusted, in words for the user naming the directory: it
// belongs to another user (the administrator excepted), or others may write in it. Nothing
// when it is trustworthy. `dir` must exist; an empty path is the current directory.
std::optional<std::string> untrusted_directory(const std::filesystem::path& dir);

// Why a private file that is there was not read.
struct PrivateReadError {
  enum class Kind { Failed, Untrusted };
  Kind kind = Kind::Failed;
  // Failed: the operating system's description; Untrusted: the reason of the refusal.
  std::string reason;
};

// Reads a whole private file: its bytes, or nothing when it is missing (a path whose metadata
// cannot be read, or that is gone by the time it is opened: a writer on Windows may move it
// aside for a moment to replace it). Untrusted, and not a byte read: a file whose directory is not
// trustworthy (see untrusted_directory), that is not a regular file (a FIFO or a device is never
// opened for blocking reads), that belongs to another user (the administrator excepted) or that
// group or others may write.
Result<std::optional<std::string>, PrivateReadError> read_private_file(
    const std::filesystem::path& path);

// The same reading and the same refusals, the bytes left where the platform read them (mapped on
// POSIX, storage never zero-filled on Windows): a large file is neither copied nor cleared first.
Result<std::optional<FileText>, PrivateReadError> read_private_file_text(
    const std::filesystem::path& path);

struct ReplaceFailure {
  enum class Stage { TemporaryFile, Rename };
  Stage stage = Stage::TemporaryFile;
  std::filesystem::path temporary;  // the temporary file that was written (or attempted)
  std::string error;
  // Where a rename cannot replace a file (Windows: another process holds it open, past a short
  // wait), the target is moved out of the way (renamed aside, or else deleted) and the rename
  // tried again: when that fails too, the first rename's error.
  std::optional<std::string> first_error;
};

// Who may read a file written by replace_private_file; only its owner may write it.
enum class FileReaders {
  Owner,     // 0600 on POSIX
  Everyone,  // 0644 on POSIX (a public key); on Windows the directory's permissions apply
};

// Writes `bytes` to a fresh temporary file beside `target` whose name belongs to this writer
// alone ("{name}.{pid}.{random}.tmp", created exclusively, private), flushes it to disk and
// renames it over `target`: a symbolic link at `target` is replaced, never written through. On
// failure the temporary file is removed and `target` is left as it was (unless the fallback
// above had to delete it, as it does with what is not a regular file). An interrupt recorded by
// then (interrupt_requested) is a failure before the rename: the old file stays.
std::optional<ReplaceFailure> replace_private_file(const std::filesystem::path& target,
                                                   std::string_view bytes,
                                                   FileReaders readers = FileReaders::Owner);

// The process id in `candidate` when it is the name replace_private_file gives its temporary
// files for `target_name`; nothing for any other name.
std::optional<std::uint64_t> temporary_file_writer(std::string_view target_name,
                                                   std::string_view candidate);

// Removes the temporary files beside `target` that replace_private_file's writers left behind
// when they died: only files of this user, with exactly that name pattern, whose writer
// process is gone. Call it holding the lock of `target`, so no live writer's file is seen.
void remove_stale_temporaries(const std::filesystem::path& target);

// Why a lock was not taken, in words for the user; `busy` when another holder kept it past the
// wait.
struct LockError {
  std::string reason;
  bool busy = false;
};

// An exclusive advisory lock on "{target}.lock", released when the object is destroyed. Only
// cooperating processes (other invocations of this program) are held back by it.
class PrivateFileLock {
 public:
  PrivateFileLock() = default;
  ~PrivateFileLock();
  PrivateFileLock(PrivateFileLock&& other) noexcept;
  PrivateFileLock& operator=(PrivateFileLock&& other) noexcept;
  PrivateFileLock(const PrivateFileLock&) = delete;
  PrivateFileLock& operator=(const PrivateFileLock&) = delete;

  bool held() const { return handle_ != kNoHandle; }

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  explicit PrivateFileLock(std::intptr_t handle) : handle_(handle) {}
  void release();
  std::intptr_t handle_ = kNoHandle;  // a file descriptor, or a HANDLE on Windows
  friend Result<PrivateFileLock, LockError> take_file_lock(const std::filesystem::path& lock_file,
                                                           std::chrono::milliseconds wait);
};

// Takes the lock beside `target`, waiting at most `wait` for another holder to let go, and no
// longer once an interrupt is recorded (interrupt_requested). The
// lock file is created private, never opened through a symbolic link, and refused when it is
// not a regular file of this user. The directory of `target` must exist.
Result<PrivateFileLock, LockError> lock_private_file(const std::filesystem::path& target,
                                                     std::chrono::milliseconds wait);

// "{target}.lock"
std::filesystem::path lock_file_path(const std::filesystem::path& target);

// The lock of lock_private_file on a lock file of any name (lock_private_file takes the one at
// lock_file_path(target)), with the same checks and the same wait.
Result<PrivateFileLock, LockError> take_file_lock(const std::filesystem::path& lock_file,
                                                  std::chrono::milliseconds wait);

}  // namespace mibu
