/*
 * Implements the loopback socket calls over BSD sockets. A listener is bound to a free port and
 * then set listening; accepted descriptors go through the send, receive and poll calls until
 * closed. Setup failures throw, while later ones come back as return values.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/test_socket.hpp"

namespace mibu::testing {

SocketHandle bind_on_loopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    throw std::runtime_error("test gateway: socket failed");
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 has the kernel pick a free port; getsockname below reads back which one.
  address.sin_port = 0;
  socklen_t len = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("test gateway: cannot bind to 127.0.0.1");
  }
  // The port is in network byte order: 8080 is stored as bytes 1F 90, which a little-endian host
  // would read as 36895 without ntohs.
  port = ntohs(address.sin_port);
  return fd;
}

SocketHandle listen_on_loopback(int& port) {
  SocketHandle fd = bind_on_loopback(port);
  if (::listen(static_cast<int>(fd), 128) != 0) {
    ::close(static_cast<int>(fd));
    throw std::runtime_error("test gateway: cannot listen on 127.0.0.1");
  }
  return fd;
}

SocketHandle accept_connection(SocketHandle listener, int& client_port) {
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&peer), &len);
    if (fd < 0 && errno == EINTR) {
      continue;
    }
    if (fd < 0) {
      return kNoSocket;
    }
    client_port = ntohs(peer.sin_port);
    return fd;
  }
}

long send_some(SocketHandle socket, const char* data, std::size_t size) {
  for (;;) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE and
    // end the test process. Fewer bytes than asked may go out, so the caller has to send the rest.
    ssize_t n = ::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    return static_cast<long>(n);
  }
}

long receive_some(SocketHandle socket, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::recv(static_cast<int>(socket), buffer, size, 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    return static_cast<long>(n);
  }
}

bool wait_readable(SocketHandle socket, int timeout_ms) {
  pollfd entry{static_cast<int>(socket), POLLIN, 0};
  return ::poll(&entry, 1, timeout_ms) != 0;  // an error counts as readable: recv reports it
}

void shutdown_socket(SocketHandle socket) {
  ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

void close_socket(SocketHandle socket) {
  ::close(static_cast<int>(socket));
}

// Leaves the descriptor open, so its number cannot be reused while another thread is still in
// accept.
void wake_listener(SocketHandle listener) {
  ::shutdown(static_cast<int>(listener), SHUT_RDWR);
}

void close_listener(SocketHandle listener) {
  ::close(static_cast<int>(listener));
}

}  // namespace mibu::testing
