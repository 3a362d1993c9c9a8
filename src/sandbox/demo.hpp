#pragma once

#include <filesystem>
#include <string>

#include "core/host.hpp"
#include "core/result.hpp"
#include "sandbox/settings.hpp"

namespace mibu::sandbox {

// What --demo prepares before the sandbox starts: the demo account with a fresh random
// password, and a private directory (0700, under $TMPDIR or /tmp) holding that password (a file
// only its owner may read), the login public key (unless --public-key-out names another place)
// and the session file the client is to use for the demo. The directory and everything in it
// are removed when the object goes, that is when the sandbox has stopped.
class DemoSetup {
 public:
  // Adds the account to the settings and points --public-key-out into the directory when it
  // was not given.
  static Result<DemoSetup> prepare(SandboxSettings& settings, RandomSource& random,
                                   const EnvLookup& env);

  DemoSetup(DemoSetup&& other) noexcept;
  DemoSetup& operator=(DemoSetup&&) = delete;
  DemoSetup(const DemoSetup&) = delete;
  DemoSetup& operator=(const DemoSetup&) = delete;
  ~DemoSetup();

  // The lines a POSIX shell runs to use the client against the sandbox at `base_url`. The
  // password itself is not among them, only the command that reads it from its file.
  std::string export_lines(const std::string& base_url) const;

  const std::filesystem::path& directory() const { return dir_; }
  const std::filesystem::path& password_file() const { return password_file_; }

 private:
  DemoSetup() = default;

  std::filesystem::path dir_;
  std::filesystem::path password_file_;
  std::filesystem::path public_key_file_;
  std::filesystem::path session_file_;
};

}  // namespace mibu::sandbox
