#include "gateway/gateway_call.hpp"

#include <algorithm>
#include <new>

#include "core/interrupt.hpp"
#include "core/secret.hpp"
#include "core/text.hpp"
#include "gateway/retry.hpp"
#include "gateway/wire_log.hpp"

namespace mibu {

namespace {

// X-Request-Id and Retry-After are only trusted when they are plain visible ASCII (space to
// "~", and tab); anything else could not be quoted safely in a message or an error document.
std::optional<std::string> usable_header(const HttpResponse& response, std::string_view name) {
  std::optional<std::string> value = response.header(name);
  if (!value || value->empty()) {
    return std::nullopt;
  }
  for (char c : *value) {
    auto u = static_cast<unsigned char>(c);
    if (!((u >= 0x20 && u <= 0x7E) || u == '\t')) {
      return std::nullopt;
    }
  }
  return value;
}

CliError unusable_response(std::uint16_t status, bool is_write) {
  if (status == 403) {
    return CliError::forbidden_access();
  }
  if (status == 401) {
    return CliError::auth_failed();
  }
  std::string message = "服务返回了无法使用的响应（HTTP " + std::to_string(status) + "）";
  if (status >= 500 && status <= 599) {
    return CliError::transport("INTERNAL_ERROR", std::move(message), status, is_write);
  }
  return CliError::transport("invalid_response", std::move(message), status, is_write);
}

CliError refused(const std::string& path, const OpenApiResponse& envelope,
                 const HttpResponse& response, bool is_write) {
  std::string code = trim_copy(envelope.code);
  if (code.empty()) {
    code = "UNKNOWN_ERROR";
  }
  std::string message =
      trim(envelope.message).empty() ? path + " 返回错误：" + code : envelope.message;
  if (response.status == 429) {
    if (auto retry_after = usable_header(response, "Retry-After")) {
      // A number of seconds gets its unit; an HTTP date (or anything else) is quoted as it came.
      bool seconds = std::all_of(retry_after->begin(), retry_after->end(),
                                 [](char c) { return c >= '0' && c <= '9'; });
      message += "（Retry-After: " + *retry_after + (seconds ? "s" : "") + "）";
    }
  }
  CliError error = classify_gateway_error(response.status, code, message, is_write);
  std::optional<std::string> trace_id = envelope.request_id;
  if (!trace_id) {
    trace_id = usable_header(response, "X-Request-Id");
  }
  return with_trace_id(std::move(error), std::move(trace_id));
}

// Memory ran out for the answer. A read fails as it would anywhere else (exit code 1); after a
// write the outcome is unknown, so it is an uncertain write, for which the command adds its key.
CliError out_of_memory(const std::string& path, bool is_write) {
  if (!is_write) {
    return CliError::out_of_memory();
  }
  return CliError::transport("out_of_memory", "内存不足，未能读取 " + path + " 的响应",
                             std::nullopt, true);
}

// "1.234 秒" for the --verbose notes on waits.
std::string seconds_text(std::int64_t ms) {
  std::string fraction = std::to_string(ms % 1000);
  fraction.insert(0, 3 - fraction.size(), '0');
  return concat({std::to_string(ms / 1000), ".", fraction, " 秒"});
}

// Everything after the answer arrived.
Result<JsonValue> read_answer(const GatewayRequest& request, HttpResponse& response,
                              const TypedData* typed) {
  const std::string& path = request.path;
  // The body moves into the parsed answer: a large answer is held once.
  auto read = read_open_api_response(std::move(response.body), typed);
  if (!read) {
    return with_trace_id(unusable_response(response.status, request.is_write),
                         usable_header(response, "X-Request-Id"));
  }
  OpenApiResponse& envelope = *read;
  if (!envelope.success) {
    return refused(path, envelope, response, request.is_write);
  }
  if (envelope.data) {
    return std::move(*envelope.data);
  }
  // An absent data is read as null; only a record type can refuse that.
  if (typed != nullptr && typed->check) {
    if (auto fault = typed->check(JsonValue())) {
      return CliError::transport("empty_data", path + " 成功响应缺少 data 字段：" + *fault,
                                 response.status, request.is_write);
    }
  }
  return JsonValue();
}

// The audit line's key of a write: the upstreamOrderNo or requestId exactly as the body carries
// it to the gateway.
AuditNote audit_note(const GatewayRequest& request, int attempt) {
  AuditNote note;
  note.attempt = attempt;
  if (!request.is_write || !request.body || !request.body->is_object()) {
    return note;
  }
  for (const char* name : {"upstreamOrderNo", "requestId"}) {
    auto found = request.body->find(name);
    if (found != request.body->end() && found->is_string()) {
      note.key_name = name;
      note.key_value = found->get_ref<const std::string&>();
      break;
    }
  }
  return note;
}

// What one attempt tells the retry loop.
struct Attempt {
  bool transient = false;     // failed in passing: worth sending again
  bool rate_limited = false;  // HTTP 429
  std::optional<std::int64_t> retry_after_ms;
};

// The failures the loop retries: the request not sent or its answer not read (but not for an
// interrupt, nor for memory that ran out), an HTTP 5xx, the codes the classification counts as
// server failures, a 429, and ORDER_IN_PROGRESS (the same order number is still being worked on).
bool transient_answer(std::uint16_t status, const CliError& error) {
  const CliError& e = error.innermost();
  if (e.code() == "out_of_memory") {
    return false;
  }
  return status == 429 || (status >= 500 && status <= 599) ||
         (e.kind() == ErrorKind::Transport && e.code() == "INTERNAL_ERROR") ||
         e.code() == "ORDER_IN_PROGRESS";
}

Result<JsonValue> attempt_once(GatewayContext& ctx, const GatewayRequest& request,
                               const HttpRequest& http, const TypedData* typed, int attempt,
                               Attempt& facts) {
  const std::string& path = request.path;
  HttpOutcome outcome = send_request(ctx, http, audit_note(request, attempt));
  if (!outcome.ok()) {
    facts.transient =
        !outcome.error().out_of_memory && !outcome.error().refused && !interrupt_requested();
    return http_failure_error(outcome.error(), path, request.is_write,
                              {"request_failed", "请求 " + path + " 失败：", "response_read_failed",
                               "读取 " + path + " 响应失败：", true});
  }
  HttpResponse& response = outcome.value();
  const std::uint16_t status = response.status;
  facts.rate_limited = status == 429;
  if (auto retry_after = usable_header(response, "Retry-After")) {
    facts.retry_after_ms = retry_after_ms(*retry_after, ctx.host.clock.now_unix_ms());
  }
  Result<JsonValue> answer = [&]() -> Result<JsonValue> {
    try {
      return read_answer(request, response, typed);
    } catch (const std::bad_alloc&) {
      return out_of_memory(path, request.is_write);
    }
  }();
  if (!answer) {
    facts.transient = transient_answer(status, answer.error());
  }
  return answer;
}

// Waits while the gate is held (another worker got a 429). An interrupt ends the wait; the
// request then fails at once as an interrupted one.
void wait_for_gate(GatewayContext& ctx, const RetryGate& gate) {
  std::int64_t hold = gate.not_before_ms() - ctx.host.clock.now_unix_ms();
  if (hold > 0) {
    verbose_note(ctx, concat({"重试：网关限流，等待 ", seconds_text(hold), "后再发请求"}));
    ctx.host.sleeper.sleep_ms(hold);
  }
}

}  // namespace

Result<JsonValue> call_gateway(GatewayContext& ctx, const GatewayRequest& request,
                               const std::optional<std::string>& token, const TypedData* typed) {
  const std::string& path = request.path;
  HttpRequest http;
  http.method = request.method;
  http.url = ctx.base_url + path;
  http.send_once = request.is_write;
  if (token) {
    http.headers.emplace_back("Authorization", *token);
  }
  if (request.body) {
    // Written once: every attempt sends the same bytes, the write's key included.
    MIBU_TRY(auto text, dump_json(*request.body, JsonLayout::Compact));
    http.headers.emplace_back("Content-Type", "application/json");
    http.body = std::move(text);
  }

  const RetryPolicy& policy = ctx.retry;
  const std::uint64_t retries = !request.is_write || request.retry_safe ? policy.retries : 0;
  const std::int64_t started_ms = ctx.host.clock.now_unix_ms();
  for (std::uint64_t attempt = 1;; ++attempt) {
    if (policy.gate) {
      wait_for_gate(ctx, *policy.gate);
    }
    Attempt facts;
    Result<JsonValue> result =
        attempt_once(ctx, request, http, typed, static_cast<int>(attempt), facts);
    if (result) {
      return result;
    }
    std::optional<std::int64_t> retry_after;
    if (facts.rate_limited && facts.retry_after_ms) {
      retry_after = (*facts.retry_after_ms + 999) / 1000;
    }
    if (policy.retries == 0) {
      return with_retry_after(std::move(result).error(), retry_after);
    }
    // The wait before the next attempt; none (-1) ends the loop with this attempt's error.
    std::int64_t wait_ms = -1;
    if (facts.transient && attempt <= retries && !interrupt_requested()) {
      wait_ms = retry_wait_ms(attempt - 1, facts.retry_after_ms, ctx.host.random);
    }
    const std::int64_t now_ms = ctx.host.clock.now_unix_ms();
    if (facts.rate_limited && policy.gate) {
      policy.gate->hold_until(now_ms + std::max(wait_ms, facts.retry_after_ms.value_or(0)));
    }
    if (wait_ms >= 0 && policy.max_time_ms && now_ms - started_ms + wait_ms > *policy.max_time_ms) {
      verbose_note(ctx, concat({"重试：再等 ", seconds_text(wait_ms), "将超过 --retry-max-time（",
                                seconds_text(*policy.max_time_ms), "），不再重试"}));
      wait_ms = -1;
    }
    if (wait_ms >= 0) {
      verbose_note(
          ctx, concat({"重试：第 ", std::to_string(attempt), " 次请求失败（", result.error().code(),
                       "），", seconds_text(wait_ms), "后第 ", std::to_string(attempt + 1),
                       " 次请求（最多 ", std::to_string(retries + 1), " 次）"}));
      if (ctx.host.sleeper.sleep_ms(wait_ms)) {
        continue;
      }
    }
    return with_retry_after(with_attempts(std::move(result).error(), attempt), retry_after);
  }
}

CliError with_write_key(CliError error, const WriteKey& key) {
  switch (key.name) {
    case WriteKey::Name::UpstreamOrderNo:
      return with_upstream_order_no(std::move(error), key.value);
    case WriteKey::Name::RequestId:
      return with_request_id(std::move(error), key.value);
    case WriteKey::Name::None:
      break;
  }
  return error;
}

Result<MallJsonResult> call_login_service(GatewayContext& ctx, HttpRequest request,
                                          const LoginServiceWording& wording) {
  HttpOutcome outcome = send_request(ctx, request);
  if (request.body) {
    wipe(*request.body);
  }
  if (!outcome.ok()) {
    return http_failure_error(outcome.error(), request.url, false, wording.failure);
  }
  HttpResponse& response = outcome.value();
  if (response.status == 401 && wording.unauthorized) {
    return CliError::auth("AUTH_FAILED", *wording.unauthorized);
  }
  if (!response.succeeded()) {
    return CliError::transport(wording.http_code,
                               wording.http_message + std::to_string(response.status),
                               response.status, false);
  }
  auto read = read_mall_json_result(std::move(response.body));
  if (!read) {
    return CliError::transport(wording.json_code, wording.json_message + read.error(),
                               response.status, false);
  }
  return std::move(*read);
}

CliError unusable_data(const GatewayRequest& request) {
  return CliError::transport("invalid_response", request.path + " 成功响应的 data 未能读取",
                             std::nullopt, request.is_write);
}

CliError http_failure_error(const HttpFailure& failure, const std::string& path, bool is_write,
                            const HttpFailureWording& wording) {
  if (failure.refused) {
    return *failure.refused;
  }
  if (failure.out_of_memory) {
    return out_of_memory(path, is_write);
  }
  if (failure.stage == HttpFailure::Stage::Send) {
    return CliError::transport(wording.send_code, wording.send_message + failure.error,
                               std::nullopt, is_write);
  }
  std::optional<std::uint16_t> status;
  if (failure.partial.status != 0) {
    status = failure.partial.status;
  }
  CliError error = CliError::transport(wording.read_code, wording.read_message + failure.error,
                                       status, is_write);
  if (!wording.traced) {
    return error;
  }
  return with_trace_id(std::move(error), usable_header(failure.partial, "X-Request-Id"));
}

std::string encode_query_value(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    bool unreserved = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                      u == '-' || u == '.' || u == '_' || u == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0x0F];
    }
  }
  return out;
}

}  // namespace mibu
