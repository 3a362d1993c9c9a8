#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sandbox/socket_io.hpp"

namespace mibu::sandbox {

bool wait_socket(socket_t sock, Ready ready, int timeout_ms) {
  pollfd fd{sock, static_cast<short>(ready == Ready::Read ? POLLIN : POLLOUT), 0};
  while (true) {
    int count = ::poll(&fd, 1, timeout_ms);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    return count > 0;
  }
}

ssize_t receive_some(socket_t sock, char* buffer, std::size_t size) {
  ssize_t n = 0;
  do {
    n = ::recv(sock, buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  return n;
}

ssize_t send_some(socket_t sock, const char* data, std::size_t size) {
#ifdef MSG_NOSIGNAL
  constexpr int kSendFlags = MSG_NOSIGNAL;  // a vanished client must not kill the process
#else
  constexpr int kSendFlags = 0;
#endif
  ssize_t n = 0;
  do {
    n = ::send(sock, data, size, kSendFlags);
  } while (n < 0 && errno == EINTR);
  return n;
}

void close_connection(socket_t sock) {
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
}

void exclusive_socket_options(socket_t sock) {
  // httplib's default adds SO_REUSEPORT, with which a second sandbox on the same port starts
  // anyway and the kernel splits the clients between the two.
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void clear_socket_error() {
  errno = 0;
}

SocketError last_socket_error() {
  int error = errno;
  return SocketError{error != 0, error == EADDRINUSE, error != 0 ? std::strerror(error) : ""};
}

}  // namespace mibu::sandbox
