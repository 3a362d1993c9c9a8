#ifndef NOMINMAX
#define NOMINMAX
#endif
// windows.h first: the other headers rely on its types.
#include <windows.h>

#include <system_error>

#include "core/append_file.hpp"
#include "core/system_error.hpp"

namespace mibu {

namespace {

std::string last_error_text() {
  return system_error_text(
      std::error_code(static_cast<int>(GetLastError()), std::system_category()));
}

// The locked byte: offset 0x7FFFFFFF00000000, which no log file reaches.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

HANDLE as_handle(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

Result<AppendFile, std::string> AppendFile::open(const std::filesystem::path& path) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every WriteFile goes to the end of the file as it
  // is at that moment. FILE_READ_DATA only so that the handle may take the lock of append().
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_DATA | FILE_APPEND_DATA | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return last_error_text();
  }
  return AppendFile(reinterpret_cast<std::intptr_t>(file));
}

void AppendFile::close() {
  if (handle_ != kNoHandle) {
    CloseHandle(as_handle(handle_));
    handle_ = kNoHandle;
  }
}

std::optional<std::string> AppendFile::append(std::string_view bytes) const {
  if (bytes.size() > MAXDWORD) {
    return std::string("一次写入超过 4 GiB");
  }
  // An append-only handle alone does not keep two writers apart everywhere the program runs
  // (wine, and files on a network share, find the end and write in two steps), so every writer
  // also holds an exclusive lock on one byte far beyond any end of file for its one WriteFile.
  // Writers wait for each other only that long; a writer that dies releases the lock.
  OVERLAPPED lock_at{};
  lock_at.OffsetHigh = kLockOffsetHigh;
  if (!LockFileEx(as_handle(handle_), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock_at)) {
    return last_error_text();
  }
  DWORD written = 0;
  BOOL wrote = WriteFile(as_handle(handle_), bytes.data(), static_cast<DWORD>(bytes.size()),
                         &written, nullptr);
  std::optional<std::string> fault;
  if (!wrote) {
    fault = last_error_text();
  } else if (written != bytes.size()) {
    fault = short_write_reason(written, bytes.size());
  }
  UnlockFileEx(as_handle(handle_), 0, 1, 0, &lock_at);
  return fault;
}

}  // namespace mibu
