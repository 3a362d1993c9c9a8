#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/host.hpp"
#include "gateway/http_client.hpp"
#include "gateway/partner_session.hpp"

namespace mibu {

class AuditLog;
struct Output;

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
  // --log-file: where every request gets its line; shared by the contexts of one invocation,
  // thread-safe. Null when off.
  std::shared_ptr<AuditLog> audit_log;
  // --dry-run of a write command: the write road prints the request here instead of sending it
  // (write_authenticated). Null for a real run.
  Output* dry_run = nullptr;

  // The session in use (a copy).
  std::optional<PartnerSession> current_session() const { return current_session_; }
  void set_current_session(std::optional<PartnerSession> session) {
    current_session_ = std::move(session);
  }

 private:
  std::optional<PartnerSession> current_session_;
};

}  // namespace mibu
