#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "build_config.hpp"
#include "core/host.hpp"

namespace mibu::cli {

// The global options, after command line, environment and defaults were merged.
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

// Fills `g` from what was given (by the option's index in the table), else the environment,
// else the defaults. Returns the first usage error, if any.
std::optional<std::string> merge_global_options(
    const std::function<GivenOption(std::size_t index)>& given_at, const EnvLookup& env,
    GlobalOptions& g);

// A flag's environment variable (MIBU_PARTNER_VERBOSE) read as a boolean into `field`; the usage
// error text when the value is none of the accepted ones.
std::optional<std::string> read_env_flag(const char* name, const std::string& value, bool& field);

}  // namespace mibu::cli
