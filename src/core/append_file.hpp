#pragma once

// A file that several writers (processes, and threads of one process) extend at once: each
// append is one write at the end of the file (POSIX O_APPEND; Windows FILE_APPEND_DATA, under a
// byte-range lock held for that one write), so the pieces of two writers never mix within one
// append. append_file_posix.cpp and append_file_windows.cpp implement it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace mibu {

class AppendFile {
 public:
  // Opens `path` for appending, creating it readable and writable by its owner only when it is
  // missing (0600 on POSIX; on Windows it inherits its directory's permissions, as the session
  // file does). The operating system's reason when it cannot be opened.
  static Result<AppendFile, std::string> open(const std::filesystem::path& path);

  ~AppendFile();
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Adds `bytes` at the end of the file with one write; safe to call from several threads. The
  // reason when the write failed or was cut short (a full disk), else nothing.
  std::optional<std::string> append(std::string_view bytes) const;

 private:
  static constexpr std::intptr_t kNoHandle = -1;
  explicit AppendFile(std::intptr_t handle) : handle_(handle) {}
  void close();
  std::intptr_t handle_ = kNoHandle;  // a file descriptor, or a HANDLE on Windows
};

// "只写入了 N / M 字节": the reason of a write cut short, for both platforms.
std::string short_write_reason(std::size_t written, std::size_t size);

}  // namespace mibu
