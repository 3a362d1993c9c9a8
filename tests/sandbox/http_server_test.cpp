// The sandbox as a server left running: one owner per port, slow clients and delayed answers
// beside others, requests the HTTP layer refuses (too slow, too large however the body is framed,
// framed ambiguously), the request log, and the public key file.

// The sandbox's tests are built on POSIX systems only.
#ifdef MIBU_SANDBOX_BINARY_PATH

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "sandbox/http_server.hpp"
#include "support/sandbox_test_support.hpp"

namespace mibu::sandbox::testing {
namespace {

namespace fs = std::filesystem;

// A TCP connection to the sandbox over which the test writes raw bytes.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Whether the server has written or closed anything, without waiting.
  bool server_has_spoken() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  // Everything the server writes until it closes the connection or `limit` passes.
  std::string read_until_closed(std::chrono::seconds limit) {
    std::string received;
    closed_ = false;
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) {
        continue;
      }
      char buffer[4096];
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
  }
  // Whether the last read_until_closed ended because the server closed the connection.
  bool closed() const { return closed_; }

  enum class Sent { All, Closed, Stalled };
  // Sends all of `bytes` unless the server closes the connection first, or stops reading it
  // for `patience`.
  Sent send_unless_refused(std::string_view bytes, std::chrono::milliseconds patience) {
    while (!bytes.empty()) {
      pollfd p{fd_, POLLOUT, 0};
      int ready = ::poll(&p, 1, static_cast<int>(patience.count()));
      if (ready == 0) {
        return Sent::Stalled;
      }
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        continue;
      }
      if (n < 0) {
        return Sent::Closed;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return Sent::All;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closed_ = false;
};

// The answers in what a server wrote on one connection, each from its status line on.
std::vector<std::string> answers_in(const std::string& received) {
  std::vector<std::string> answers;
  for (std::size_t at = received.find("HTTP/1.1 "); at != std::string::npos;) {
    std::size_t next = received.find("HTTP/1.1 ", at + 1);
    answers.push_back(received.substr(at, next == std::string::npos ? next : next - at));
    at = next;
  }
  return answers;
}

// Connections that each send a request one byte at a time, every `interval`, and never finish
// it, until the object goes.
class Dribblers {
 public:
  Dribblers(std::uint16_t port, int count, std::chrono::milliseconds interval,
            std::string_view first_part) {
    for (int i = 0; i < count; ++i) {
      auto& connection = connections_.emplace_back(std::make_unique<RawConnection>(port));
      EXPECT_TRUE(connection->connected());
      EXPECT_TRUE(connection->send(first_part));
    }
    thread_ = std::thread([this, interval] {
      std::unique_lock lock(mutex_);
      while (!done_.wait_for(lock, interval, [this] { return stop_; })) {
        for (auto& connection : connections_) {
          connection->send("a");
        }
      }
    });
  }
  ~Dribblers() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    done_.notify_all();
    thread_.join();
  }

  // The sending thread only reads this list too.
  std::vector<std::unique_ptr<RawConnection>>& connections() { return connections_; }

 private:
  std::vector<std::unique_ptr<RawConnection>> connections_;
  std::mutex mutex_;
  std::condition_variable done_;
  bool stop_ = false;
  std::thread thread_;
};

// A sandbox whose request log the test reads after stopping it.
struct LoggedSandbox {
  explicit LoggedSandbox(SandboxSettings settings) {
    std::signal(SIGPIPE, SIG_IGN);
    settings.log_requests = true;
    auto started = Sandbox::start(std::move(settings), clock, random, &log);
    if (!started.ok()) {
      ADD_FAILURE() << started.error();
      return;
    }
    sandbox = std::move(*started);
  }
  std::vector<std::string> log_lines() {
    sandbox->stop();
    std::vector<std::string> lines;
    std::istringstream in(log.str());
    for (std::string line; std::getline(in, line);) {
      lines.push_back(line);
    }
    return lines;
  }

  AdjustableClock clock;
  OsRandom random;
  std::ostringstream log;
  std::unique_ptr<Sandbox> sandbox;
};

TEST(SandboxServer, ASecondSandboxOnABusyPortDoesNotStart) {
  SandboxHarness first;
  ASSERT_NE(first.sandbox, nullptr);
  const std::uint16_t port = first.sandbox->port();

  SandboxSettings settings = default_settings();
  settings.port = port;
  AdjustableClock clock;
  OsRandom random;
  auto second = Sandbox::start(settings, clock, random);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().code(), "sandbox_bind_failed");
  EXPECT_NE(second.error().message().find(std::to_string(port)), std::string::npos);

  SandboxProcess process = start_process({"--port", std::to_string(port), "--account",
                                          std::string(kAccount) + ":" + kPassword,
                                          "--private-key-file", shared_private_key_file()});
  Finished finished = finish(process);
  EXPECT_EQ(finished.exit_code, 1);
  EXPECT_EQ(process.first_line, "");
  EXPECT_NE(finished.err.find("端口已被占用"), std::string::npos) << finished.err;

  // The port stays the first sandbox's alone: every request reaches it.
  std::string token = first.login();
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(first.get("/open/v1/addresses", token).status, 200);
  }
}

TEST(SandboxServer, TheListenBacklogHoldsHundredsOfWaitingClients) {
  SandboxHarness harness;
  int backlog = -1;
  // The listening socket is in this process; TCP_INFO reports its backlog limit.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    sockaddr_in addr{};
    socklen_t size = sizeof addr;
    int listening = 0;
    socklen_t flag_size = sizeof listening;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0 ||
        addr.sin_family != AF_INET || ntohs(addr.sin_port) != harness.sandbox->port() ||
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &flag_size) != 0 || !listening) {
      continue;
    }
    tcp_info info{};
    socklen_t info_size = sizeof info;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &info_size), 0);
    backlog = static_cast<int>(info.tcpi_sacked);
  }
  EXPECT_GE(backlog, 256);
}

TEST(SandboxServer, SlowClientsDoNotHoldUpAFastOne) {
  SandboxHarness harness;
  // More slow clients than httplib has threads of its own.
  Dribblers slow(harness.sandbox->port(), 10, std::chrono::seconds(1),
                 "GET /open/v1/regions HTTP/1.1\r\nX-Slow: a");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Reply fast = harness.get("/open/v1/regions");
  EXPECT_EQ(fast.status, 200);
  std::string token = harness.login();
  EXPECT_EQ(harness.post("/open/v1/cart/list", "{}", token).status, 200);
  // ...while every slow request is still being sent.
  for (auto& connection : slow.connections()) {
    EXPECT_FALSE(connection->server_has_spoken());
  }
}

TEST(SandboxServer, ARequestNotSentWholeWithinItsDeadlineIsAnswered408) {
  SandboxSettings settings = default_settings();
  settings.request_deadline_ms = 500;
  LoggedSandbox logged(settings);
  ASSERT_NE(logged.sandbox, nullptr);
  // At this pace the headers would take a minute.
  Dribblers slow(logged.sandbox->port(), 1, std::chrono::milliseconds(100),
                 "GET /open/v1/regions HTTP/1.1\r\nX-Slow: a");
  std::string answer = slow.connections().front()->read_until_closed(std::chrono::seconds(30));
  EXPECT_EQ(answer.rfind("HTTP/1.1 408", 0), 0u) << answer;
  EXPECT_NE(answer.find("X-Request-Id: sbx-"), std::string::npos) << answer;
  EXPECT_NE(answer.find("\"code\":\"REQUEST_TIMEOUT\""), std::string::npos) << answer;
  std::vector<std::string> lines = logged.log_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "#1 GET /open/v1/regions -> 408");
}

TEST(SandboxServer, AClientThatStallsIsAnswered408WhenItsDeadlinePasses) {
  // httplib's read timeout, far shorter than the deadline, must not end the request first.
  SandboxHttpServer server;
  server.set_read_timeout(0, 50'000);
  server.set_request_deadline(std::chrono::milliseconds(800));
  auto answer = [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  };
  server.Get(".*", answer);
  server.Post(".*", answer);
  int port = server.bind_exclusive("127.0.0.1", 0);
  ASSERT_GT(port, 0);
  std::thread listener([&] { server.listen_after_bind(); });

  const struct {
    const char* name;
    const char* sent;
  } cases[] = {
      {"in the headers", "GET /open/v1/regions HTTP/1.1\r\nHost: sandbox\r\n"},
      {"in a body of known length",
       "POST /open/v1/cart/list HTTP/1.1\r\nHost: sandbox\r\nContent-Length: 10\r\n\r\n{}"},
      {"in a chunked body",
       "POST /open/v1/cart/list HTTP/1.1\r\nHost: sandbox\r\nTransfer-Encoding: "
       "chunked\r\n\r\n2\r\n{}\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection stalled(static_cast<std::uint16_t>(port));
    ASSERT_TRUE(stalled.connected());
    ASSERT_TRUE(stalled.send(c.sent));
    std::string received = stalled.read_until_closed(std::chrono::seconds(30));
    EXPECT_EQ(received.rfind("HTTP/1.1 408", 0), 0u) << received;
    EXPECT_NE(received.find("Connection: close\r\n"), std::string::npos) << received;
    EXPECT_TRUE(stalled.closed());
  }
  server.stop();
  listener.join();
}

TEST(SandboxServer, ABodyIsCutAtTheLimitHoweverItIsFramed) {
  SandboxHarness harness;
  ASSERT_NE(harness.sandbox, nullptr);
  auto chunk = [](std::string_view data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + std::string(data) + "\r\n";
  };
  auto raw = [](std::string_view data) { return std::string(data); };
  const std::string head =
      "POST /open/v1/cart/list HTTP/1.1\r\nHost: sandbox\r\nContent-Type: application/json\r\n";
  const struct {
    const char* name;
    std::string start;
    std::function<std::string(std::string_view)> framed;
    std::string answer;
  } cases[] = {
      {"chunked", head + "Transfer-Encoding: chunked\r\n\r\n", chunk,
       "HTTP/1.1 413 Payload Too Large"},
      {"without a length, until the connection ends", head + "\r\n", raw,
       "HTTP/1.1 413 Payload Too Large"},
      {"chunked form parts",
       "POST /open/v1/cart/list HTTP/1.1\r\nHost: sandbox\r\nContent-Type: multipart/form-data; "
       "boundary=b\r\nTransfer-Encoding: chunked\r\n\r\n" +
           chunk("--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n"),
       chunk, "HTTP/1.1 413 Payload Too Large"},
      // A method without routes: refused before its body is read.
      {"PRI, chunked", "PRI * HTTP/1.1\r\nHost: sandbox\r\nTransfer-Encoding: chunked\r\n\r\n",
       chunk, "HTTP/1.1 400 Bad Request"},
  };
  // Far more than the socket buffers hold: a server that reads it all keeps it all.
  constexpr std::size_t kFlood = std::size_t{64} << 20;
  const std::string piece(64 * 1024, 'x');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection flood(harness.sandbox->port());
    ASSERT_TRUE(flood.connected());
    RawConnection::Sent sent = flood.send_unless_refused(c.start, std::chrono::seconds(10));
    for (std::size_t total = 0; total < kFlood && sent == RawConnection::Sent::All;
         total += piece.size()) {
      sent = flood.send_unless_refused(c.framed(piece), std::chrono::seconds(10));
    }
    // The body never ends: only a server that cut it has answered and closed the connection.
    EXPECT_EQ(sent, RawConnection::Sent::Closed);
    std::string received = flood.read_until_closed(std::chrono::seconds(30));
    EXPECT_TRUE(flood.closed());
    EXPECT_EQ(received.rfind(c.answer, 0), 0u) << received.substr(0, 300);
    EXPECT_NE(received.find("Connection: close\r\n"), std::string::npos) << received;
  }
  // The sandbox serves on.
  EXPECT_EQ(harness.get("/open/v1/regions").status, 200);
}

TEST(SandboxServer, ARequestWhoseBodyLengthIsAmbiguousIsRefusedAndItsConnectionClosed) {
  LoggedSandbox logged(default_settings());
  ASSERT_NE(logged.sandbox, nullptr);
  const std::string head = "POST /open/v1/cart/list HTTP/1.1\r\nHost: sandbox\r\n";
  // Sent right behind the first request: answered only when the connection stays open.
  const std::string next =
      "GET /open/v1/regions HTTP/1.1\r\nHost: sandbox\r\nConnection: close\r\n\r\n";
  const struct {
    const char* name;
    std::string request;
    bool refused;
  } cases[] = {
      {"Content-Length and Transfer-Encoding",
       head + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", true},
      {"Transfer-Encoding and Content-Length",
       head + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", true},
      {"two different Content-Length headers",
       head + "Content-Length: 2\r\nContent-Length: 7\r\n\r\n{}", true},
      {"two different values in one Content-Length", head + "Content-Length: 2, 7\r\n\r\n{}", true},
      {"the same length twice", head + "Content-Length: 2\r\nContent-Length: 2\r\n\r\n{}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection connection(logged.sandbox->port());
    ASSERT_TRUE(connection.connected());
    ASSERT_TRUE(connection.send(c.request + next));
    std::string received = connection.read_until_closed(std::chrono::seconds(30));
    EXPECT_TRUE(connection.closed());
    std::vector<std::string> answers = answers_in(received);
    if (c.refused) {
      ASSERT_EQ(answers.size(), 1u) << received;
      EXPECT_EQ(answers[0].rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << received;
      EXPECT_NE(answers[0].find("Connection: close\r\n"), std::string::npos) << received;
      EXPECT_NE(answers[0].find("\"code\":\"BAD_REQUEST\""), std::string::npos) << received;
    } else {
      ASSERT_EQ(answers.size(), 2u) << received;
      EXPECT_EQ(answers[0].rfind("HTTP/1.1 401", 0), 0u) << received;
      EXPECT_EQ(answers[1].rfind("HTTP/1.1 200", 0), 0u) << received;
    }
  }
  EXPECT_EQ(logged.log_lines(), (std::vector<std::string>{
                                    "#1 POST /open/v1/cart/list -> 400",
                                    "#2 POST /open/v1/cart/list -> 400",
                                    "#3 POST /open/v1/cart/list -> 400",
                                    "#4 POST /open/v1/cart/list -> 400",
                                    "#5 POST /open/v1/cart/list -> 401",
                                    "#6 GET /open/v1/regions -> 200",
                                }));
}

TEST(SandboxServer, RefusedRequestsGetTheirOwnIdsAndLogLines) {
  LoggedSandbox logged(default_settings());
  ASSERT_NE(logged.sandbox, nullptr);
  httplib::Client client(logged.sandbox->base_url());
  const std::string too_large((1 << 20) + 1, 'x');
  Reply first = to_reply(client.Post("/open/v1/orders", too_large, "application/json"));
  Reply normal = to_reply(client.Get("/open/v1/regions"));
  Reply second = to_reply(client.Post("/open/v1/cart/add", too_large, "application/json"));
  EXPECT_EQ(refusal(first), "413 PAYLOAD_TOO_LARGE");
  EXPECT_EQ(refusal(second), "413 PAYLOAD_TOO_LARGE");
  EXPECT_EQ(normal.status, 200);
  for (const Reply* reply : {&first, &second}) {
    EXPECT_EQ(reply->json["requestId"], reply->request_id);
  }
  EXPECT_NE(first.request_id, second.request_id);
  EXPECT_NE(first.request_id, normal.request_id);
  EXPECT_NE(second.request_id, normal.request_id);
  EXPECT_EQ(logged.log_lines(), (std::vector<std::string>{"#1 POST /open/v1/orders -> 413",
                                                          "#2 GET /open/v1/regions -> 200",
                                                          "#3 POST /open/v1/cart/add -> 413"}));
}

TEST(SandboxServer, ARequestCannotForgeLinesOfTheLog) {
  LoggedSandbox logged(default_settings());
  ASSERT_NE(logged.sandbox, nullptr);
  httplib::Client client(logged.sandbox->base_url());
  EXPECT_EQ(to_reply(client.Get("/open/v1/x%0A%232%20GET%20/login%20-%3E%20200")).status, 404);
  EXPECT_EQ(logged.log_lines(),
            (std::vector<std::string>{"#1 GET /open/v1/x\\x0a#2 GET /login -> 200 -> 404"}));
}

TEST(SandboxServer, DelayedAnswersWaitSideBySide) {
  // Twenty requests held back far longer than the test runs, and a rate limit of twenty: only
  // when all twenty are being held at once is a twenty-first refused (429 answers are not
  // delayed). Waiting in turns behind a few threads, the twenty-first would be held back too.
  SandboxSettings settings = default_settings();
  settings.latency_ms = 600'000;
  settings.rate_limit = 20;
  SandboxHarness harness(settings);
  ASSERT_NE(harness.sandbox, nullptr);
  constexpr int kRequests = 21;
  std::vector<Reply> replies(kRequests);
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kRequests; ++i) {
    clients.emplace_back([&, i] {
      httplib::Client client = harness.client(300);
      replies[static_cast<std::size_t>(i)] = to_reply(client.Get("/open/v1/regions"));
      ++answered;
    });
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (answered == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(answered.load(), 1);
  // Stopping ends the waits; every held request is then answered.
  harness.sandbox->stop();
  for (std::thread& client : clients) {
    client.join();
  }
  int limited = 0;
  int served = 0;
  for (const Reply& reply : replies) {
    limited += reply.status == 429 ? 1 : 0;
    served += reply.status == 200 ? 1 : 0;
  }
  EXPECT_EQ(limited, 1);
  EXPECT_EQ(served, 20);
}

TEST(SandboxServer, ThePublicKeyFileReplacesALinkInsteadOfWritingThroughIt) {
  mibu::testing::TempDir dir;
  fs::path victim = dir.write("victim.txt", "precious\n");
  fs::path key_file = dir / "login-public-key.pem";
  fs::create_symlink(victim, key_file);

  SandboxSettings settings = default_settings();
  settings.public_key_out = key_file;
  SandboxHarness harness(settings);
  ASSERT_NE(harness.sandbox, nullptr);
  EXPECT_EQ(mibu::testing::read_file(victim), "precious\n");
  EXPECT_FALSE(fs::is_symlink(key_file));
  EXPECT_EQ(mibu::testing::read_file(key_file), harness.sandbox->public_key_pem());
  struct stat info {};
  ASSERT_EQ(::stat(key_file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // Nothing is left beside it.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) {
    ++files;
  }
  EXPECT_EQ(files, 2u);
}

}  // namespace
}  // namespace mibu::sandbox::testing

#endif  // MIBU_SANDBOX_BINARY_PATH
