#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <utility>

#include "core/host.hpp"
#include "gateway/http_client.hpp"
#include "gateway/partner_session.hpp"
#include "gateway/retry.hpp"

namespace mibu {

// Everything a gateway command receives, prepared once per invocation by the set-up of run.
struct GatewayContext {
  GatewayContext(std::string base_url, std::string public_key_pem,
                 std::optional<Credentials> credentials,
                 std::optional<std::filesystem::path> session_path, HttpClient http, Host& host)
      : base_url(std::move(base_url)),
        public_key_pem(std::move(public_key_pem)),
        credentials(std::move(credentials)),
        session_path(std::move(session_path)),
        http(std::move(http)),
        host(host) {}

  std::string base_url;  // normalised; prefix of every request URL
  std::string public_key_pem;
  std::uint32_t c_id = 4;
  std::optional<Credentials> credentials;
  std::optional<std::filesystem::path> session_path;
  HttpClient http;
  Host& host;
  // --verbose: where the requests, answers and the session choice are described (standard
  // error); null when off.
  std::ostream* verbose_log = nullptr;
  // --retry, --retry-max-time: how call_gateway repeats a transient failure.
  RetryPolicy retry;

  // The session in use (a copy).
  std::optional<PartnerSession> current_session() const { return current_session_; }
  void set_current_session(std::optional<PartnerSession> session) {
    current_session_ = std::move(session);
  }

 private:
  std::optional<PartnerSession> current_session_;
};

}  // namespace mibu
