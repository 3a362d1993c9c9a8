#pragma once

#include <httplib.h>

namespace mibu::sandbox {

// cpp-httplib's server, serving each connection itself so that a handler can have the
// connection closed instead of answered (drop_current_connection). The rest (request parsing,
// keep-alive, response writing) is httplib's.
class SandboxHttpServer final : public httplib::Server {
 public:
  SandboxHttpServer() = default;

 private:
  bool process_and_close_socket(socket_t sock) override;
};

// From inside a handler: close the current connection after the handler returns, without
// writing any part of the answer.
void drop_current_connection();

}  // namespace mibu::sandbox
