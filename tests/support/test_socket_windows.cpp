// winsock2.h before windows.h (which would otherwise bring the old winsock.h).
#include <winsock2.h>

#include <windows.h>

#include <climits>
#include <mutex>
#include <stdexcept>

#include "support/test_socket.hpp"

namespace mibu::testing {

namespace {

// Threads may race to get here: call_once runs WSAStartup for one and holds the others until it is
// done. If it throws, the flag stays unset and the next call tries again.
void start_winsock() {
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
      throw std::runtime_error("test gateway: WSAStartup failed");
    }
  });
}

// SOCKET is unsigned and as wide as a pointer, so the trip through SocketHandle loses no bits.
SOCKET native(SocketHandle socket) {
  return static_cast<SOCKET>(socket);
}

// Winsock takes lengths as int: a size of 3,000,000,000 is cut to 2,147,483,647, and the caller
// learns from the result how much was really handled.
int clamp_size(std::size_t size) {
  return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

}  // namespace

SocketHandle bind_on_loopback(int& port) {
  // Winsock must be up before the first socket call; the other functions work on sockets that stem
  // from this one.
  start_winsock();
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    throw std::runtime_error("test gateway: socket failed");
  }
  // Another process may not take the port over while the test holds it.
  BOOL exclusive = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  int len = sizeof address;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
    ::closesocket(s);
    throw std::runtime_error("test gateway: cannot bind to 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return static_cast<SocketHandle>(s);
}

SocketHandle listen_on_loopback(int& port) {
  SocketHandle s = bind_on_loopback(port);
  if (::listen(native(s), 128) != 0) {
    ::closesocket(native(s));
    throw std::runtime_error("test gateway: cannot listen on 127.0.0.1");
  }
  return s;
}

SocketHandle accept_connection(SocketHandle listener, int& client_port) {
  sockaddr_in peer{};
  int len = sizeof peer;
  SOCKET s = ::accept(native(listener), reinterpret_cast<sockaddr*>(&peer), &len);
  // A listener closed by wake_listener ends up here too, which is how the accepting thread learns
  // to stop.
  if (s == INVALID_SOCKET) {
    return kNoSocket;
  }
  client_port = ntohs(peer.sin_port);
  return static_cast<SocketHandle>(s);
}

long send_some(SocketHandle socket, const char* data, std::size_t size) {
  return ::send(native(socket), data, clamp_size(size), 0);
}

long receive_some(SocketHandle socket, char* buffer, std::size_t size) {
  return ::recv(native(socket), buffer, clamp_size(size), 0);
}

bool wait_readable(SocketHandle socket, int timeout_ms) {
  // Only normal data is asked for; a hang-up is reported in revents unasked, so the peer's close
  // ends the wait as well.
  WSAPOLLFD entry{native(socket), POLLRDNORM, 0};
  return ::WSAPoll(&entry, 1, timeout_ms) != 0;  // an error counts as readable: recv reports it
}

void shutdown_socket(SocketHandle socket) {
  ::shutdown(native(socket), SD_BOTH);
}

void close_socket(SocketHandle socket) {
  ::closesocket(native(socket));
}

// Winsock wakes a blocked accept only when the socket is closed.
void wake_listener(SocketHandle listener) {
  ::closesocket(native(listener));
}

// Nothing is left to release: wake_listener has already closed the socket, and a second close
// could hit a new socket given the same handle value.
void close_listener(SocketHandle) {}

}  // namespace mibu::testing
