#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/host.hpp"

namespace mibu::testing {

// A clock that shows whatever time the test sets.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(std::int64_t now_ms = 1'700'000'000'000) : now_ms_(now_ms) {}
  std::int64_t now_unix_ms() const override { return now_ms_; }
  void set_ms(std::int64_t now_ms) { now_ms_ = now_ms; }

 private:
  std::int64_t now_ms_;
};

// Records every wait instead of sleeping, and moves the clock on by it (when given one), so that
// a test sees the waits of a retried request without its taking that long.
class RecordingSleeper final : public Sleeper {
 public:
  explicit RecordingSleeper(FixedClock* clock = nullptr) : clock_(clock) {}
  bool sleep_ms(std::int64_t ms) override {
    waits.push_back(ms);
    if (clock_ != nullptr) {
      clock_->set_ms(clock_->now_unix_ms() + ms);
    }
    if (on_wait) {
      on_wait(ms);
    }
    return true;
  }
  std::vector<std::int64_t> waits;
  std::function<void(std::int64_t ms)> on_wait;  // another clock to move on, for instance

 private:
  FixedClock* clock_;
};

// Random bytes from the operating system, or a failure when the test says so.
class TestRandom final : public RandomSource {
 public:
  bool fill(std::span<std::uint8_t> bytes) override {
    if (fail) {
      return false;
    }
    return os_.fill(bytes);
  }
  bool fail = false;

 private:
  OsRandom os_;
};

struct CliRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs the whole program in-process with an environment, standard input, clock and random
// source chosen by the test. The process environment is never consulted.
class TestHost {
 public:
  std::map<std::string, std::string> env;
  std::string stdin_text;
  FixedClock clock;
  TestRandom random;
  RecordingSleeper sleeper{&clock};  // no test sleeps for a wait between attempts
  bool stderr_is_terminal = false;   // as if a person watched standard error
  bool stdout_is_terminal = false;   // as if standard output were a terminal

  CliRun run(const std::vector<std::string>& args);
};

// A fresh directory under the system temporary directory, removed with its contents at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Writes a file (creating parent directories) and returns its path.
  std::filesystem::path write(const std::string& name, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
// The text's lines without their ends (`end`: "\n", or "\r\n" for CSV); a last line without an
// end counts, an empty text has none.
std::vector<std::string> lines_of(const std::string& text, const std::string& end = "\n");

// Called by everything that starts a built program (the client or the sandbox) as a process.
// CTest runs the entries of the tests that start none with MIBU_TEST_NO_PROCESSES set
// (tests/discover_suites.cmake), so that `ctest -LE process` leaves out every test that does: a
// test that starts a program there fails, as it belongs in MIBU_PROCESS_TESTS
// (tests/CMakeLists.txt).
void starting_a_program();

// Runs the built binary as a real process; the environment holds exactly `env` (plus PATH).
// POSIX only (fork and exec); the Windows program is run by scripts/test-windows.sh.
CliRun run_binary(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env,
                  const std::string& stdin_text = "");

// Reads a descriptor to its end and closes it (POSIX only).
std::string drain_and_close(int fd);

// Any program (an absolute path) run the same way, for the shells that check the completions.
CliRun run_executable(const std::string& binary, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env,
                      const std::string& stdin_text = "");

}  // namespace mibu::testing
