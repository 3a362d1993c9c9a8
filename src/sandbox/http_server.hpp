#pragma once

#include <httplib.h>

#include <chrono>
#include <string>

namespace mibu::sandbox {

// cpp-httplib's server, serving each connection itself so that a handler can have the
// connection closed instead of answered (drop_current_connection), and so that a request has to
// arrive whole within a deadline. The rest (request parsing, keep-alive, response writing) is
// httplib's.
//
// Every connection gets a thread of its own (up to a few hundred at once, see
// connection_threads.hpp): a client that sends slowly, or an answer held back by an injected
// latency, occupies only its own connection and never the others'.
class SandboxHttpServer final : public httplib::Server {
 public:
  SandboxHttpServer();

  // Binds to host:port (0: any free port) as the only listener of that port, and listens with
  // a backlog that holds a few hundred waiting clients. Returns the port, or -1 with errno set.
  int bind_exclusive(const std::string& host, int port);

  // How long a client may take to send one whole request (request line, headers and body),
  // counted from its first byte. A request not complete by then is answered 408 (or the
  // connection closed when not even its request line came) and the connection ends.
  void set_request_deadline(std::chrono::milliseconds deadline) { request_deadline_ = deadline; }

 private:
  bool process_and_close_socket(socket_t sock) override;

  std::chrono::milliseconds request_deadline_{10'000};
};

// From inside a handler: close the current connection after the handler returns, without
// writing any part of the answer.
void drop_current_connection();

// From inside a handler or the error handler: whether the current request missed its deadline.
bool current_request_timed_out();

}  // namespace mibu::sandbox
