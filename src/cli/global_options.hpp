#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "build_config.hpp"
#include "core/cli_error.hpp"
#include "core/host.hpp"
#include "core/settings_file.hpp"

namespace mibu::cli {

// A visitor of the table's fields made of one lambda per type.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Where the value of one global option came from.
struct SettingOrigin {
  enum class Kind { Default, Option, Environment, Profile };
  Kind kind = Kind::Default;
  std::string name;       // the option, the variable or the profile
  std::int64_t line = 0;  // a profile's value: its line in the settings file
};

// The settings file as this invocation reads it (read_profile_settings).
struct ProfileSettings {
  std::optional<std::filesystem::path> path;  // none when the configuration directory is unknown
  std::optional<SettingsFile> file;           // none when there is no file (or it was refused)
  // The profile in use: --profile / MIBU_PARTNER_PROFILE, else "default" when the file has it.
  std::optional<std::string> profile;
  // Why the file or the profile cannot be used: the error of every command that uses settings.
  std::optional<CliError> fault;
  // The name given with --profile / MIBU_PARTNER_PROFILE, found in the file or not.
  std::optional<std::string> named;

  const SettingsProfile* in_use() const;
};

// The global options, after command line, environment, profile and defaults were merged.
struct GlobalOptions {
  std::string base_url = build_config::kDefaultBaseUrl;
  std::optional<std::string> account;
  std::optional<std::string> password;
  std::optional<std::string> token;
  std::optional<std::filesystem::path> public_key_file;
  std::optional<std::filesystem::path> session_file;
  bool no_persist = false;
  std::uint64_t timeout = 45;
  // --retry: how many times a transient failure is tried again (0: never); --retry-max-time: the
  // seconds after which no wait starts (absent: no cap beyond the count).
  std::uint64_t retry = 0;
  std::optional<std::uint64_t> retry_max_time;
  bool json = false;
  bool verbose = false;  // --verbose or MIBU_PARTNER_VERBOSE=1: what went over the wire, on stderr
  // Extra CA certificates trusted besides the system's store: --ca-file, else
  // MIBU_PARTNER_CA_FILE, else SSL_CERT_FILE; the first one set decides, and empty means none.
  std::optional<std::filesystem::path> ca_file;
  std::string ca_file_source;  // which of the three named it
  // --log-file or MIBU_PARTNER_LOG_FILE: the audit log every request is appended to; empty
  // means none.
  std::optional<std::filesystem::path> log_file;
  // How the result is printed: --output (or MIBU_PARTNER_OUTPUT) json|ndjson|tsv|csv|table,
  // --columns, --raw, --ascii, --bom, --header; checked together after the merge.
  std::optional<std::string> output;
  std::optional<std::string> columns;
  bool raw = false;
  bool ascii = false;
  bool bom = false;
  bool header = false;
  // --profile or MIBU_PARTNER_PROFILE: the profile of the settings file to use.
  std::optional<std::string> profile;

  // Where each option's value came from, by its index in the table.
  std::vector<SettingOrigin> origins;
  std::shared_ptr<const ProfileSettings> settings = std::make_shared<const ProfileSettings>();
};

// One global option: accepted by every command, before or after its name. The field's type is
// the option's type: a text, a path, a flag (bool) or a decimal number (optional when it has no
// default).
struct GlobalOption {
  using Field =
      std::variant<std::string GlobalOptions::*, std::optional<std::string> GlobalOptions::*,
                   std::optional<std::filesystem::path> GlobalOptions::*, bool GlobalOptions::*,
                   std::uint64_t GlobalOptions::*, std::optional<std::uint64_t> GlobalOptions::*>;

  const char* name;        // "--base-url"
  const char* value_name;  // "BASE_URL"; null for a flag
  std::string help;
  // Read in this order when the option is not given; the help names the first.
  std::vector<const char*> env;
  // Its key in a profile of the settings file, read when neither the option nor a variable
  // gives a value; null for what a profile may not hold.
  const char* profile_key;
  Field field;
  const char* shown_default = nullptr;  // the default the help shows
  // Set to the option's or the variable's name that supplied the value; an empty value then
  // means none.
  std::string GlobalOptions::*source = nullptr;
  const char* short_name = nullptr;    // "-r"
  std::vector<std::string> choices{};  // the accepted values, for completion
};

// Every global option, in help order.
const std::vector<GlobalOption>& global_option_table();

// What the command line gave for one global option, over the levels from the program to the
// chosen command.
struct GivenOption {
  bool given = false;
  std::optional<std::string> value;  // the deepest level's, for an option with a value
  std::optional<std::string> fault;  // a flag given twice at one level, or given a value
};

// Reads the settings file of `env` (settings_file_path) and chooses the profile `name`, else
// "default" when there is one; every key of every profile must be the profile_key of an option
// and hold a value of its type. A fault is kept in the result, not returned.
ProfileSettings read_profile_settings(const EnvLookup& env, const std::optional<std::string>& name);

// The settings fault, as the error of a command that uses the settings.
Status settings_status(const GlobalOptions& g);

// Whether `base_url` is the built-in address of a build made without a deployment address (a
// host under the reserved .example domain), which nothing answers.
bool is_builtin_placeholder(std::string_view base_url);
inline constexpr char kPlaceholderNote[] = "（内置占位地址：此构建未配置部署地址，不会有应答）";

// The keys a profile may hold, in table order.
std::vector<std::string> profile_keys();

// The option of the table whose profile key is `key`; null for none.
const GlobalOption* option_of_profile_key(std::string_view key);

// Fills `g` from what was given (by the option's index in the table), else the environment,
// else the profile (--profile / MIBU_PARTNER_PROFILE chooses it, read_profile_settings reads
// it), else the defaults, and notes where each value came from. Returns the first usage error,
// if any.
std::optional<std::string> merge_global_options(
    const std::function<GivenOption(std::size_t index)>& given_at, const EnvLookup& env,
    GlobalOptions& g);

// A flag's environment variable (MIBU_PARTNER_VERBOSE) read as a boolean into `field`; the usage
// error text when the value is none of the accepted ones.
std::optional<std::string> read_env_flag(const char* name, const std::string& value, bool& field);

}  // namespace mibu::cli
