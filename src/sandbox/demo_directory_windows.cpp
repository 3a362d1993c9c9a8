/*
 * Creates the demo directory on Windows by trying up to 100 consecutive numbered names until one
 * is unused.
 */
#include <windows.h>

#include <string>

#include "core/system_error.hpp"
#include "core/text.hpp"
#include "sandbox/demo_directory.hpp"

namespace mibu::sandbox {

namespace fs = std::filesystem;

Result<fs::path> create_demo_directory(const EnvLookup&) {
  // The user's temporary folder is the user's own; the name is tried until one is unused.
  std::error_code ec;
  fs::path root = fs::temp_directory_path(ec);
  if (ec) {
    return CliError::invalid("sandbox_file_error", "找不到临时目录：" + system_error_text(ec));
  }
  // The seed only makes a clash unlikely; that the directory is new follows from CreateDirectoryW,
  // which fails on an existing name.
  DWORD seed = GetCurrentProcessId() ^ GetTickCount();
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path dir = root / ("mibu-sandbox-demo." + std::to_string(seed + attempt));
    if (CreateDirectoryW(dir.c_str(), nullptr)) {
      return dir;
    }
    DWORD error = GetLastError();
    // Only a taken name is worth another try; other errors end the search at once, with the
    // system's reason in the message.
    if (error != ERROR_ALREADY_EXISTS) {
      return CliError::invalid(
          "sandbox_file_error",
          "创建演示目录 " + path_to_utf8(dir) + " 失败：" +
              system_error_text(std::error_code(static_cast<int>(error), std::system_category())));
    }
  }
  return CliError::invalid("sandbox_file_error",
                           "创建演示目录失败：" + path_to_utf8(root) + " 中没有可用的名字");
}

}  // namespace mibu::sandbox
