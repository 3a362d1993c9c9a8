#include "core/private_file.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "core/interrupt.hpp"
#include "core/private_file_platform.hpp"
#include "core/system_error.hpp"
#include "core/text.hpp"

namespace mibu {

namespace fs = std::filesystem;
namespace platform = private_file_platform;

namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::string_view kInterruptedWaitText = "等待锁文件时收到中断信号，已放弃";
constexpr char kInterruptedWriteText[] = "收到中断信号，原文件保持不变";
// random_hex of 8 bytes; a counter's decimal digits when the random source fails.
constexpr std::size_t kMaxUniqueDigits = 16;
// The largest 64-bit value, 18446744073709551615, has 20 digits.
constexpr std::size_t kMaxPidDigits = 20;

// True for an empty text, which is why temporary_file_writer tests for emptiness separately.
bool all_of(std::string_view text, bool (*accept)(char)) {
  for (char c : text) {
    if (!accept(c)) {
      return false;
    }
  }
  return true;
}

bool is_decimal_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_lower_hex_digit(char c) {
  return is_decimal_digit(c) || (c >= 'a' && c <= 'f');
}

// For target "d/a.json", pid 42 and unique "0f" the result is "d/a.json.42.0f.tmp". Staying in the
// target's directory keeps the later rename within one file system.
fs::path temporary_path(const fs::path& target, std::uint64_t pid, const std::string& unique) {
  // Appended piece by piece: GCC 12 at -O3 misreads `"." + std::to_string(...)` as an
  // overlapping copy (-Wrestrict) and fails the optimised build.
  std::string suffix = ".";
  suffix += std::to_string(pid);
  suffix += '.';
  suffix += unique;
  suffix += kTemporarySuffix;
  fs::path name = target.filename();
  name += path_from_utf8(suffix);
  return target.parent_path() / name;
}

// One call may take fewer bytes than offered, so the loop drops what was written and offers the
// rest. An interrupted call is repeated with the same bytes; empty input succeeds without a call.
std::error_code write_all(std::intptr_t handle, std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t written = 0;
    std::error_code ec = platform::write_some(handle, bytes.data(), bytes.size(), written);
    if (ec == std::errc::interrupted) {
      continue;
    }
    if (ec) {
      return ec;
    }
    bytes.remove_prefix(written);
  }
  return {};
}

// Writes, flushes to disk and closes; the file is closed whatever happens.
std::error_code fill_and_close(std::intptr_t handle, std::string_view bytes) {
  std::error_code ec = write_all(handle, bytes);
  if (!ec) {
    ec = platform::flush_to_disk(handle);
  }
  std::error_code closed = platform::close_file(handle);
  // The write or flush error wins, being the earlier cause; a close error counts only when both
  // went well.
  return ec ? ec : closed;
}

// Best effort: a failed removal is dropped, so the caller still reports the error that led here.
void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

using Clock = std::chrono::steady_clock;

// How long a rename waits for other invocations to close the file it replaces, where an open
// file cannot be replaced (Windows). Each holds it only while reading it, but many starting
// at once keep it open one after another: 24 logins at once under wine waited up to half a
// second.
constexpr std::chrono::milliseconds kReplaceWait(2'000);

// The pauses between attempts until a deadline. They are short: a waiter for a lock that slept
// long would lose it to every newcomer.
class Pauses {
 public:
  explicit Pauses(std::chrono::milliseconds wait) : deadline_(Clock::now() + wait) {}

  // Sleeps before the next attempt; false, without sleeping, once the deadline has passed.
  bool next() {
    Clock::time_point now = Clock::now();
    if (now >= deadline_) {
      return false;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause_, deadline_ - now));
    pause_ = std::min(pause_ * 2, std::chrono::milliseconds(10));
    return true;
  }

 private:
  Clock::time_point deadline_;
  std::chrono::milliseconds pause_{1};
};

// Renames `from` over `to`, trying again for a while when `to` is in use.
std::error_code rename_when_free(const fs::path& from, const fs::path& to) {
  std::error_code ec = platform::rename_replacing(from, to);
  Pauses pauses(kReplaceWait);
  while (ec && platform::refused_while_open(ec) && pauses.next()) {
    ec = platform::rename_replacing(from, to);
  }
  return ec;
}

// 2000 ms reads "2 秒", while 1500 ms stays "1500 毫秒" rather than being rounded.
std::string seconds_text(std::chrono::milliseconds wait) {
  if (wait.count() % 1000 == 0) {
    return std::to_string(wait.count() / 1000) + " 秒";
  }
  return std::to_string(wait.count()) + " 毫秒";
}

// A name beside `target` that belongs to this process: "{name}.{pid}.{random}.tmp".
fs::path fresh_temporary_path(const fs::path& target, OsRandom& random) {
  static std::atomic<unsigned long> counter{0};
  auto digits = random_hex(random, 8);
  std::string unique = digits ? *digits : std::to_string(counter.fetch_add(1));
  return temporary_path(target, platform::current_process_id(), unique);
}

// Renames a file that is in the way of a rename to a name of this process beside it, where
// remove_stale_temporaries finds it should this process die before it is deleted. A file that
// another process holds open (shared for deletion) can be renamed, while deleting it would
// only mark it for deletion: its name would stay until the last handle is closed. Nothing when
// it cannot be renamed, or is not a regular file.
std::optional<fs::path> set_aside(const fs::path& target, OsRandom& random) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(target, ec))) {
    return std::nullopt;
  }
  fs::path aside = fresh_temporary_path(target, random);
  if (platform::rename_replacing(target, aside)) {
    return std::nullopt;
  }
  return aside;
}

}  // namespace

// Walks up from `dir` to the first ancestor that exists, then creates the collected paths in
// reverse, parents first. With only "a" present, "a/b/c" collects "a/b/c" and "a/b" and creates
// "a/b" before "a/b/c".
std::error_code create_private_directories(const fs::path& dir) {
  std::vector<fs::path> missing;
  for (fs::path current = dir; !current.empty();) {
    std::error_code ec;
    fs::file_status status = fs::status(current, ec);
    if (fs::exists(status)) {
      if (!fs::is_directory(status)) {
        return std::make_error_code(std::errc::not_a_directory);
      }
      break;
    }
    missing.push_back(current);
    fs::path parent = current.parent_path();
    // A root directory is its own parent; without this test the walk would never end there.
    if (parent == current) {
      break;
    }
    current = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    std::error_code ec = platform::make_private_directory(*it);
    if (!ec) {
      continue;
    }
    // Another invocation may have created it in the meantime.
    std::error_code ignored;
    if (ec == std::errc::file_exists && fs::is_directory(*it, ignored)) {
      continue;
    }
    return ec;
  }
  return {};
}

std::optional<ReplaceFailure> replace_private_file(const fs::path& target, std::string_view bytes,
                                                   FileReaders readers) {
  OsRandom random;
  ReplaceFailure failure;
  std::intptr_t handle = -1;
  for (int attempt = 0; attempt < 16; ++attempt) {
    failure.temporary = fresh_temporary_path(target, random);
    std::error_code ec = platform::create_exclusive_file(failure.temporary, handle);
    if (!ec) {
      break;
    }
    failure.error = system_error_text(ec);
    if (ec != std::errc::file_exists) {
      return failure;
    }
  }
  if (handle == -1) {
    return failure;
  }
  if (readers == FileReaders::Everyone) {
    if (std::error_code ec = platform::let_everyone_read(handle)) {
      platform::close_file(handle);
      remove_quietly(failure.temporary);
      failure.error = system_error_text(ec);
      return failure;
    }
  }
  if (std::error_code ec = fill_and_close(handle, bytes)) {
    remove_quietly(failure.temporary);
    failure.error = system_error_text(ec);
    return failure;
  }

  failure.stage = ReplaceFailure::Stage::Rename;
  if (interrupt_requested()) {
    // The last moment to leave the old file as it was: the command is ending, and its caller
    // must not report a change that it did not see through.
    remove_quietly(failure.temporary);
    failure.error = kInterruptedWriteText;
    return failure;
  }
  std::error_code first = rename_when_free(failure.temporary, target);
  if (!first) {
    return std::nullopt;
  }
  std::error_code ignored;
  if (platform::replace_can_fail && fs::exists(target, ignored)) {
    // The target goes out of the way (renamed aside, else deleted) and the rename is tried
    // again; a target that was set aside is deleted once replaced, or else put back.
    std::optional<fs::path> aside = set_aside(target, random);
    if (!aside) {
      remove_quietly(target);
    }
    std::error_code second = platform::rename_replacing(failure.temporary, target);
    if (!second) {
      if (aside) {
        remove_quietly(*aside);
      }
      return std::nullopt;
    }
    if (aside) {
      (void)platform::rename_replacing(*aside, target);
    }
    remove_quietly(failure.temporary);
    failure.error = system_error_text(second);
    failure.first_error = system_error_text(first);
    return failure;
  }
  remove_quietly(failure.temporary);
  failure.error = system_error_text(first);
  return failure;
}

std::optional<std::uint64_t> temporary_file_writer(std::string_view target_name,
                                                   std::string_view candidate) {
  // "{target}.{pid}.{unique}.tmp", nothing more and nothing less.
  if (target_name.empty() || !candidate.starts_with(target_name)) {
    return std::nullopt;
  }
  std::string_view rest = candidate.substr(target_name.size());  // ".{pid}.{unique}.tmp"
  // The length test keeps the subtraction below from wrapping: ".tmp" alone starts with a dot and
  // ends with the suffix, yet 4 - 1 - 4 is below zero.
  if (rest.size() < 1 + kTemporarySuffix.size() || !rest.starts_with('.') ||
      !rest.ends_with(kTemporarySuffix)) {
    return std::nullopt;
  }
  std::string_view middle = rest.substr(1, rest.size() - 1 - kTemporarySuffix.size());
  std::size_t dot = middle.find('.');
  if (dot == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view pid = middle.substr(0, dot);
  std::string_view unique = middle.substr(dot + 1);
  // std::to_string never writes a leading zero, so "042" is not a name of ours. A further dot ends
  // up in `unique` and fails the hex test.
  if (pid.empty() || pid.size() > kMaxPidDigits || (pid.size() > 1 && pid.front() == '0') ||
      !all_of(pid, is_decimal_digit) || unique.empty() || unique.size() > kMaxUniqueDigits ||
      !all_of(unique, is_lower_hex_digit)) {
    return std::nullopt;
  }
  return parse_u64(pid);
}

void remove_stale_temporaries(const fs::path& target) {
  const std::string target_name = path_to_utf8(target.filename());
  fs::path dir = target.parent_path();
  std::error_code ec;
  // A directory that cannot be opened sets `ec`, and the loop ends before it starts.
  fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& candidate = it->path();
    std::optional<std::uint64_t> writer =
        temporary_file_writer(target_name, path_to_utf8(candidate.filename()));
    // The name is tested first, so files with other names are never examined further. This
    // process's own id is skipped because the writer is plainly alive.
    if (!writer || *writer == platform::current_process_id() ||
        !platform::is_own_regular_file(candidate) || !platform::process_is_gone(*writer)) {
      continue;
    }
    remove_quietly(candidate);
  }
}

// The lock lives in a file of its own because the target is replaced by rename: a lock on the
// target would stay with the old file.
fs::path lock_file_path(const fs::path& target) {
  fs::path name = target.filename();
  name += ".lock";
  return target.parent_path() / name;
}

Result<PrivateFileLock, LockError> lock_private_file(const fs::path& target,
                                                     std::chrono::milliseconds wait) {
  return take_file_lock(lock_file_path(target), wait);
}

Result<PrivateFileLock, LockError> take_file_lock(const fs::path& lock,
                                                  std::chrono::milliseconds wait) {
  std::string error;
  const std::intptr_t handle = platform::open_lock_file(lock, error);
  if (handle == -1) {
    return LockError{std::move(error)};
  }
  Pauses pauses(wait);
  for (;;) {
    switch (platform::try_lock(handle, lock, error)) {
      case platform::LockTry::Taken:
        return PrivateFileLock(handle);
      case platform::LockTry::Failed:
        platform::close_lock_file(handle);
        return LockError{std::move(error)};
      case platform::LockTry::Busy:
        break;
    }
    if (interrupt_requested()) {
      // The command is to end: waiting on would only delay it.
      platform::close_lock_file(handle);
      return LockError{std::string(kInterruptedWaitText)};
    }
    if (!pauses.next()) {
      platform::close_lock_file(handle);
      return LockError{"等待 " + seconds_text(wait) + "后锁文件 " + path_to_utf8(lock) +
                           " 仍被另一个进程占用，请稍后重试",
                       true};
    }
  }
}

PrivateFileLock::~PrivateFileLock() {
  release();
}

// The source is left with kNoHandle, so its destructor releases nothing.
PrivateFileLock::PrivateFileLock(PrivateFileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)) {}

PrivateFileLock& PrivateFileLock::operator=(PrivateFileLock&& other) noexcept {
  // Without this test a self-move would release the lock and then keep no handle.
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

Result<std::optional<std::string>, PrivateReadError> read_private_file(
    const std::filesystem::path& path) {
  MIBU_TRY(std::optional<FileText> text, read_private_file_text(path));
  if (!text) {
    return std::optional<std::string>();
  }
  return std::optional<std::string>(std::string(text->view()));
}

}  // namespace mibu
