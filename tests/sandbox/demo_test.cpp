// mibu-partner-sandbox --demo: the base address first, then shell lines with which the client
// works against it at once; the password only in a private file; everything removed at the end.

// The sandbox's tests are built on POSIX systems only.
#ifdef MIBU_SANDBOX_BINARY_PATH

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <regex>

#include "support/sandbox_test_support.hpp"

namespace mibu::sandbox::testing {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

// Runs a shell script, returning what it printed (both streams) and its exit status.
std::pair<int, std::string> run_script(const fs::path& script) {
  std::string command = "sh '" + script.string() + "' 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  std::size_t n = 0;
  while (pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    output.append(buffer, n);
  }
  int status = pipe == nullptr ? -1 : ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(SandboxDemo, PrintsTheShellLinesTheClientNeedsAndRemovesItsFilesAtTheEnd) {
  mibu::testing::TempDir tmp;
  // The demo directory goes under $TMPDIR, which the child inherits from this process.
  ::setenv("TMPDIR", tmp.path().c_str(), 1);
  SandboxProcess process = start_process({"--demo"}, 6);
  ::unsetenv("TMPDIR");
  ASSERT_EQ(process.lines.size(), 6u) << process.first_line;
  const std::string& base_url = process.lines[0];
  EXPECT_EQ(base_url.rfind("http://127.0.0.1:", 0), 0u) << base_url;

  const std::regex exported(R"(export ([A-Z_]+)='([^']*)')");
  const char* const names[] = {"MIBU_PARTNER_BASE_URL", "MIBU_PARTNER_PUBLIC_KEY_FILE",
                               "MIBU_PARTNER_SESSION_FILE", "MIBU_PARTNER_ACCOUNT"};
  std::map<std::string, std::string> values;
  for (std::size_t i = 0; i < 4; ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(process.lines[i + 1], match, exported)) << process.lines[i + 1];
    EXPECT_EQ(match[1], names[i]);
    values[match[1]] = match[2];
  }
  EXPECT_EQ(values["MIBU_PARTNER_BASE_URL"], base_url);
  EXPECT_EQ(values["MIBU_PARTNER_ACCOUNT"], kDemoAccount);
  std::smatch password_line;
  ASSERT_TRUE(
      std::regex_match(process.lines[5], password_line,
                       std::regex(R"re(export MIBU_PARTNER_PASSWORD="\$\(cat '([^']*)'\)")re")))
      << process.lines[5];

  // The password is only in its file, which only its owner may read, in a private directory.
  const fs::path password_file = password_line[1].str();
  const fs::path demo_dir = password_file.parent_path();
  EXPECT_EQ(demo_dir.parent_path(), tmp.path());
  EXPECT_EQ(mode_of(demo_dir), 0700u);
  EXPECT_EQ(mode_of(password_file), 0600u);
  std::string password = mibu::testing::read_file(password_file);
  ASSERT_FALSE(password.empty());
  password.pop_back();  // the line end
  for (const std::string& line : process.lines) {
    EXPECT_EQ(line.find(password), std::string::npos) << line;
  }
  EXPECT_EQ(fs::path(values["MIBU_PARTNER_PUBLIC_KEY_FILE"]).parent_path(), demo_dir);

  // What a newcomer does next: paste the lines, run the client.
  std::string script;
  for (std::size_t i = 1; i < process.lines.size(); ++i) {
    script += process.lines[i] + "\n";
  }
  script += std::string("exec '") + MIBU_BINARY_PATH + "' order create --item 200201:2\n";
  auto [status, output] = run_script(tmp.write("try.sh", script));
  EXPECT_EQ(status, 0) << output;
  EXPECT_NE(output.find("下单成功！"), std::string::npos) << output;

  kill(process.pid, SIGTERM);
  Finished finished = finish(process);
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
  EXPECT_FALSE(fs::exists(demo_dir));
}

}  // namespace
}  // namespace mibu::sandbox::testing

#endif  // MIBU_SANDBOX_BINARY_PATH
