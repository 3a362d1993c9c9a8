/*
 * Creates the demo directory on POSIX, reporting failure as sandbox_file_error with the errno
 * text.
 */
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "sandbox/demo_directory.hpp"

namespace mibu::sandbox {

namespace fs = std::filesystem;

namespace {

fs::path temporary_root(const EnvLookup& env) {
  std::optional<std::string> tmpdir = env("TMPDIR");
  // A relative TMPDIR is passed over, since its meaning would change with the working directory.
  if (tmpdir && !tmpdir->empty() && path_from_utf8(*tmpdir).is_absolute()) {
    return path_from_utf8(*tmpdir);
  }
  return "/tmp";
}

}  // namespace

Result<fs::path> create_demo_directory(const EnvLookup& env) {
  // mkdtemp picks an unused name and creates the directory with mode 0700.
  std::string pattern = (temporary_root(env) / "mibu-sandbox-demo.XXXXXX").string();
  // mkdtemp overwrites the X's in place, so it gets a writable, terminated copy and pattern stays
  // intact for the error message.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    return CliError::invalid("sandbox_file_error",
                             "创建演示目录 " + pattern + " 失败：" + std::strerror(errno));
  }
  return fs::path(name.data());
}

}  // namespace mibu::sandbox
