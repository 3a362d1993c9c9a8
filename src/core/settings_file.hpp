#pragma once

// The settings file (config.toml): named profiles of settings, one TOML table each. This module
// is the only one that knows TOML; it reads and writes texts and whole numbers by key and leaves
// what the keys mean to its callers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cli_error.hpp"
#include "core/host.hpp"
#include "core/result.hpp"

namespace mibu {

// One setting of a profile: a text, or a whole number written in decimal.
struct SettingsValue {
  std::string key;
  std::string text;
  bool number = false;
  std::int64_t line = 0;
};

struct SettingsProfile {
  std::string name;
  std::int64_t line = 0;
  std::vector<SettingsValue> values;  // in file order

  const SettingsValue* find(std::string_view key) const;
};

struct SettingsFile {
  std::filesystem::path path;
  std::vector<SettingsProfile> profiles;  // in file order

  const SettingsProfile* find(std::string_view name) const;
};

// Where the file is: MIBU_PARTNER_CONFIG_FILE when set and not empty, else the per-user place,
// "mibu-partner/config.toml" in the configuration directory (user_config_directory), beside the
// default session file. Nothing when that is unknown.
std::optional<std::filesystem::path> settings_file_path(const EnvLookup& env);

inline constexpr char kSettingsFileEnv[] = "MIBU_PARTNER_CONFIG_FILE";

// The file's profiles; nothing when it does not exist. It is trusted as the session file is
// (read_private_file: owner, not writable by others, a regular file), and refused with an
// Invalid error naming the file, and the line and key where there is one:
// settings_file_untrusted, settings_file_unreadable, settings_file_invalid (not TOML, a value at
// the top that is not a profile table, a value that is neither a text nor a whole number), and
// settings_secret_refused for a key anywhere whose name says it holds a password, a token or
// another secret.
Result<std::optional<SettingsFile>> read_settings_file(const std::filesystem::path& path);

// The same checks on a text already read (`path` names it in the errors).
Result<SettingsFile> parse_settings_text(const std::filesystem::path& path,
                                         const std::string& text);

// Sets (or with no value removes) `key` of `profile`, creating the file and the profile as
// needed, and writes the file atomically through the private-file code; a profile left empty
// is removed. The file is rewritten from its values: comments and layout are not kept. Whether
// anything changed.
Result<bool> write_setting(const std::filesystem::path& path, std::string_view profile,
                           std::string_view key, const std::optional<SettingsValue>& value);

}  // namespace mibu
