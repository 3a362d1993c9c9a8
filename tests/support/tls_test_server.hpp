#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace mibu::testing {

// The fixed test certificates of tests/data/tls (valid 2000-2100): test-ca.pem signs server.pem
// (for 127.0.0.1 and localhost) and wrong-host.pem (for gateway.invalid only); other-ca.pem is a
// CA that signed neither.
std::filesystem::path tls_test_file(const std::string& name);

// An HTTPS server on 127.0.0.1 with a certificate and key from tls_test_file(): it answers every
// request with {"success":true,"data":[]} and counts the requests that got through. POSIX
// builds only (OpenSSL); the Windows program meets the same kind of server in
// scripts/windows/https-check.sh.
class TlsTestServer {
 public:
  TlsTestServer(const std::string& certificate, const std::string& key);
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  std::string base_url() const;  // "https://127.0.0.1:PORT"
  std::size_t count() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace mibu::testing
