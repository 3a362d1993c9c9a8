#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <utility>

namespace mibu::sandbox {

// cpp-httplib's server, serving each connection itself so that a handler can have the
// connection closed instead of answered (drop_current_connection), so that a request has to
// arrive whole within a deadline, and so that no body is held beyond the payload limit however
// it is framed. The rest (request parsing, keep-alive, response writing) is httplib's.
//
// Every connection gets a thread of its own (up to a few hundred at once, see
// connection_threads.hpp): a client that sends slowly, or an answer held back by an injected
// latency, occupies only its own connection and never the others'.
//
// A request whose body length is ambiguous, a length beside chunks or two different lengths
// (a server in front could have read the body another way and taken part of it for a second
// request), is answered 400 before its body is read, and so is PRI (no route answers it, yet
// httplib would read its body whole first); their connections are closed after the answer.
class SandboxHttpServer final : public httplib::Server {
 public:
  SandboxHttpServer();

  // Binds to host:port (0: any free port) as the only listener of that port, and listens with
  // a backlog that holds a few hundred waiting clients. Returns the port, or -1
  // (last_socket_error() in socket_io.hpp says why).
  int bind_exclusive(const std::string& host, int port);

  // How long a client may take to send one whole request (request line, headers and body),
  // counted from its first byte. A request not complete by then is answered 408 (or the
  // connection closed when not even its request line came) and the connection ends. A client
  // that pauses is waited for until then: httplib's read timeout does not cut a request short.
  void set_request_deadline(std::chrono::milliseconds deadline) { request_deadline_ = deadline; }

  // Serves every request of every method with `handler`, which finds the whole body in req.body
  // (a multipart form's parts in req.files). The body is read only up to the payload limit
  // (set_payload_max_length), however it is framed: with a length, in chunks or until the
  // client closes. A body over the limit is answered 413; a body that cannot be read to its end
  // (cut short, malformed chunks) is answered 400, or 408 when the deadline passed. Either way
  // the connection is closed after the answer, as the rest of the body was never read.
  void serve(Handler handler);

  // Answers with a status from 400 on reach `handler` before they are written: the refusals of
  // the HTTP layer with an empty body (400 malformed or ambiguous, 408 too slow, 413 too large),
  // and the answers of serve's handler. It may replace the answer (Handled) or leave it as it is
  // (Unhandled).
  void set_refusal_handler(HandlerWithResponse handler) { refusal_handler_ = std::move(handler); }

  // The server's own handlers serve the rules above; set_refusal_handler takes the place of
  // httplib's error handler.
  template <typename Any>
  void set_error_handler(Any) = delete;
  template <typename Any>
  void set_pre_routing_handler(Any) = delete;
  template <typename Any>
  void set_post_routing_handler(Any) = delete;

 private:
  bool process_and_close_socket(socket_t sock) override;

  std::chrono::milliseconds request_deadline_{10'000};
  HandlerWithResponse refusal_handler_;
};

// From inside a handler: close the current connection after the handler returns, without
// writing any part of the answer.
void drop_current_connection();

}  // namespace mibu::sandbox
