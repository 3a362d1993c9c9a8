#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace mibu::cli {

// The global options, after command line, environment and defaults were merged.
struct GlobalOptions {
  std::string base_url;
  std::optional<std::string> account;
  std::optional<std::string> password;
  std::optional<std::string> token;
  std::optional<std::filesystem::path> public_key_file;
  std::optional<std::filesystem::path> session_file;
  bool no_persist = false;
  std::uint64_t timeout = 45;
  bool json = false;
  bool verbose = false;  // --verbose or MIBU_PARTNER_VERBOSE=1: what went over the wire, on stderr
  // Extra CA certificates trusted besides the system's store: --ca-file, else
  // MIBU_PARTNER_CA_FILE, else SSL_CERT_FILE; the first one set decides, and empty means none.
  std::optional<std::filesystem::path> ca_file;
  std::string ca_file_source;  // which of the three named it
};

}  // namespace mibu::cli
