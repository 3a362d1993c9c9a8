#include "sandbox/sandbox.hpp"

#include <algorithm>
#include <atomic>
#include <ostream>
#include <thread>

#include "core/text.hpp"
#include "core/time_format.hpp"
#include "sandbox/faults.hpp"
#include "sandbox/http_server.hpp"
#include "sandbox/router.hpp"
#include "sandbox/socket_io.hpp"
#include "sandbox/state.hpp"
#include "sandbox/state_store.hpp"

namespace mibu::sandbox {

namespace {

constexpr char kLoopback[] = "127.0.0.1";
// 1 << 20 is 1048576 bytes, the 1 MiB that the 413 message in handle_refused names; change both
// together.
constexpr std::size_t kMaxBodyBytes = 1 << 20;

ApiRequest to_api_request(const httplib::Request& req, std::string request_id) {
  ApiRequest request;
  request.method = req.method;
  request.path = req.path;
  for (const auto& [name, value] : req.params) {
    request.params.emplace(name, value);
  }
  // get_header_value gives an empty string for a missing header, so the check keeps "not sent"
  // (unset) apart from "sent empty".
  if (req.has_header("Authorization")) {
    request.authorization = req.get_header_value("Authorization");
  }
  if (req.has_header("Accept")) {
    request.accept = req.get_header_value("Accept");
  }
  request.body = req.body;
  request.request_id = std::move(request_id);
  return request;
}

// A request's text as one log line shows it: control characters (a decoded %0A in a path), the
// backslash and, in text that is not UTF-8, every non-ASCII byte are written as \xNN, so that a
// request can never forge or break a line of the log.
std::string loggable(std::string_view text) {
  if (text.empty()) {
    return "-";
  }
  bool utf8 = is_valid_utf8(text);
  std::string shown;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped too, so that a path holding the four characters \x0a can be told
    // from one holding a real line feed: the first is shown as \x5cx0a, the second as \x0a.
    if (byte < 0x20 || byte == 0x7F || c == '\\' || (byte >= 0x80 && !utf8)) {
      constexpr char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace

// Lives on the heap at one address, because the server's callbacks and the listening thread hold a
// reference to it. Members are initialised in the order of their declaration, so faults and
// context must stay below the members they are built from.
struct Sandbox::Impl {
  Impl(SandboxSettings s, const Clock& c, RandomSource& r, std::ostream* l, LoginKeyPair k)
      : settings(std::move(s)),
        clock(c),
        random(r),
        log(l),
        keys(std::move(k)),
        faults(settings, clock),
        context{settings, keys, clock, random, state, stop_signal, random_mutex, nullptr} {}

  void handle(const httplib::Request& req, httplib::Response& res);
  // Requests httplib refuses itself (malformed, too large, too slow) still get an envelope, a
  // request id of their own and a log line.
  httplib::Server::HandlerResponse handle_refused(const httplib::Request& req,
                                                  httplib::Response& res);
  std::string request_id(std::uint64_t sequence) const;
  void log_request(std::uint64_t sequence, const httplib::Request& req, const std::string& outcome);

  SandboxSettings settings;
  const Clock& clock;
  RandomSource& random;
  std::ostream* log;
  std::mutex log_mutex;
  LoginKeyPair keys;
  State state;
  StopSignal stop_signal;
  std::mutex random_mutex;
  FaultInjector faults;
  // Null when no state directory is set. The context holds the same pointer without owning it;
  // start() fills in both.
  std::unique_ptr<StateStore> store;
  SandboxContext context;
  std::string request_id_prefix;
  SandboxHttpServer server;
  std::thread listener;
  // Set once listen_after_bind has returned, so that the wait in start() also ends when the accept
  // loop never ran.
  std::atomic<bool> listener_done{false};
  std::string base_url;
  std::uint16_t port = 0;
  std::once_flag stopped;
};

// Pads the number to six digits: 42 becomes 000042, and 1234567 stays whole. The size test is
// needed because 6 - digits.size() is unsigned and would wrap for longer numbers.
std::string Sandbox::Impl::request_id(std::uint64_t sequence) const {
  std::string digits = std::to_string(sequence);
  digits.insert(0, digits.size() < 6 ? 6 - digits.size() : 0, '0');
  return request_id_prefix + digits;
}

void Sandbox::Impl::log_request(std::uint64_t sequence, const httplib::Request& req,
                                const std::string& outcome) {
  if (!settings.log_requests || log == nullptr) {
    return;
  }
  // Handlers run on several threads; the lock keeps their lines from mixing. The outcome is
  // written unescaped, since the callers here pass only a status number or a fixed text.
  std::lock_guard lock(log_mutex);
  *log << "#" << sequence << " " << loggable(req.method) << " " << loggable(req.path) << " -> "
       << outcome << std::endl;
}

void Sandbox::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  FaultInjector::Decision decision = faults.admit();
  ApiRequest request = to_api_request(req, request_id(decision.sequence));

  Answer answer;
  bool dropped = false;
  bool readable = is_valid_utf8(request.path) &&
                  std::all_of(request.params.begin(), request.params.end(),
                              [](const auto& param) { return is_valid_utf8(param.second); });
  if (decision.retry_after_seconds) {
    answer = service_failure(request, ApiError{429, "RATE_LIMITED", "请求过于频繁，请稍后再试"});
    answer.retry_after = std::to_string(*decision.retry_after_seconds);
    if (settings.retry_after_date) {
      // The moment to come back, rounded up to the whole second an HTTP date can name.
      std::int64_t at = (clock.now_unix_ms() + 999) / 1000 + *decision.retry_after_seconds;
      if (auto date = format_http_date(at)) {
        answer.retry_after = std::move(*date);
      }
    }
  } else {
    if (settings.latency_ms > 0) {
      stop_signal.wait_for_ms(settings.latency_ms);
    }
    if (decision.fail) {
      answer = service_failure(
          request, ApiError{500, "INTERNAL_ERROR", "沙箱注入的服务端故障，本次请求未执行"});
    } else if (!readable) {
      // Messages quote the request's values, and answers must stay valid UTF-8.
      answer = service_failure(request, invalid_argument("请求路径与查询参数必须为 UTF-8 文本"));
    } else {
      try {
        answer = route_request(context, request);
      } catch (const std::exception&) {
        answer = service_failure(request, ApiError{500, "INTERNAL_ERROR", "沙箱内部错误"});
      }
      if (decision.drop) {
        drop_current_connection();
        dropped = true;
      }
    }
  }

  auto body = dump_json(answer.body, JsonLayout::Compact);
  if (!body.ok()) {
    answer = service_failure(request, ApiError{500, "INTERNAL_ERROR", "沙箱内部错误"});
    body = dump_json(answer.body, JsonLayout::Compact);
  }
  res.status = answer.status;
  res.set_header("X-Request-Id", request.request_id);
  if (answer.retry_after) {
    res.set_header("Retry-After", *answer.retry_after);
  }
  res.set_content(*body, "application/json; charset=utf-8");

  log_request(decision.sequence, req,
              dropped ? std::string("连接已断开（故障注入）") : std::to_string(res.status));
}

httplib::Server::HandlerResponse Sandbox::Impl::handle_refused(const httplib::Request& req,
                                                               httplib::Response& res) {
  // The dispatcher's own answers arrive here too, complete.
  if (!res.body.empty()) {
    return httplib::Server::HandlerResponse::Unhandled;
  }
  ApiError error{res.status, "BAD_REQUEST",
                 "请求无法处理（HTTP " + std::to_string(res.status) + "）"};
  if (res.status == 408) {
    error = ApiError{408, "REQUEST_TIMEOUT",
                     "请求未能在 " + std::to_string(settings.request_deadline_ms) +
                         " 毫秒内完整送达，连接已关闭"};
  } else if (res.status == 413) {
    error = ApiError{413, "PAYLOAD_TOO_LARGE", "请求体超过 1 MiB"};
  }
  std::uint64_t sequence = faults.number_refused();
  ApiRequest request;
  request.path = req.path;
  request.request_id = request_id(sequence);
  Answer answer = service_failure(request, error);
  res.status = answer.status;
  res.set_header("X-Request-Id", request.request_id);
  // The envelope quotes no part of the request, so it is always valid JSON text.
  res.set_content(dump_json(answer.body, JsonLayout::Compact).value(),
                  "application/json; charset=utf-8");
  log_request(sequence, req, std::to_string(res.status));
  return httplib::Server::HandlerResponse::Handled;
}

Sandbox::Sandbox(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Sandbox::~Sandbox() {
  stop();
}

Result<std::unique_ptr<Sandbox>> Sandbox::start(SandboxSettings settings, const Clock& clock,
                                                RandomSource& random, std::ostream* log) {
  std::unique_ptr<StateStore> store;
  if (settings.state_dir) {
    MIBU_TRY(auto opened, StateStore::open(*settings.state_dir));
    store = std::move(opened);
  }
  MIBU_TRY(auto keys, settings.private_key_file ? LoginKeyPair::load(*settings.private_key_file)
                      : store                   ? store->login_key()
                                                : LoginKeyPair::generate());
  if (settings.public_key_out) {
    MIBU_TRY_STATUS(keys.write_public_key(*settings.public_key_out));
  }
  MIBU_TRY(auto nonce, random_hex(random, 4));

  auto impl = std::make_unique<Impl>(std::move(settings), clock, random, log, std::move(keys));
  Impl& self = *impl;
  self.request_id_prefix = "sbx-" + nonce + "-";
  self.store = std::move(store);
  self.context.store = self.store.get();
  if (self.store) {
    MIBU_TRY_STATUS(self.store->load_or_seed(self.state, self.settings, clock.now_unix_ms()));
  } else {
    seed_state(self.state, self.settings, clock.now_unix_ms());
  }

  self.server.set_payload_max_length(kMaxBodyBytes);
  self.server.set_request_deadline(std::chrono::milliseconds(self.settings.request_deadline_ms));
  // Every path of every method reaches the one dispatcher, after its body has been read.
  self.server.serve(
      [&self](const httplib::Request& req, httplib::Response& res) { self.handle(req, res); });
  self.server.set_refusal_handler([&self](const httplib::Request& req, httplib::Response& res) {
    return self.handle_refused(req, res);
  });
  int port = self.server.bind_exclusive(kLoopback, self.settings.port);
  if (port <= 0) {
    SocketError error = last_socket_error();
    std::string address = std::string(kLoopback) + ":" + std::to_string(self.settings.port);
    return CliError::transport(
        "sandbox_bind_failed",
        error.address_in_use
            ? "无法监听 " + address + "：端口已被占用（可能已有另一个沙箱或程序在使用它）"
            : "无法监听 " + address + "：" + (error.any ? error.text : "未知错误"),
        std::nullopt, false);
  }
  self.port = static_cast<std::uint16_t>(port);
  self.base_url = "http://" + std::string(kLoopback) + ":" + std::to_string(port);
  self.listener = std::thread([&self] {
    self.server.listen_after_bind();
    self.listener_done = true;
  });
  // stop() only works on a running server; wait until the accept loop has begun.
  while (!self.server.is_running() && !self.listener_done) {
    std::this_thread::yield();
  }
  return std::unique_ptr<Sandbox>(new Sandbox(std::move(impl)));
}

const std::string& Sandbox::base_url() const {
  return impl_->base_url;
}

std::uint16_t Sandbox::port() const {
  return impl_->port;
}

const std::string& Sandbox::public_key_pem() const {
  return impl_->keys.public_key_pem();
}

// Runs once, however often it is called; a second caller waits until the first has finished. The
// signal goes first, because a handler still waiting would hold up the join.
void Sandbox::stop() {
  std::call_once(impl_->stopped, [this] {
    impl_->stop_signal.trigger();
    impl_->server.stop();
    if (impl_->listener.joinable()) {
      impl_->listener.join();
    }
  });
}

}  // namespace mibu::sandbox
