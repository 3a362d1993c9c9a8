#include "sandbox/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace mibu::sandbox {

namespace {

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL;  // a vanished client must not kill the process
#else
constexpr int kSendFlags = 0;
#endif

constexpr int kKeepAlivePollMs = 50;

bool wait_for(socket_t sock, short events, int timeout_ms) {
  pollfd fd{sock, events, 0};
  while (true) {
    int ready = ::poll(&fd, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    return ready > 0;
  }
}

void address_of(socket_t sock, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  int rc = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len)
                : ::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len);
  if (rc != 0) {
    return;
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  ip = text;
}

// One accepted connection as httplib reads and writes it. Once a drop is requested every write
// fails, so httplib abandons the answer before a single byte of it is sent.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(socket_t sock, int read_timeout_ms, int write_timeout_ms)
      : sock_(sock), read_timeout_ms_(read_timeout_ms), write_timeout_ms_(write_timeout_ms) {}

  bool is_readable() const override {
    return buffered() > 0 || wait_for(sock_, POLLIN, read_timeout_ms_);
  }
  bool is_writable() const override {
    return !drop_requested && wait_for(sock_, POLLOUT, write_timeout_ms_);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (buffered() == 0) {
      if (!wait_for(sock_, POLLIN, read_timeout_ms_)) {
        return -1;
      }
      ssize_t n = 0;
      do {
        n = ::recv(sock_, buffer_, sizeof buffer_, 0);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        return n;
      }
      begin_ = 0;
      end_ = static_cast<std::size_t>(n);
    }
    std::size_t count = std::min(size, buffered());
    std::memcpy(ptr, buffer_ + begin_, count);
    begin_ += count;
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (drop_requested || !wait_for(sock_, POLLOUT, write_timeout_ms_)) {
      return -1;
    }
    ssize_t n = 0;
    do {
      n = ::send(sock_, ptr, size, kSendFlags);
    } while (n < 0 && errno == EINTR);
    return n;
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    address_of(sock_, true, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    address_of(sock_, false, ip, port);
  }
  socket_t socket() const override { return sock_; }

  // A request already received and waiting (pipelining) needs no keep-alive wait.
  std::size_t buffered() const { return end_ - begin_; }

  bool drop_requested = false;

 private:
  socket_t sock_;
  int read_timeout_ms_;
  int write_timeout_ms_;
  char buffer_[4096];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// The connection served by this thread; handlers run on the thread that reads their request.
thread_local ConnectionStream* current_stream = nullptr;

int to_ms(time_t sec, time_t usec) {
  return static_cast<int>(sec * 1000 + usec / 1000);
}

}  // namespace

void drop_current_connection() {
  if (current_stream != nullptr) {
    current_stream->drop_requested = true;
  }
}

bool SandboxHttpServer::process_and_close_socket(socket_t sock) {
  ConnectionStream stream(sock, to_ms(read_timeout_sec_, read_timeout_usec_),
                          to_ms(write_timeout_sec_, write_timeout_usec_));
  current_stream = &stream;
  bool ok = false;
  for (std::size_t remaining = keep_alive_max_count_; remaining > 0; --remaining) {
    // Wait for the next request in short steps, so that a stopping server is noticed.
    bool readable = stream.buffered() > 0;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(keep_alive_timeout_sec_);
    while (!readable && svr_sock_ != INVALID_SOCKET &&
           std::chrono::steady_clock::now() < deadline) {
      readable = wait_for(sock, POLLIN, kKeepAlivePollMs);
    }
    if (!readable || svr_sock_ == INVALID_SOCKET) {
      break;
    }
    bool connection_closed = false;
    ok = process_request(stream, remaining == 1, connection_closed, nullptr);
    if (!ok || connection_closed || stream.drop_requested) {
      break;
    }
  }
  current_stream = nullptr;
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return ok;
}

}  // namespace mibu::sandbox
