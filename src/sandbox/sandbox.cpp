#include "sandbox/sandbox.hpp"

#include <algorithm>
#include <atomic>
#include <ostream>
#include <thread>

#include "core/text.hpp"
#include "sandbox/faults.hpp"
#include "sandbox/http_server.hpp"
#include "sandbox/router.hpp"
#include "sandbox/state.hpp"

namespace mibu::sandbox {

namespace {

constexpr char kLoopback[] = "127.0.0.1";
constexpr std::size_t kMaxBodyBytes = 1 << 20;

ApiRequest to_api_request(const httplib::Request& req, std::string request_id) {
  ApiRequest request;
  request.method = req.method;
  request.path = req.path;
  for (const auto& [name, value] : req.params) {
    request.params.emplace(name, value);
  }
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

}  // namespace

struct Sandbox::Impl {
  Impl(SandboxSettings s, const Clock& c, RandomSource& r, std::ostream* l, LoginKeyPair k)
      : settings(std::move(s)),
        clock(c),
        random(r),
        log(l),
        keys(std::move(k)),
        faults(settings, clock),
        context{settings, keys, clock, random, state, stop_signal, random_mutex} {}

  void handle(const httplib::Request& req, httplib::Response& res);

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
  SandboxContext context;
  std::string request_id_prefix;
  SandboxHttpServer server;
  std::thread listener;
  std::atomic<bool> listener_done{false};
  std::string base_url;
  std::uint16_t port = 0;
  std::once_flag stopped;
};

void Sandbox::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  FaultInjector::Decision decision = faults.admit();
  std::string sequence = std::to_string(decision.sequence);
  sequence.insert(0, sequence.size() < 6 ? 6 - sequence.size() : 0, '0');
  ApiRequest request = to_api_request(req, request_id_prefix + sequence);

  Answer answer;
  bool dropped = false;
  bool readable = is_valid_utf8(request.path) &&
                  std::all_of(request.params.begin(), request.params.end(),
                              [](const auto& param) { return is_valid_utf8(param.second); });
  if (decision.retry_after_seconds) {
    answer = service_failure(request, ApiError{429, "RATE_LIMITED", "请求过于频繁，请稍后再试"});
    answer.retry_after = std::to_string(*decision.retry_after_seconds);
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

  if (settings.log_requests && log != nullptr) {
    std::lock_guard lock(log_mutex);
    *log << "#" << decision.sequence << " " << req.method << " " << req.path << " -> "
         << (dropped ? std::string("连接已断开（故障注入）") : std::to_string(res.status))
         << std::endl;
  }
}

Sandbox::Sandbox(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Sandbox::~Sandbox() {
  stop();
}

Result<std::unique_ptr<Sandbox>> Sandbox::start(SandboxSettings settings, const Clock& clock,
                                                RandomSource& random, std::ostream* log) {
  auto keys = settings.private_key_file ? LoginKeyPair::load(*settings.private_key_file)
                                        : LoginKeyPair::generate();
  if (!keys.ok()) {
    return std::move(keys).error();
  }
  if (settings.public_key_out) {
    if (Status written = keys->write_public_key(*settings.public_key_out); !written.ok()) {
      return std::move(written).error();
    }
  }
  auto nonce = random_hex(random, 4);
  if (!nonce.ok()) {
    return std::move(nonce).error();
  }

  auto impl = std::make_unique<Impl>(std::move(settings), clock, random, log, std::move(*keys));
  Impl& self = *impl;
  self.request_id_prefix = "sbx-" + *nonce + "-";
  seed_state(self.state, self.settings, clock.now_unix_ms());

  self.server.set_payload_max_length(kMaxBodyBytes);
  // Every path of every method reaches the one dispatcher, after httplib has read the body.
  auto dispatch = [&self](const httplib::Request& req, httplib::Response& res) {
    self.handle(req, res);
  };
  self.server.Get(".*", dispatch);
  self.server.Post(".*", dispatch);
  self.server.Put(".*", dispatch);
  self.server.Patch(".*", dispatch);
  self.server.Delete(".*", dispatch);
  self.server.Options(".*", dispatch);
  // Requests httplib refuses itself (malformed, too large) still get an envelope.
  self.server.set_error_handler(httplib::Server::HandlerWithResponse(
      [&self](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        ApiRequest request;
        request.path = req.path;
        request.request_id = self.request_id_prefix + "httplib";
        Answer answer = service_failure(
            request, ApiError{res.status, res.status == 413 ? "PAYLOAD_TOO_LARGE" : "BAD_REQUEST",
                              "请求无法处理（HTTP " + std::to_string(res.status) + "）"});
        res.set_header("X-Request-Id", request.request_id);
        res.set_content(dump_json(answer.body, JsonLayout::Compact).value(),
                        "application/json; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
      }));
  int port =
      self.settings.port == 0
          ? self.server.bind_to_any_port(kLoopback)
          : (self.server.bind_to_port(kLoopback, self.settings.port) ? self.settings.port : -1);
  if (port <= 0) {
    return CliError::transport(
        "sandbox_bind_failed",
        "无法监听 " + std::string(kLoopback) + ":" + std::to_string(self.settings.port),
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
