#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/secret.hpp"

namespace mibu {

// The login identity assembled from the global options before any gateway work.
struct Credentials {
  std::string account;                   // empty when only a token was supplied
  std::optional<SecretString> password;  // wiped when the credentials go
  std::optional<std::string> token;

  bool operator==(const Credentials&) const = default;
};

// One cached login; members in the order they are written to the session file.
struct PartnerSession {
  std::string base_url;
  std::string account;
  std::string token;
  std::optional<std::int64_t> user_id;
  std::optional<std::string> channel;
  std::optional<std::int32_t> token_version;
  std::optional<std::int64_t> idle_timeout_seconds;
  std::optional<std::int64_t> absolute_expires_at_ms;
  std::int64_t updated_at_unix = 0;
  // The same moment in milliseconds, so that two logins within one second are told apart;
  // absent in sessions written before it was recorded.
  std::optional<std::int64_t> updated_at_ms;

  bool operator==(const PartnerSession&) const = default;
};

}  // namespace mibu
