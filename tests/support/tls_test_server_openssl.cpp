/*
 * Runs an HTTPS server on a background thread that gives GET, POST, PUT and DELETE requests one
 * fixed JSON body and counts them. The constructor returns once the server is running, so its URL
 * can be used at once. TlsTestServer builds on this with a certificate and key from the test data
 * directory.
 */
#include <stdexcept>

#include "support/tls_server_openssl.hpp"
#include "support/tls_test_server.hpp"

namespace mibu::testing {

RunningTlsServer::RunningTlsServer(std::unique_ptr<httplib::SSLServer> server, std::string body,
                                   const std::string& what)
    : server_(std::move(server)) {
  // SSLServer does not throw on a certificate or key it cannot load; it only turns invalid.
  if (!server_->is_valid()) {
    throw std::runtime_error("cannot set up the TLS test server " + what);
  }
  // A route per method rather than one handler before routing: a route has the request body
  // read first, so that a second request on a kept-alive TLS connection starts where it should.
  auto answer = [this, body = std::move(body)](const httplib::Request&,
                                               httplib::Response& response) {
    // Runs on the server's worker threads, hence the atomic. A client that rejects the certificate
    // breaks off in the handshake and is not counted.
    ++count_;
    response.set_content(body, "application/json");
  };
  server_->Get(".*", answer);
  server_->Post(".*", answer);
  server_->Put(".*", answer);
  server_->Delete(".*", answer);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() does nothing on a server not yet running, so a destructor coming too early would join a
  // thread that never ends.
  while (!server_->is_running()) {
    std::this_thread::yield();
  }
}

RunningTlsServer::~RunningTlsServer() {
  server_->stop();
  thread_.join();
}

std::string RunningTlsServer::base_url() const {
  return "https://127.0.0.1:" + std::to_string(port_);
}

std::filesystem::path tls_test_file(const std::string& name) {
  return std::filesystem::path(MIBU_SOURCE_DIR) / "tests" / "data" / "tls" / name;
}

struct TlsTestServer::State : RunningTlsServer {
  using RunningTlsServer::RunningTlsServer;
};

TlsTestServer::TlsTestServer(const std::string& certificate, const std::string& key)
    : state_(std::make_unique<State>(
          std::make_unique<httplib::SSLServer>(tls_test_file(certificate).c_str(),
                                               tls_test_file(key).c_str()),
          R"({"success":true,"data":[]})", "with " + certificate)) {}

TlsTestServer::~TlsTestServer() = default;

std::string TlsTestServer::base_url() const {
  return state_->base_url();
}

std::size_t TlsTestServer::count() const {
  return state_->count();
}

}  // namespace mibu::testing
