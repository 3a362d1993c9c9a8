#include "auth/login_service.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <utility>

#include "auth/password_crypto.hpp"
#include "auth/session_store.hpp"
#include "core/text.hpp"
#include "gateway/gateway_call.hpp"
#include "gateway/http_client.hpp"
#include "gateway/wire_log.hpp"

namespace mibu {

namespace {

constexpr char kAccept[] = "application/vnd.mibu.partner+json";

// The service's codes for a refused or expired login.
constexpr std::int64_t kAuthCodeLow = -40199;
constexpr std::int64_t kAuthCodeHigh = -40100;

// Both ends are included: -40100 and -40199 are login codes, -40099 and -40200 are not.
bool is_auth_code(std::int32_t code) {
  return code >= kAuthCodeLow && code <= kAuthCodeHigh;
}

// An integer member that fits a signed 64-bit value; any other JSON type, a fraction or a
// value beyond that range counts as absent.
std::optional<std::int64_t> int64_member(const JsonValue& object, const char* name) {
  auto it = object.find(name);
  if (!it) {
    return std::nullopt;
  }
  return it->int64();
}

std::optional<std::string> string_member(const JsonValue& object, const char* name) {
  auto it = object.find(name);
  if (!it || !it->is_string()) {
    return std::nullopt;
  }
  return std::string(it->string());
}

// The session a successful login describes. data has already been checked for a token.
PartnerSession session_from(const GatewayContext& ctx, std::string account, std::string token,
                            const JsonValue& data) {
  PartnerSession session;
  session.base_url = ctx.base_url;
  session.account = std::move(account);
  session.token = std::move(token);
  session.user_id = int64_member(data, "id");
  session.channel = string_member(data, "chnl");
  if (auto version = int64_member(data, "tokenVersion")) {
    // Only the low 32 bits are kept, read as a signed value.
    session.token_version =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*version)));
  }
  session.idle_timeout_seconds = int64_member(data, "idleTimeoutSeconds");
  session.absolute_expires_at_ms = int64_member(data, "absoluteExpiresAt");
  // One reading of the clock for both, so that they never disagree.
  const std::int64_t now_ms = ctx.host.clock.now_unix_ms();
  session.updated_at_ms = now_ms;
  session.updated_at_unix = now_ms / 1000 - (now_ms % 1000 < 0 ? 1 : 0);
  return session;
}

// A decimal number written as text: an optional sign, digits with at most one decimal point,
// and an optional exponent. Whether it is greater than zero; text of any other form is zero.
bool decimal_text_is_positive(std::string_view text) {
  std::string_view rest = text;
  bool negative = false;
  // from_chars accepts no leading '+', so the sign is taken off and remembered. Only one is
  // removed: in "--5" the second '-' stops the digit loop at once and the result is false.
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // The form is checked by hand before from_chars runs, because that function would also accept
  // texts such as "inf".
  std::size_t i = 0;
  std::size_t digits = 0;
  bool point = false;
  for (; i < rest.size(); ++i) {
    char c = rest[i];
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  // "", "." and "abc" end here, while ".5" and "5." go on.
  if (digits == 0) {
    return false;
  }
  bool negative_exponent = false;
  if (i < rest.size()) {
    if (rest[i] != 'e' && rest[i] != 'E') {
      return false;
    }
    std::size_t j = i + 1;
    if (j < rest.size() && (rest[j] == '+' || rest[j] == '-')) {
      negative_exponent = rest[j] == '-';
      ++j;
    }
    // "1e" and "1e+" have no exponent digits.
    if (j == rest.size()) {
      return false;
    }
    for (; j < rest.size(); ++j) {
      if (rest[j] < '0' || rest[j] > '9') {
        return false;
      }
    }
  }
  double value = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
  // from_chars leaves value at 0 on this error, so the exponent's sign has to decide: "1e999"
  // gives true, "1e-999" false.
  if (ec == std::errc::result_out_of_range) {
    // Too large reads as infinity, too small as zero.
    return !negative && !negative_exponent;
  }
  if (ec != std::errc() || end != rest.data() + rest.size()) {
    return false;
  }
  return !negative && value > 0;
}

bool monthly_ordering_enabled(const JsonValue& data) {
  using Kind = JsonDocument::Kind;
  if (!data.is_object()) {
    return false;
  }
  if (auto it = data.find("monthlyOrderingEnabled");
      it && (it->kind() == Kind::True || it->kind() == Kind::False)) {
    return it->kind() == Kind::True;
  }
  auto amount = data.find("monamount");
  if (!amount) {
    return false;
  }
  if (amount->kind() == Kind::Integer || amount->kind() == Kind::Unsigned ||
      amount->kind() == Kind::Float) {
    return amount->number() > 0;
  }
  if (amount->is_string()) {
    return decimal_text_is_positive(amount->string());
  }
  return false;
}

// The login body, {"account":…,"cId":…,"isnewtype":true,"pwd":…} in that (byte) order, built in
// one buffer of its final size so that no outgrown copy of the encrypted password is left.
Result<std::string> login_body(const std::string& account, std::uint32_t c_id,
                               std::string_view encrypted) {
  Json head{{"account", account}, {"cId", c_id}, {"isnewtype", true}};
  MIBU_TRY(auto head_text, dump_json(head, JsonLayout::Compact));
  std::string& text = head_text;
  // Without its closing brace the object can take one more member at the end. Account "a", cId 1
  // and the ciphertext "QUJD" give {"account":"a","cId":1,"isnewtype":true,"pwd":"QUJD"}.
  text.pop_back();  // the closing brace
  constexpr std::string_view kPwd = ",\"pwd\":\"";
  // The 2 in the reserved size stands for the closing quote and brace, so none of the appends has
  // to reallocate and leave an old buffer behind.
  std::string body;
  // Base64 text needs no escaping inside a JSON string.
  body.reserve(text.size() + kPwd.size() + encrypted.size() + 2);
  body += text;
  body += kPwd;
  body += encrypted;
  body += "\"}";
  return body;
}

}  // namespace

Result<PartnerSession> login_partner(GatewayContext& ctx) {
  if (!ctx.credentials) {
    return CliError::auth(
        "missing_credentials",
        "未提供合作方账号与密码（请传 MIBU_PARTNER_ACCOUNT / MIBU_PARTNER_PASSWORD）");
  }
  const Credentials& credentials = *ctx.credentials;
  std::string account = trim_copy(credentials.account);
  if (!credentials.password || credentials.password->empty()) {
    return CliError::auth("missing_password", "登录需要提供合作方密码");
  }
  if (account.empty()) {
    return CliError::invalid("missing_account", "登录账号不能为空");
  }
  if (auto fault = session_account_fault(account)) {
    return std::move(*fault);
  }

  MIBU_TRY(auto pwd, encrypt_password(credentials.password->view(), ctx.public_key_pem));
  // The encrypted password logs in like the password itself, so it is wiped after use too.
  SecretString encrypted = std::move(pwd);
  MIBU_TRY(std::string body_text, login_body(account, ctx.c_id, encrypted.view()));

  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = ctx.base_url + "/login";
  request.headers = {{"Accept", kAccept}, {"Content-Type", "application/json"}};
  request.body = std::move(body_text);
  MIBU_TRY(const MallJsonResult result,
           call_login_service(
               ctx, std::move(request),
               {{"login_network_error", "登录请求失败：", "login_read_error", "读取登录响应失败："},
                "login_http_error",
                "登录接口返回 HTTP ",
                "login_invalid_json",
                "解析登录响应失败：",
                std::nullopt}));
  if (result.code != 0) {
    std::string message =
        result.err_msg ? *result.err_msg : "登录失败（code=" + std::to_string(result.code) + "）";
    bool credentials_refused =
        is_auth_code(result.code) || message.find("密码") != std::string::npos ||
        message.find("账号") != std::string::npos || message.find("锁定") != std::string::npos;
    if (credentials_refused) {
      return CliError::auth("AUTH_FAILED", std::move(message));
    }
    // Other refusals may carry internal details; the user gets the fixed text instead.
    return CliError::request_rejected();
  }
  if (!result.data) {
    return CliError::auth("login_empty_data", "登录响应缺少 data 字段");
  }
  const JsonValue& data = *result.data;
  std::optional<std::string> token;
  if (data.is_object()) {
    if (auto raw = string_member(data, "token")) {
      token = trim_copy(*raw);
    }
  }
  if (!token || token->empty()) {
    return CliError::auth("login_missing_token", "登录响应缺少 token");
  }
  // The token becomes a header value of every later request: one with a control character
  // (a line break above all) would break them all, or add headers of the gateway's choosing.
  if (std::any_of(token->begin(), token->end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
      })) {
    return CliError::auth("login_invalid_token", "登录响应中的 token 含有控制字符，已拒绝");
  }

  PartnerSession session = session_from(ctx, std::move(account), std::move(*token), data);
  if (ctx.session_path) {
    MIBU_TRY_STATUS(store_session(*ctx.session_path, session, ctx.host.clock.now_unix_ms()));
  }
  ctx.set_current_session(session);
  return session;
}

Result<Json> query_permission(GatewayContext& ctx, const std::string& token) {
  HttpRequest request;
  request.method = HttpMethod::Get;
  request.url = ctx.base_url + "/login/permission?cId=" + std::to_string(ctx.c_id);
  request.headers = {{"Accept", kAccept}, {"Authorization", token}};
  MIBU_TRY(const MallJsonResult result,
           call_login_service(ctx, std::move(request),
                              {{"permission_network_error", "查询登录权限失败：",
                                "permission_read_error", "读取权限响应失败："},
                               "permission_http_error",
                               "权限接口返回 HTTP ",
                               "permission_invalid_json",
                               "解析权限响应失败：",
                               "登录会话已失效"}));
  if (result.code != 0) {
    if (is_auth_code(result.code)) {
      return CliError::auth("AUTH_FAILED",
                            result.err_msg
                                ? *result.err_msg
                                : "查询权限失败（code=" + std::to_string(result.code) + "）");
    }
    return CliError::request_rejected();
  }
  if (!result.data) {
    return CliError::auth("AUTH_FAILED", "登录状态已失效");
  }
  const JsonValue& data = *result.data;
  // Of data only what the summary shows is taken out.
  Json expires(nullptr);
  if (auto it = data.find("absoluteExpiresAt")) {
    expires = it->to_json();
  }
  return Json{{"absoluteExpiresAt", std::move(expires)},
              {"authenticated", true},
              {"monthlyOrderingEnabled", monthly_ordering_enabled(data)}};
}

std::optional<std::string> revoke_remote_session(GatewayContext& ctx, const std::string& token) {
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = ctx.base_url + "/login/logout";
  request.headers = {{"Authorization", token}};
  // The body is never read: a 2xx is a revocation, a 401 a token the gateway no longer knows.
  HttpOutcome outcome = send_request(ctx, request);
  if (!outcome.ok()) {
    return outcome.error().error;
  }
  const HttpResponse& response = outcome.value();
  if (response.succeeded() || response.status == 401) {
    return std::nullopt;
  }
  return "HTTP " + std::to_string(response.status);
}

}  // namespace mibu
