// The login service: POST /login, GET /login/permission, POST /login/logout, answering in
// MallJsonResult {code, errMsg, data} where code 0 is success.

#include "core/text.hpp"
#include "sandbox/body_fields.hpp"
#include "sandbox/handlers.hpp"

namespace mibu::sandbox {

namespace {

constexpr char kPartnerMediaType[] = "application/vnd.mibu.partner+json";
constexpr int kClientKind = 4;

// Refusal codes of the login service; the client treats -40199..-40100 as authentication
// failures.
constexpr int kMalformedRequest = -1;
constexpr int kWrongCredentials = -40101;
constexpr int kUndecryptablePassword = -40102;
constexpr int kSessionInvalid = -40110;

Answer malformed(int status, std::string message) {
  return mall_answer(status, kMalformedRequest, std::move(message), nullptr);
}

// The login service speaks only its vendor media type.
std::optional<Answer> check_accept(const ApiRequest& request) {
  // A substring test, so an Accept that lists several types or adds parameters passes as long as
  // the vendor type stands somewhere in it. A request without the header is refused.
  if (!request.accept || request.accept->find(kPartnerMediaType) == std::string::npos) {
    return malformed(406, std::string("登录服务只接受 Accept: ") + kPartnerMediaType);
  }
  return std::nullopt;
}

// Compares every byte whatever the first difference, so that the time taken tells nothing about
// where a guess went wrong.
bool same_secret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) {
    return false;
  }
  // Differences are gathered with OR, so a later equal byte cannot clear an earlier mismatch: 'a'
  // ^ 'b' leaves 3, and OR with 0 keeps it 3. volatile keeps the compiler from ending the loop at
  // the first difference.
  volatile unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference = difference | static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

struct LoginBody {
  std::string account;
  std::string pwd;
};

// Exactly {"account","cId","isnewtype","pwd"} with cId 4 and isnewtype true.
ApiResult<LoginBody> read_login_body(const std::string& body) {
  MIBU_TRY(auto fields, BodyFields::parse(body));
  auto account = fields.text("account");
  auto c_id = fields.i64("cId");
  auto is_new_type = fields.boolean("isnewtype");
  auto pwd = fields.text("pwd");
  // The four fields are read first and their errors looked at in this order, so a body with
  // several wrong types reports the first of account, cId, isnewtype and pwd. A field that is
  // absent is no error yet; the checks below catch it as an empty optional.
  for (const ApiError* error :
       {account.ok() ? nullptr : &account.error(), c_id.ok() ? nullptr : &c_id.error(),
        is_new_type.ok() ? nullptr : &is_new_type.error(), pwd.ok() ? nullptr : &pwd.error()}) {
    if (error != nullptr) {
      return *error;
    }
  }
  MIBU_TRY_STATUS(fields.only_known());
  // Trimming serves the emptiness test alone: the account is returned, and later looked up,
  // exactly as sent.
  if (!*account || trim(**account).empty()) {
    return param_missing("account 不能为空");
  }
  if (!*pwd || (*pwd)->empty()) {
    return param_missing("pwd 不能为空");
  }
  if (!*c_id || **c_id != kClientKind) {
    return invalid_argument("cId 必须为 4");
  }
  if (!*is_new_type || !**is_new_type) {
    return invalid_argument("isnewtype 必须为 true");
  }
  return LoginBody{**account, **pwd};
}

}  // namespace

Answer handle_login(SandboxContext& context, const ApiRequest& request) {
  if (auto refused = check_accept(request)) {
    return *refused;
  }
  auto body = read_login_body(request.body);
  if (!body.ok()) {
    return malformed(400, "登录请求格式错误：" + body.error().message);
  }
  // Decrypted before the state lock is taken, so that the RSA work does not hold up other
  // requests. The failure travels as HTTP 200 with the refusal code in the body, as wrong
  // credentials do below.
  auto password = context.keys.decrypt_password(body->pwd);
  if (!password) {
    return mall_answer(200, kUndecryptablePassword,
                       "密码密文无法解密，请用登录公钥按 RSA PKCS#1 v1.5 加密后做 Base64 编码",
                       nullptr);
  }

  std::string token;
  {
    // The random source is shared between requests and has its own mutex. The block ends before
    // the state lock is taken, so this function never holds both and sets no locking order between
    // them.
    std::lock_guard lock(context.random_mutex);
    auto hex = random_hex(context.random, 24);
    if (!hex.ok()) {
      return mall_answer(500, kMalformedRequest, "生成登录 Token 失败", nullptr);
    }
    token = "sbx" + *hex;
  }

  std::int64_t now = context.clock.now_unix_ms();
  std::lock_guard lock(context.state.mutex);
  auto it = context.state.accounts.find(body->account);
  // Unknown account and wrong password are indistinguishable to the caller.
  if (it == context.state.accounts.end() || !same_secret(it->second.password, *password)) {
    return mall_answer(200, kWrongCredentials, "账号或密码错误", nullptr);
  }
  AccountData& account = it->second;
  Session session;
  session.account = account.account;
  // Raised first, then copied: an account at version 3 goes to 4 and the new session carries 4.
  // Nothing before this point changes the account, so a refused login leaves the version alone.
  session.token_version = ++account.token_version;
  session.issued_ms = now;
  // The lifetime is in seconds and the clock in milliseconds: 3600 seconds put the end 3,600,000
  // ms after now.
  session.absolute_expires_ms = now + context.settings.token_lifetime_seconds * 1000;
  session.last_used_ms = now;
  context.state.sessions[token] = session;

  OrderedJson data = OrderedJson::object();
  data["token"] = token;
  data["id"] = account.user_id;
  data["chnl"] = "OPEN_API";
  data["tokenVersion"] = session.token_version;
  data["idleTimeoutSeconds"] = context.settings.idle_timeout_seconds;
  data["absoluteExpiresAt"] = session.absolute_expires_ms;
  return mall_answer(200, 0, std::nullopt, std::move(data));
}

Answer handle_permission(SandboxContext& context, const ApiRequest& request) {
  if (auto refused = check_accept(request)) {
    return *refused;
  }
  auto c_id = request.param("cId");
  // Compared as text, so "4" passes and "04" does not.
  if (!c_id.ok() || !*c_id || **c_id != std::to_string(kClientKind)) {
    return malformed(400, "查询参数 cId 必须为 4");
  }
  std::int64_t now = context.clock.now_unix_ms();
  std::lock_guard lock(context.state.mutex);
  auto account_name = authenticate(context.state, context.settings, request.authorization, now);
  if (!account_name.ok()) {
    return mall_answer(401, kSessionInvalid, account_name.error().message, nullptr);
  }
  const AccountData& account = context.state.accounts.at(*account_name);
  // Use above the limit is shown as nothing left: a limit of 100 with 130 used gives -30, which is
  // answered as zero.
  Decimal available = account.credit_limit - monthly_credit_used(account, now);
  if (available.is_negative()) {
    available = Decimal();
  }
  OrderedJson data = OrderedJson::object();
  data["monamount"] = available.money();
  if (!context.settings.permission_without_flag) {
    data["monthlyOrderingEnabled"] = !account.credit_limit.is_zero();
  }
  // Relies on authenticate having accepted this same token under the lock still held: the header
  // must have a value and its session must exist, or at() throws.
  data["absoluteExpiresAt"] = context.state.sessions.at(*request.authorization).absolute_expires_ms;
  return mall_answer(200, 0, std::nullopt, std::move(data));
}

Answer handle_logout(SandboxContext& context, const ApiRequest& request) {
  std::lock_guard lock(context.state.mutex);
  // A request without the header takes the same path as an unknown token. The session is marked
  // revoked and stays in the map, so a second logout with that token finds the mark and is
  // answered kSessionInvalid.
  auto it = request.authorization ? context.state.sessions.find(*request.authorization)
                                  : context.state.sessions.end();
  if (it == context.state.sessions.end() || it->second.revoked) {
    return mall_answer(200, kSessionInvalid, "登录状态已失效", nullptr);
  }
  it->second.revoked = true;
  return mall_answer(200, 0, std::nullopt, nullptr);
}

}  // namespace mibu::sandbox
