#pragma once

// Answers of the login service for the loopback test gateway, and sessions to seed files with.

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "gateway/partner_session.hpp"

namespace mibu::testing {

// {"code":0,"data":...}
inline std::string mall_ok(const Json& data) {
  return dump_json(Json{{"code", 0}, {"data", data}}, JsonLayout::Compact).value();
}

// {"code":...,"errMsg":...}, without errMsg when none is given.
inline std::string mall_fail(std::int64_t code, std::optional<std::string> err_msg = {}) {
  Json body{{"code", code}};
  if (err_msg) {
    body["errMsg"] = *err_msg;
  }
  return dump_json(body, JsonLayout::Compact).value();
}

// A successful login answer carrying just a token.
inline std::string login_ok(const std::string& token) {
  return mall_ok(Json{{"token", token}});
}

inline PartnerSession cached_session(std::string base_url, std::string account, std::string token,
                                     std::int64_t updated_at_unix,
                                     std::optional<std::int64_t> expires_at_ms = {}) {
  PartnerSession s;
  s.base_url = std::move(base_url);
  s.account = std::move(account);
  s.token = std::move(token);
  s.absolute_expires_at_ms = expires_at_ms;
  s.updated_at_unix = updated_at_unix;
  return s;
}

}  // namespace mibu::testing
