#pragma once

// The whole program run in-process against a loopback gateway, for the address, goods and cart
// commands: the session file lives in a temporary directory, sessions can be cached as an
// earlier login would have left them, and /login can be scripted with a key the test owns.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "auth/session_store.hpp"
#include "core/text.hpp"
#include "support/cli_harness.hpp"
#include "support/rsa_test_keys.hpp"
#include "support/test_gateway.hpp"

namespace mibu::testing {

using HeaderSet = std::vector<std::pair<std::string, std::string>>;

inline HeaderSet sorted_headers(HeaderSet headers) {
  std::sort(headers.begin(), headers.end());
  return headers;
}

// The JSON text of a string, quotes and escapes included.
inline std::string json_string(const std::string& text) {
  return dump_json(Json(text), JsonLayout::Compact).value();
}

class CatalogBench {
 public:
  TestGateway gw;
  TempDir dir;
  TestHost host;

  std::filesystem::path session_file() const { return dir / "sessions.json"; }

  // Runs `globals` then `command` with the gateway's address and the bench's session file.
  CliRun run(const std::vector<std::string>& command,
             const std::vector<std::string>& globals = {}) {
    std::vector<std::string> args = {"--base-url", gw.base_url(), "--session-file",
                                     path_to_utf8(session_file())};
    args.insert(args.end(), globals.begin(), globals.end());
    args.insert(args.end(), command.begin(), command.end());
    return host.run(args);
  }

  // A session for `account` on this gateway, as a login at the bench clock's time leaves it.
  void cache_session(const std::string& account, const std::string& token,
                     std::optional<std::int64_t> absolute_expires_at_ms = std::nullopt) {
    PartnerSession session;
    session.base_url = gw.base_url();
    session.account = account;
    session.token = token;
    session.absolute_expires_at_ms = absolute_expires_at_ms;
    session.updated_at_unix = host.clock.now_unix_seconds();
    Status stored = store_session(session_file(), session, 0);
    ASSERT_TRUE(stored.ok()) << stored.error();
  }

  // Global options that make a login possible, with a public key whose private half the test
  // holds (so a scripted /login can be answered without the production key).
  std::vector<std::string> login_options(const std::string& account = "13800000000",
                                         const std::string& password = "secret") {
    std::filesystem::path key = dir.write("login.pem", public_key_pem(rsa_test_key(2048)));
    return {"--account", account, "--password", password, "--public-key-file", path_to_utf8(key)};
  }

  // The login service accepts the password and issues `token`.
  void script_login(const std::string& token) {
    gw.on("POST", "/login").reply(200, R"({"code":0,"data":{"token":")" + token + R"("}})");
  }

  // The paths of the requests received so far, in order.
  std::vector<std::string> targets() const {
    std::vector<std::string> seen;
    for (const RecordedRequest& request : gw.requests()) {
      seen.push_back(request.method + " " + request.target);
    }
    return seen;
  }

  // The header set of a gateway call as this program sends it.
  HeaderSet call_headers(const std::optional<std::string>& token,
                         const std::optional<std::string>& body) const {
    HeaderSet headers = {{"Host", "127.0.0.1:" + std::to_string(gw.port())},
                         {"User-Agent", "mibu-partner/" MIBU_VERSION},
                         {"Accept", "*/*"}};
    if (token) {
      headers.emplace_back("Authorization", *token);
    }
    if (body) {
      headers.emplace_back("Content-Type", "application/json");
      headers.emplace_back("Content-Length", std::to_string(body->size()));
    }
    return sorted_headers(std::move(headers));
  }

  // Checks one recorded call byte for byte: request line, header set and body.
  void expect_call(const RecordedRequest& seen, const std::string& method,
                   const std::string& target, const std::optional<std::string>& token,
                   const std::optional<std::string>& body) const {
    EXPECT_EQ(seen.request_line(), method + " " + target + " HTTP/1.1");
    EXPECT_EQ(sorted_headers(seen.headers), call_headers(token, body));
    EXPECT_EQ(seen.body, body.value_or(""));
  }
};

// A gateway answer whose data has members out of order at two levels, and the pretty output
// every catalogue command makes of it: keys sorted at every level, Chinese kept as it is.
inline constexpr std::string_view kUnsortedAnswer =
    R"({"success":true,"data":{"name":"区域","b":[],"a":{"d":2.50,"c":"x"}}})";
inline constexpr std::string_view kSortedOutput =
    "{\n"
    "  \"a\": {\n"
    "    \"c\": \"x\",\n"
    "    \"d\": 2.5\n"
    "  },\n"
    "  \"b\": [],\n"
    "  \"name\": \"区域\"\n"
    "}\n";

}  // namespace mibu::testing
