#pragma once

// The HTTPS servers of the tests (POSIX builds only: cpp-httplib over OpenSSL) share this.

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

namespace mibu::testing {

// `server` listening on 127.0.0.1 on a thread of its own, answering every request with `body`
// (JSON) and counting the requests that got through; stopped when destroyed. Throws, naming
// `what`, when the server cannot be set up or cannot listen.
class RunningTlsServer {
 public:
  RunningTlsServer(std::unique_ptr<httplib::SSLServer> server, std::string body,
                   const std::string& what);
  ~RunningTlsServer();
  RunningTlsServer(const RunningTlsServer&) = delete;
  RunningTlsServer& operator=(const RunningTlsServer&) = delete;

  std::string base_url() const;  // "https://127.0.0.1:PORT"
  std::size_t count() const { return count_; }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<std::size_t> count_{0};
};

}  // namespace mibu::testing
