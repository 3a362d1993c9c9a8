#pragma once

#include <httplib.h>

#include <cstddef>
#include <string>

namespace mibu::sandbox {

// The socket calls of the sandbox's HTTP server (http_server.cpp) that differ between POSIX and
// Windows (winsock), one file per platform. An interrupted call is retried.

// What wait_socket waits for.
enum class Ready { Read, Write };
// Whether the socket became ready within `timeout_ms`.
bool wait_socket(socket_t sock, Ready ready, int timeout_ms);
// recv and send; a vanished client never ends the process (no SIGPIPE).
ssize_t receive_some(socket_t sock, char* buffer, std::size_t size);
ssize_t send_some(socket_t sock, const char* data, std::size_t size);
// Shuts both directions down and closes the socket.
void close_connection(socket_t sock);

// Makes a listening socket the only listener of its port: a second sandbox on the same port is
// refused rather than splitting the clients with the first, while a restarted sandbox may bind
// while old connections linger (SO_REUSEADDR alone on POSIX, SO_EXCLUSIVEADDRUSE on Windows).
void exclusive_socket_options(socket_t sock);

// The error of the last socket call that failed; cleared by clear_socket_error().
struct SocketError {
  bool any = false;
  bool address_in_use = false;
  std::string text;
};
void clear_socket_error();
SocketError last_socket_error();

}  // namespace mibu::sandbox
