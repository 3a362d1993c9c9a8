#include "sandbox/http_server.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "sandbox/connection_threads.hpp"
#include "sandbox/socket_io.hpp"

namespace mibu::sandbox {

namespace {

using Clock = std::chrono::steady_clock;

// Waits for a client are cut into steps of this length, so that a stopping server is noticed.
constexpr int kPollStepMs = 50;
// Clients waiting to be accepted; the kernel caps it at net.core.somaxconn (4096 by default).
constexpr int kListenBacklog = 1024;
// Connections served at once; beyond that new connections wait for a thread.
constexpr std::size_t kMaxConnectionThreads = 512;
// How long a thread without a connection stays for the next one.
constexpr std::chrono::milliseconds kThreadLinger{5'000};

// The socket headers (and on Windows winsock's socklen_t) come with httplib.h.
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

// Waits until the socket is ready for `events`, the deadline passes or the server stops; the
// wait is cut into short steps so that a stopping server is noticed.
bool wait_for(socket_t sock, Ready events, Clock::time_point deadline,
              const std::atomic<socket_t>& server_socket) {
  while (server_socket != INVALID_SOCKET) {
    // Rounded up, so that a wait that ends unready has reached the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return false;
    }
    if (wait_socket(sock, events,
                    static_cast<int>(std::min<std::int64_t>(left.count(), kPollStepMs)))) {
      return true;
    }
  }
  return false;
}

// One accepted connection as httplib reads and writes it. Once a drop is requested every write
// fails, so httplib abandons the answer before a single byte of it is sent. A read waits until
// the request's deadline (or the server stops), however long the client pauses.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(socket_t sock, const std::atomic<socket_t>& server_socket, int write_timeout_ms)
      : sock_(sock), server_socket_(server_socket), write_timeout_ms_(write_timeout_ms) {}

  // The next request's first byte is here (or buffered): its deadline starts now.
  void begin_request(std::chrono::milliseconds deadline) {
    request_deadline_ = Clock::now() + deadline;
    timed_out_ = false;
  }
  bool timed_out() const { return timed_out_; }

  bool is_readable() const override { return buffered() > 0 || wait_readable(); }
  bool is_writable() const override {
    return !drop_requested && wait_socket(sock_, Ready::Write, write_timeout_ms_);
  }

  ssize_t read(char* ptr, size_t size) override {
    if (buffered() == 0) {
      if (!wait_readable()) {
        return -1;
      }
      ssize_t n = receive_some(sock_, buffer_, sizeof buffer_);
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
    if (drop_requested || !wait_socket(sock_, Ready::Write, write_timeout_ms_)) {
      return -1;
    }
    return send_some(sock_, ptr, size);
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
  // The connection ends after the current answer.
  bool close_requested = false;

 private:
  bool wait_readable() const {
    if (wait_for(sock_, Ready::Read, request_deadline_, server_socket_)) {
      return true;
    }
    timed_out_ = Clock::now() >= request_deadline_;
    return false;
  }

  socket_t sock_;
  const std::atomic<socket_t>& server_socket_;
  int write_timeout_ms_;
  Clock::time_point request_deadline_ = Clock::time_point::max();
  mutable bool timed_out_ = false;
  char buffer_[4096];
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// The connection served by this thread; handlers run on the thread that reads their request.
thread_local ConnectionStream* current_stream = nullptr;

int to_ms(time_t sec, time_t usec) {
  return static_cast<int>(sec * 1000 + usec / 1000);
}

// The answer being written is the connection's last.
void close_after_answer(httplib::Response& res) {
  if (current_stream != nullptr) {
    current_stream->close_requested = true;
  }
  res.set_header("Connection", "close");
}

// Whether the body's length is ambiguous: a length beside a transfer coding, or lengths that
// differ (in several headers, or as a list in one). The same length repeated is one length.
bool ambiguous_length(const httplib::Request& req) {
  std::size_t headers = req.get_header_value_count("Content-Length");
  if (headers == 0) {
    return false;
  }
  if (req.has_header("Transfer-Encoding")) {
    return true;
  }
  std::optional<std::string> first;
  for (std::size_t i = 0; i < headers; ++i) {
    std::string value = req.get_header_value("Content-Length", i);
    std::size_t begin = 0;
    while (begin <= value.size()) {
      std::size_t end = std::min(value.find(',', begin), value.size());
      std::string length = value.substr(begin, end - begin);
      length.erase(0, length.find_first_not_of(" \t"));
      length.erase(length.find_last_not_of(" \t") + 1);
      if (!first) {
        first = length;
      } else if (length != *first) {
        return true;
      }
      begin = end + 1;
    }
  }
  return false;
}

}  // namespace

void drop_current_connection() {
  if (current_stream != nullptr) {
    current_stream->drop_requested = true;
  }
}

SandboxHttpServer::SandboxHttpServer() {
  set_socket_options(exclusive_socket_options);
  new_task_queue = [] { return new ConnectionThreads(kMaxConnectionThreads, kThreadLinger); };
  httplib::Server::set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
    if (!ambiguous_length(req) && req.method != "PRI") {
      return HandlerResponse::Unhandled;
    }
    res.status = 400;
    close_after_answer(res);
    return HandlerResponse::Handled;
  });
  httplib::Server::set_error_handler(
      HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
        // httplib answers a request it could not read whole with 400, whatever the reason.
        if (current_stream != nullptr && current_stream->timed_out()) {
          res.status = 408;
          close_after_answer(res);
        }
        return refusal_handler_ ? refusal_handler_(req, res) : HandlerResponse::Unhandled;
      }));
  // Runs after httplib has added its keep-alive terms, which a closing answer does not offer.
  httplib::Server::set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.get_header_value("Connection") == "close") {
      res.headers.erase("Keep-Alive");
    }
  });
}

void SandboxHttpServer::serve(Handler handler) {
  // httplib reads no body for these.
  Get(".*", handler);
  Options(".*", handler);
  auto with_body = [this, handler](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& read) {
    httplib::Request whole = req;
    std::size_t received = 0;
    bool too_large = false;
    // Every piece is counted before it is kept, so that no more than the limit is ever held.
    auto admit = [&](std::size_t size) {
      too_large = size > payload_max_length_ - received;
      received += too_large ? 0 : size;
      return !too_large;
    };
    bool read_whole = false;
    if (req.is_multipart_form_data()) {
      auto part = whole.files.end();
      read_whole = read(
          [&](const httplib::MultipartFormData& file) {
            part = whole.files.emplace(file.name, file);
            return true;
          },
          [&](const char* data, std::size_t size) {
            if (!admit(size)) {
              return false;
            }
            part->second.content.append(data, size);
            return true;
          });
    } else {
      read_whole = read([&](const char* data, std::size_t size) {
        if (!admit(size)) {
          return false;
        }
        whole.body.append(data, size);
        return true;
      });
    }
    if (!read_whole) {
      // httplib has set 413 for a length over the limit and 400 for any other failure.
      res.status = too_large ? 413 : std::max(res.status, 400);
      // The next request would begin somewhere inside the rest of this body.
      close_after_answer(res);
      return;
    }
    handler(whole, res);
  };
  Post(".*", with_body);
  Put(".*", with_body);
  Patch(".*", with_body);
  Delete(".*", with_body);
}

int SandboxHttpServer::bind_exclusive(const std::string& host, int port) {
  clear_socket_error();
  int bound = port == 0 ? bind_to_any_port(host) : (bind_to_port(host, port) ? port : -1);
  if (bound <= 0) {
    return -1;
  }
  // httplib listens with a backlog of five; listening again on the bound socket only raises it.
  if (::listen(svr_sock_, kListenBacklog) != 0) {
    return -1;
  }
  return bound;
}

bool SandboxHttpServer::process_and_close_socket(socket_t sock) {
  ConnectionStream stream(sock, svr_sock_, to_ms(write_timeout_sec_, write_timeout_usec_));
  current_stream = &stream;
  bool ok = false;
  for (std::size_t remaining = keep_alive_max_count_; remaining > 0; --remaining) {
    // Wait for the next request; its deadline starts with its first byte.
    bool readable =
        stream.buffered() > 0 ||
        wait_for(sock, Ready::Read, Clock::now() + std::chrono::seconds(keep_alive_timeout_sec_),
                 svr_sock_);
    if (!readable || svr_sock_ == INVALID_SOCKET) {
      break;
    }
    stream.begin_request(request_deadline_);
    bool connection_closed = false;
    ok = process_request(stream, remaining == 1, connection_closed, nullptr);
    if (!ok || connection_closed || stream.drop_requested || stream.close_requested ||
        stream.timed_out()) {
      break;
    }
  }
  current_stream = nullptr;
  close_connection(sock);
  return ok;
}

}  // namespace mibu::sandbox
