#pragma once

// Looking up sessions in a store held in memory, written plainly as the reference against which
// tests check what the program reads straight from a session file (auth/session_store.hpp).

#include <optional>
#include <string>
#include <string_view>

#include "auth/session_store.hpp"

namespace mibu::testing {

// The session stored under exactly `key`.
inline std::optional<PartnerSession> find_session(const SessionStoreFile& store,
                                                  std::string_view key) {
  auto it = store.sessions.find(std::string(key));
  if (it == store.sessions.end()) {
    return std::nullopt;
  }
  return it->second;
}

// The most recently obtained session of any account on this gateway address ("{base}::" exactly
// as the key's start); on equal times the one whose key sorts first by bytes.
inline std::optional<PartnerSession> newest_session_for(const SessionStoreFile& store,
                                                        std::string_view base_url) {
  const std::string prefix = session_key(base_url, "");
  std::optional<PartnerSession> newest;
  for (const auto& [key, session] : store.sessions) {
    if (key.starts_with(prefix) && (!newest || session.updated_at_unix > newest->updated_at_unix)) {
      newest = session;
    }
  }
  return newest;
}

}  // namespace mibu::testing
