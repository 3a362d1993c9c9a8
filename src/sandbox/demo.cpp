/*
 * Sets up throwaway credentials and files for one demo run and writes the shell lines that point a
 * client at them. The object returned by prepare owns the demo directory, and its destructor
 * removes it. The settings change only after the password file is written, so a failed setup
 * leaves them as they were.
 */
#include "sandbox/demo.hpp"

#include <system_error>

#include "core/text.hpp"
#include "sandbox/demo_directory.hpp"
#include "sandbox/files.hpp"

namespace mibu::sandbox {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPasswordBytes = 12;

// A word a POSIX shell reads back as exactly `text`.
std::string shell_quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so a quote ends the quoted part, adds an
    // escaped quote and starts a new part: a'b becomes 'a'\''b'.
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

}  // namespace

Result<DemoSetup> DemoSetup::prepare(SandboxSettings& settings, RandomSource& random,
                                     const EnvLookup& env) {
  MIBU_TRY(auto password, random_hex(random, kPasswordBytes));
  MIBU_TRY(fs::path dir, create_demo_directory(env));
  DemoSetup demo;
  // From here an early return also removes the directory, through the destructor.
  demo.dir_ = std::move(dir);
  demo.password_file_ = demo.dir_ / "password";
  demo.session_file_ = demo.dir_ / "sessions.json";
  MIBU_TRY_STATUS(replace_file(demo.password_file_, password + "\n", FileReaders::Owner));
  if (!settings.public_key_out) {
    settings.public_key_out = demo.dir_ / "login-public-key.pem";
  }
  demo.public_key_file_ = *settings.public_key_out;
  settings.accounts.push_back(PartnerAccount{kDemoAccount, password});
  return demo;
}

DemoSetup::DemoSetup(DemoSetup&& other) noexcept
    : dir_(std::move(other.dir_)),
      password_file_(std::move(other.password_file_)),
      public_key_file_(std::move(other.public_key_file_)),
      session_file_(std::move(other.session_file_)) {
  // A moved-from path has an unspecified value; without clearing it, the source's destructor could
  // delete the directory the new object now owns.
  other.dir_.clear();
}

DemoSetup::~DemoSetup() {
  if (!dir_.empty()) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
}

std::string DemoSetup::export_lines(const std::string& base_url) const {
  std::string lines;
  for (const auto& [name, value] :
       {std::pair<const char*, std::string>{"MIBU_PARTNER_BASE_URL", base_url},
        {"MIBU_PARTNER_PUBLIC_KEY_FILE", path_to_utf8(public_key_file_)},
        {"MIBU_PARTNER_SESSION_FILE", path_to_utf8(session_file_)},
        {"MIBU_PARTNER_ACCOUNT", kDemoAccount}}) {
    lines += std::string("export ") + name + "=" + shell_quoted(value) + "\n";
  }
  // The command substitution strips the newline that prepare wrote after the password.
  lines += "export MIBU_PARTNER_PASSWORD=\"$(cat " + shell_quoted(path_to_utf8(password_file_)) +
           ")\"\n";
  return lines;
}

}  // namespace mibu::sandbox
