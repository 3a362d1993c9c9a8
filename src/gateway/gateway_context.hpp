#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/host.hpp"
#include "gateway/http_client.hpp"
#include "gateway/partner_session.hpp"
#include "gateway/retry.hpp"

namespace mibu {

class AuditLog;
class LazyCaBundle;
struct Output;

// The session in use, shared by a context and the worker contexts made from it (the workers of a
// batch of orders), so that they log in once between them. Reading and replacing it is guarded;
// login_lock() is held by whoever decides whether to log in and does so, so that the others
// wait for that login instead of making their own.
class SessionShare {
 public:
  std::optional<PartnerSession> get() const {
    std::lock_guard lock(mutex_);
    return session_;
  }
  void set(std::optional<PartnerSession> session) {
    std::lock_guard lock(mutex_);
    session_ = std::move(session);
  }
  std::mutex& login_lock() { return login_; }

 private:
  mutable std::mutex mutex_;
  std::mutex login_;
  std::optional<PartnerSession> session_;
};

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
  // --ca-file (or its variables): the extra CA bundle, read by send_request before the first TLS
  // connection of the process and given to each client that makes one; shared by the contexts of
  // one invocation. Null when none is named.
  std::shared_ptr<LazyCaBundle> extra_ca;
  // Another HTTP client with this one's settings (the timeout): one per worker of a batch. Set by
  // the front end; a context made without it (in tests) gives its workers clients with the
  // shortest timeout.
  std::function<Result<HttpClient>()> new_http_client;
  // --retry, --retry-max-time: how call_gateway repeats a transient failure.
  RetryPolicy retry;

  // The session in use (a copy).
  std::optional<PartnerSession> current_session() const { return session_->get(); }
  void set_current_session(std::optional<PartnerSession> session) {
    session_->set(std::move(session));
  }
  // The holder of the session, to share it with a worker context.
  const std::shared_ptr<SessionShare>& session_share() const { return session_; }

  // A context with every setting of this one and its session shared, but an HTTP client (a
  // connection) of its own: a worker of a batch. A member added above is copied here.
  std::unique_ptr<GatewayContext> with_http_client(HttpClient other) const {
    auto ctx = std::make_unique<GatewayContext>(base_url, public_key_pem, credentials, session_path,
                                                std::move(other), host);
    ctx->c_id = c_id;
    ctx->verbose_log = verbose_log;
    ctx->audit_log = audit_log;
    ctx->extra_ca = extra_ca;
    ctx->dry_run = dry_run;
    ctx->new_http_client = new_http_client;
    ctx->retry = retry;  // the gate too: a 429 seen by one context holds them all
    ctx->session_ = session_;
    return ctx;
  }

 private:
  std::shared_ptr<SessionShare> session_ = std::make_shared<SessionShare>();
};

}  // namespace mibu
