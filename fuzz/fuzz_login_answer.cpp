// The login service's answers, end to end: login_partner and query_permission against a server
// on 127.0.0.1 that answers every request with the fuzz input as a 200 body. Properties:
// - a login succeeds exactly when the body is an envelope with code 0 and a data object whose
//   token is a non-blank string; the session then holds the trimmed token and the data members
//   mapped as documented, is the context's current session, and reads back equal from the
//   session file it was written to;
// - a failed login leaves the current session alone and its error prints in both forms;
// - the permission summary has exactly its three members, absoluteExpiresAt copied from data
//   and monthlyOrderingEnabled as a boolean decided by the documented rule.
#include <httplib.h>
#include <unistd.h>
#include <algorithm>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <sstream>
#include <thread>

#include "auth/login_service.hpp"
#include "auth/password_crypto.hpp"
#include "auth/session_store.hpp"
#include "core/text.hpp"
#include "support/fuzz_support.hpp"

namespace {

using mibu::Json;

class AnswerServer {
 public:
  AnswerServer() {
    auto answer = [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.status = 200;
      res.set_content(body_, "application/json");
    };
    // Without it the answer waits for the client's delayed acknowledgement.
    server_.set_tcp_nodelay(true);
    server_.Get(".*", answer);
    server_.Post(".*", answer);
    port_ = server_.bind_to_any_port("127.0.0.1");
    // Bound means listening: requests queue until the thread accepts them.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  // Lives as long as the process: libFuzzer ends it with exit().
  AnswerServer(const AnswerServer&) = delete;

  void set_body(std::string body) {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::mutex mutex_;
  std::string body_;
  int port_ = 0;
};

AnswerServer& server() {
  static auto* instance = new AnswerServer();
  return *instance;
}

std::filesystem::path session_file() {
  // tmpfs when there is one: the store syncs every write.
  static const std::filesystem::path path = [] {
    std::filesystem::path base = std::filesystem::exists("/dev/shm")
                                     ? std::filesystem::path("/dev/shm")
                                     : std::filesystem::temp_directory_path();
    return base / ("mibu-fuzz-login-" + std::to_string(::getpid())) / "sessions.json";
  }();
  return path;
}

std::optional<std::int64_t> int64_member(const Json& data, const char* name) {
  auto it = data.find(name);
  if (it == data.end()) {
    return std::nullopt;
  }
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
  }
  if (it->is_number_integer()) {
    return it->get<std::int64_t>();
  }
  return std::nullopt;
}

// A decimal floating-point text: sign, digits with at most one point, optional exponent.
bool reference_positive(const std::string& text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    ++i;
  }
  std::size_t digits = 0;
  bool point = false;
  for (; i < text.size(); ++i) {
    if (text[i] >= '0' && text[i] <= '9') {
      ++digits;
    } else if (text[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits == 0) {
    return false;
  }
  if (i < text.size()) {
    if (text[i] != 'e' && text[i] != 'E') {
      return false;
    }
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      ++i;
    }
    if (i == text.size()) {
      return false;
    }
    for (; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') {
        return false;
      }
    }
  }
  return std::strtod(text.c_str(), nullptr) > 0;
}

bool reference_monthly(const Json& data) {
  if (!data.is_object()) {
    return false;
  }
  if (auto it = data.find("monthlyOrderingEnabled"); it != data.end() && it->is_boolean()) {
    return it->get<bool>();
  }
  auto amount = data.find("monamount");
  if (amount == data.end()) {
    return false;
  }
  if (amount->is_number()) {
    return amount->get<double>() > 0;
  }
  return amount->is_string() && reference_positive(amount->get<std::string>());
}

void check_login(mibu::GatewayContext& ctx, const std::string& body,
                 const std::optional<mibu::MallJsonResult>& read) {
  mibu::PartnerSession before;
  before.base_url = ctx.base_url;
  before.account = "before";
  before.token = "before-token";
  ctx.set_current_session(before);

  auto session = mibu::login_partner(ctx);
  std::optional<std::string> token;
  if (read && read->code == 0 && read->data && read->data->is_object()) {
    auto it = read->data->find("token");
    if (it && it->is_string()) {
      token = mibu::trim_copy(it->string());
    }
  }
  // A token with a control character would break every later request: refused.
  bool expect_ok =
      token && !token->empty() && std::none_of(token->begin(), token->end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
      });
  FUZZ_CHECK(session.ok() == expect_ok, body);
  if (!session.ok()) {
    FUZZ_CHECK(ctx.current_session() == before, body);
    mibu::fuzz::check_error_prints(session.error());
    return;
  }
  const Json data = read->data->to_json();
  FUZZ_CHECK(session->token == *token, body);
  FUZZ_CHECK(session->account == "13800000000" && session->base_url == ctx.base_url, body);
  FUZZ_CHECK(session->user_id == int64_member(data, "id"), body);
  FUZZ_CHECK(session->idle_timeout_seconds == int64_member(data, "idleTimeoutSeconds"), body);
  FUZZ_CHECK(session->absolute_expires_at_ms == int64_member(data, "absoluteExpiresAt"), body);
  auto version = int64_member(data, "tokenVersion");
  FUZZ_CHECK(session->token_version.has_value() == version.has_value(), body);
  if (version) {
    FUZZ_CHECK(static_cast<std::uint32_t>(*session->token_version) ==
                   static_cast<std::uint32_t>(static_cast<std::uint64_t>(*version)),
               body);
  }
  auto channel = data.find("chnl");
  FUZZ_CHECK(session->channel == (channel != data.end() && channel->is_string()
                                      ? std::optional<std::string>(channel->get<std::string>())
                                      : std::nullopt),
             body);
  FUZZ_CHECK(ctx.current_session() == *session, body);
  auto stored = mibu::load_session(session_file(), mibu::session_key(ctx.base_url, "13800000000"));
  FUZZ_CHECK(stored.ok() && *stored == *session, body);
}

void check_permission(mibu::GatewayContext& ctx, const std::string& body,
                      const std::optional<mibu::MallJsonResult>& read) {
  auto summary = mibu::query_permission(ctx, "token-1");
  bool expect_ok = read && read->code == 0 && read->data;
  FUZZ_CHECK(summary.ok() == expect_ok, body);
  if (!summary.ok()) {
    mibu::fuzz::check_error_prints(summary.error());
    return;
  }
  const Json data = read->data->to_json();
  FUZZ_CHECK(summary->is_object() && summary->size() == 3, body);
  FUZZ_CHECK(summary->at("authenticated") == true, body);
  Json expires(nullptr);
  if (data.is_object() && data.contains("absoluteExpiresAt")) {
    expires = data.at("absoluteExpiresAt");
  }
  FUZZ_CHECK(summary->at("absoluteExpiresAt") == expires, body);
  FUZZ_CHECK(summary->at("monthlyOrderingEnabled") == reference_monthly(data), body);
  FUZZ_CHECK(mibu::dump_json(*summary, mibu::JsonLayout::Pretty).ok(), body);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mibu::init_http_runtime();
  server();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body(mibu::fuzz::as_text(data, size));
  server().set_body(body);
  auto parsed = mibu::read_mall_json_result(body);
  std::optional<mibu::MallJsonResult> read;
  if (parsed) {
    read = std::move(parsed).value();
  }

  // One context for the whole run, as one invocation has: its client keeps the connection.
  static mibu::fuzz::FixedClock clock;
  static mibu::fuzz::CountingRandom random;
  static std::istringstream in;
  static mibu::Host host{in, [](std::string_view) { return std::optional<std::string>(); }, clock,
                         random};
  static mibu::GatewayContext* ctx = [] {
    auto http = mibu::build_http_client(std::chrono::seconds(5));
    FUZZ_CHECK(http.ok(), "http client");
    return new mibu::GatewayContext(
        server().base_url(), std::string(mibu::builtin_public_key_pem()),
        mibu::Credentials{" 13800000000 ", std::string("secret"), std::nullopt}, session_file(),
        std::move(http).value(), host);
  }();
  std::filesystem::remove(session_file());
  check_login(*ctx, body, read);
  check_permission(*ctx, body, read);
  return 0;
}
