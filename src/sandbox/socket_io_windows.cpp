// winsock2.h comes with httplib.h (socket_io.hpp), before windows.h.
#include "sandbox/socket_io.hpp"

#include <climits>

#include "core/wide_text.hpp"

namespace mibu::sandbox {

namespace {

// Winsock takes lengths as int, so a larger size is cut to INT_MAX: a request for 3,000,000,000
// bytes becomes one for 2,147,483,647. A single call may thus move less than asked, and the caller
// has to go on with the rest.
int capped(std::size_t size) {
  return static_cast<int>(size > INT_MAX ? INT_MAX : size);
}

}  // namespace

bool wait_socket(socket_t sock, Ready ready, int timeout_ms) {
  WSAPOLLFD fd{sock, static_cast<SHORT>(ready == Ready::Read ? POLLRDNORM : POLLWRNORM), 0};
  while (true) {
    int count = ::WSAPoll(&fd, 1, timeout_ms);
    if (count < 0 && ::WSAGetLastError() == WSAEINTR) {
      continue;
    }
    // Zero is a timeout and a negative count a failure; both give false. A hang-up or socket error
    // counts as ready, and the next receive or send then reports it.
    return count > 0;
  }
}

ssize_t receive_some(socket_t sock, char* buffer, std::size_t size) {
  int n = 0;
  do {
    n = ::recv(sock, buffer, capped(size), 0);
  } while (n < 0 && ::WSAGetLastError() == WSAEINTR);
  return n;
}

ssize_t send_some(socket_t sock, const char* data, std::size_t size) {
  int n = 0;
  do {
    n = ::send(sock, data, capped(size), 0);
  } while (n < 0 && ::WSAGetLastError() == WSAEINTR);
  return n;
}

void close_connection(socket_t sock) {
  ::shutdown(sock, SD_BOTH);
  ::closesocket(sock);
}

void exclusive_socket_options(socket_t sock) {
  // Without it a second program could bind the same port with SO_REUSEADDR and take clients.
  BOOL yes = TRUE;
  ::setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
               sizeof yes);
}

void clear_socket_error() {
  ::WSASetLastError(0);
}

SocketError last_socket_error() {
  // Read before the message text is built, as system calls made for that text could change the
  // thread's last error.
  int error = ::WSAGetLastError();
  return SocketError{error != 0, error == WSAEADDRINUSE,
                     error != 0 ? windows_message_text(static_cast<DWORD>(error)) : ""};
}

}  // namespace mibu::sandbox
