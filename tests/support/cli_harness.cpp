/*
 * Runs the program under test inside the test process and supplies the throwaway files it works
 * on. A run feeds the command line and a prepared host to the program's entry point, then hands
 * back the exit code and both output streams as text. Temporary directories exist from
 * construction to destruction, and the text helpers read back what a run left in files or printed.
 */
#include "support/cli_harness.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "cli/run.hpp"

namespace mibu::testing {

void starting_a_program() {
  // Only the variable's presence counts, so even an empty value triggers the failure. ADD_FAILURE
  // is not fatal: the calling test goes on, but is reported as failed.
  if (std::getenv("MIBU_TEST_NO_PROCESSES") != nullptr) {
    ADD_FAILURE() << "this test starts a built program: name it in MIBU_PROCESS_TESTS "
                     "(tests/CMakeLists.txt), which labels its CTest entry 'process'";
  }
}

CliRun TestHost::run(const std::vector<std::string>& args) {
  // The streams are new for each run, while clock, random source and sleeper belong to the
  // TestHost, so time moved by one run's waits is still there for the next.
  std::istringstream in(stdin_text);
  std::ostringstream out;
  std::ostringstream err;
  Host host{in,
            [this](std::string_view name) -> std::optional<std::string> {
              auto it = env.find(std::string(name));
              if (it == env.end()) {
                return std::nullopt;
              }
              return it->second;
            },
            clock,
            random,
            false,
            stderr_is_terminal,
            sleeper,
            stdout_is_terminal};
  CliRun result;
  result.exit_code = cli::run_cli(args, host, out, err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("mibu-test-" + std::to_string(rd()) + std::to_string(rd()));
    // create_directory returns false when the directory already exists, so a name collision leads
    // to another attempt; other errors throw.
    if (std::filesystem::create_directory(candidate)) {
      // Private whatever the umask: session files are refused in directories others can write.
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all);
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only directories behind; make them writable before removing.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // The permissions are added before the iterator moves on, because that step is what opens this
    // directory.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& content) const {
  auto file = path_ / name;
  std::filesystem::create_directories(file.parent_path());
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // path is returned.
  std::ofstream(file, std::ios::binary) << content;
  return file;
}

std::vector<std::string> lines_of(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t next = text.find(end, at);
    // Without a further end, the count runs past the text and substr clips it: "a\nb" gives "a"
    // and "b", while "a\n" gives only "a".
    lines.push_back(text.substr(at, next - at));
    at = next == std::string::npos ? text.size() : next + end.size();
  }
  return lines;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace mibu::testing
