#include <httplib.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "support/tls_test_server.hpp"

namespace mibu::testing {

std::filesystem::path tls_test_file(const std::string& name) {
  return std::filesystem::path(MIBU_SOURCE_DIR) / "tests" / "data" / "tls" / name;
}

struct TlsTestServer::State {
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
  std::atomic<std::size_t> count{0};
};

TlsTestServer::TlsTestServer(const std::string& certificate, const std::string& key)
    : state_(std::make_unique<State>()) {
  state_->server = std::make_unique<httplib::SSLServer>(tls_test_file(certificate).c_str(),
                                                        tls_test_file(key).c_str());
  if (!state_->server->is_valid()) {
    throw std::runtime_error("cannot set up the TLS test server with " + certificate);
  }
  state_->server->set_pre_routing_handler(
      [state = state_.get()](const httplib::Request&, httplib::Response& response) {
        ++state->count;
        response.set_content(R"({"success":true,"data":[]})", "application/json");
        return httplib::Server::HandlerResponse::Handled;
      });
  state_->port = state_->server->bind_to_any_port("127.0.0.1");
  if (state_->port <= 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  state_->thread = std::thread([state = state_.get()] { state->server->listen_after_bind(); });
  while (!state_->server->is_running()) {
    std::this_thread::yield();
  }
}

TlsTestServer::~TlsTestServer() {
  state_->server->stop();
  state_->thread.join();
}

std::string TlsTestServer::base_url() const {
  return "https://127.0.0.1:" + std::to_string(state_->port);
}

std::size_t TlsTestServer::count() const {
  return state_->count;
}

}  // namespace mibu::testing
