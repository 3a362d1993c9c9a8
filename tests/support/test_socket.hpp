#pragma once

// The few socket calls the loopback test gateway needs, one file per platform (BSD sockets,
// Winsock).

#include <cstddef>
#include <cstdint>

namespace mibu::testing {

using SocketHandle = std::intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// A socket bound to 127.0.0.1 on a free port (stored in `port`) but not listening, so that
// connections to it are refused; throws on failure.
SocketHandle bind_on_loopback(int& port);
// A socket listening on 127.0.0.1 on a free port, which is stored in `port`; throws on failure.
SocketHandle listen_on_loopback(int& port);
// The next connection, or kNoSocket once the listener is shut down.
SocketHandle accept_connection(SocketHandle listener, int& client_port);
// Bytes sent or received; 0 or less when the connection is closed or failed.
long send_some(SocketHandle socket, const char* data, std::size_t size);
long receive_some(SocketHandle socket, char* buffer, std::size_t size);
// Whether data (or the peer's close) is waiting, within the time given.
bool wait_readable(SocketHandle socket, int timeout_ms);
// Wakes every call blocked on the connection (not dependable on Windows: wait_readable first).
void shutdown_socket(SocketHandle socket);
void close_socket(SocketHandle socket);
// Stopping a listener: first wake the thread blocked in accept_connection, then (after that
// thread has ended) release it.
void wake_listener(SocketHandle listener);
void close_listener(SocketHandle listener);

}  // namespace mibu::testing
