/*
 * Holds a failure from where it arises to the exit code and the text the user sees. The named
 * constructors fix its kind, and the with_ functions add details as the error passes up through
 * callers. A trace id is added by wrapping the error in a Traced one, so readers and the with_
 * functions go through innermost() to reach the real error. to_report flattens the result into
 * plain fields, applying the rules on which details a kind shows, and the JSON, text and stream
 * forms are all built from that report.
 */
#include "core/cli_error.hpp"

#include <algorithm>
#include <cstdint>
#include <ostream>

#include "core/json.hpp"
#include "core/text.hpp"

namespace mibu {

CliError::CliError(ErrorKind kind, std::string code, std::string message)
    : kind_(kind), code_(std::move(code)), message_(std::move(message)) {}

// Written out by hand because inner_ has a single owner: the wrapped error is cloned, recursively
// when it is itself Traced. A new field must be added here and in operator==, or copies would
// silently lose it.
CliError::CliError(const CliError& other)
    : kind_(other.kind_),
      attempts_(other.attempts_),
      code_(other.code_),
      message_(other.message_),
      upstream_order_no_(other.upstream_order_no_),
      request_id_(other.request_id_),
      status_(other.status_),
      uncertain_(other.uncertain_),
      retry_after_plus_one_(other.retry_after_plus_one_),
      resume_cursor_(other.resume_cursor_),
      hint_(other.hint_),
      trace_id_(other.trace_id_),
      inner_(other.inner_ ? std::make_unique<CliError>(*other.inner_) : nullptr) {}

CliError& CliError::operator=(const CliError& other) {
  if (this != &other) {
    // The copy is made first, so an exception while copying leaves this object unchanged. The
    // assignment below must resolve to the move assignment; if it fell back on this operator it
    // would recurse without end.
    CliError copy(other);
    *this = std::move(copy);
  }
  return *this;
}

CliError CliError::invalid(std::string code, std::string message) {
  return CliError(ErrorKind::Invalid, std::move(code), std::move(message));
}

CliError CliError::auth(std::string code, std::string message) {
  return CliError(ErrorKind::Auth, std::move(code), std::move(message));
}

CliError CliError::forbidden(std::string code, std::string message) {
  return CliError(ErrorKind::Forbidden, std::move(code), std::move(message));
}

CliError CliError::gateway(std::string code, std::string message) {
  return CliError(ErrorKind::Gateway, std::move(code), std::move(message));
}

// `status` is empty when no HTTP answer gave one. `uncertain` says that a write may have taken
// effect although it failed, which changes the advice in hint_for.
CliError CliError::transport(std::string code, std::string message,
                             std::optional<std::uint16_t> status, bool uncertain) {
  CliError e(ErrorKind::Transport, std::move(code), std::move(message));
  e.status_ = status;
  e.uncertain_ = uncertain;
  return e;
}

CliError CliError::storage(std::string message) {
  return CliError(ErrorKind::Storage, "storage_error", std::move(message));
}

CliError CliError::timeout(std::string code, std::string message) {
  return CliError(ErrorKind::Timeout, std::move(code), std::move(message));
}

// The hint is stored with the error, so hint_for returns it ahead of the advice it derives from
// the kind.
CliError CliError::usage(std::string message, std::string hint) {
  CliError e(ErrorKind::Invalid, "usage_error", std::move(message));
  e.hint_ = std::move(hint);
  return e;
}

// The wrapper's own code and message stay empty; code() and message() read those of the wrapped
// error. print_error and the exit code therefore behave as if the wrapper were not there.
CliError CliError::traced(std::string trace_id, CliError inner) {
  CliError e(ErrorKind::Traced, {}, {});
  e.trace_id_ = std::move(trace_id);
  e.inner_ = std::make_unique<CliError>(std::move(inner));
  return e;
}

CliError CliError::auth_failed() {
  return auth("AUTH_FAILED", "登录凭据失效，请重新登录");
}

CliError CliError::forbidden_access() {
  return forbidden("FORBIDDEN", "当前账号没有访问权限");
}

CliError CliError::out_of_memory() {
  return gateway("out_of_memory", "内存不足，命令未能完成");
}

CliError CliError::request_rejected() {
  return gateway("REQUEST_REJECTED", "请求未通过，请核对账号或联系技术支持");
}

// Ends at the first error that is not Traced, however deep the nesting. It relies on a Traced
// error holding an inner one, which traced() sets.
const CliError& CliError::innermost() const {
  const CliError* e = this;
  while (e->kind_ == ErrorKind::Traced) {
    e = e->inner_.get();
  }
  return *e;
}

CliError& CliError::innermost() {
  CliError* e = this;
  while (e->kind_ == ErrorKind::Traced) {
    e = e->inner_.get();
  }
  return *e;
}

const std::string& CliError::code() const {
  return innermost().code_;
}

const std::string& CliError::message() const {
  return innermost().message_;
}

// Compares the wrapper's own fields and then the wrapped errors, so a traced error does not equal
// the same error without its trace id.
bool CliError::operator==(const CliError& other) const {
  if (kind_ != other.kind_ || code_ != other.code_ || message_ != other.message_ ||
      upstream_order_no_ != other.upstream_order_no_ || request_id_ != other.request_id_ ||
      status_ != other.status_ || uncertain_ != other.uncertain_ || trace_id_ != other.trace_id_ ||
      resume_cursor_ != other.resume_cursor_ || attempts_ != other.attempts_ ||
      retry_after_plus_one_ != other.retry_after_plus_one_ || hint_ != other.hint_) {
    return false;
  }
  // When either side wraps nothing, they are equal only if neither does; past this point both
  // pointers can be followed.
  if (!inner_ || !other.inner_) {
    return !inner_ && !other.inner_;
  }
  return *inner_ == *other.inner_;
}

// Without an id the error comes back unwrapped. A second call nests another wrapper, and to_report
// then shows the outermost id.
CliError with_trace_id(CliError error, std::optional<std::string> trace_id) {
  if (!trace_id) {
    return error;
  }
  return CliError::traced(std::move(*trace_id), std::move(error));
}

CliError with_request_id(CliError error, std::optional<std::string> request_id) {
  CliError& target = error.innermost();
  // Other kinds come back unchanged. For these two an empty id clears one set earlier.
  if (target.kind_ == ErrorKind::Gateway || target.kind_ == ErrorKind::Transport) {
    target.request_id_ = std::move(request_id);
  }
  return error;
}

CliError with_resume_cursor(CliError error, std::optional<std::string> cursor) {
  error.innermost().resume_cursor_ = std::move(cursor);
  return error;
}

// Saturates instead of wrapping: 4294967296 is kept as 4294967295. A count of 0 reads back as "not
// recorded", because attempts() uses 0 for that.
CliError with_attempts(CliError error, std::uint64_t attempts) {
  error.innermost().attempts_ =
      static_cast<std::uint32_t>(std::min<std::uint64_t>(attempts, UINT32_MAX));
  return error;
}

// Stored shifted by one, so that 0 can mean "no wait given" and a wait of 0 seconds still differs
// from it: none gives 0, 0 gives 1, 30 gives 31. The clamp to 65534 leaves room for the added one
// in 16 bits; a negative wait counts as 0.
CliError with_retry_after(CliError error, std::optional<std::int64_t> seconds) {
  error.innermost().retry_after_plus_one_ =
      seconds ? static_cast<std::uint16_t>(std::clamp<std::int64_t>(*seconds, 0, 65534) + 1) : 0;
  return error;
}

CliError with_hint(CliError error, std::string hint) {
  // hint_for also returns the built-in advice, so the new hint is taken only when there is neither
  // a given nor a derived one. An Auth error, for example, keeps its login advice.
  if (!hint_for(error)) {
    error.innermost().hint_ = std::move(hint);
  }
  return error;
}

std::optional<std::uint64_t> CliError::attempts() const {
  return attempts_ == 0 ? std::nullopt : std::optional<std::uint64_t>(attempts_);
}

// Undoes the shift of with_retry_after: 31 gives 30 and 0 gives nothing.
std::optional<std::int64_t> CliError::retry_after_seconds() const {
  return retry_after_plus_one_ == 0 ? std::nullopt
                                    : std::optional<std::int64_t>(retry_after_plus_one_ - 1);
}

CliError with_upstream_order_no(CliError error, std::optional<std::string> number) {
  CliError& target = error.innermost();
  if (target.kind_ == ErrorKind::Gateway || target.kind_ == ErrorKind::Transport) {
    target.upstream_order_no_ = std::move(number);
  }
  return error;
}

// Only a Transport error can leave the outcome of a write open; other kinds pass through. Hints
// are derived when read, so setting the flag late still changes the advice.
CliError as_uncertain_write(CliError error) {
  CliError& target = error.innermost();
  if (target.kind_ == ErrorKind::Transport) {
    target.uncertain_ = true;
  }
  return error;
}

bool is_auth_error(const CliError& error) {
  return error.innermost().kind() == ErrorKind::Auth;
}

// The first match wins, so the order of the tests decides mixed answers: status 401 with code
// "FORBIDDEN" is an Auth error, and status 400 with "INTERNAL_ERROR" is Invalid. `uncertain`
// matters only for the Transport case.
CliError classify_gateway_error(std::uint16_t status, const std::string& code,
                                const std::string& message, bool uncertain) {
  if (status == 401 || code == "AUTH_FAILED" || code == "LOGIN_REQUIRED") {
    return CliError::auth("AUTH_FAILED", message);
  }
  if (status == 403 || code == "FORBIDDEN") {
    return CliError::forbidden(code, message);
  }
  if (status == 400 || code == "INVALID_ARGUMENT" || code == "PARAM_MISSING" ||
      code == "BATCH_SIZE_EXCEEDED") {
    return CliError::invalid(code, message);
  }
  if ((status >= 500 && status <= 599) || code == "INTERNAL_ERROR" ||
      code == "SERVICE_UNAVAILABLE") {
    // Any code the gateway sent is replaced here, but the status is kept: 503 with
    // "SERVICE_UNAVAILABLE" becomes "INTERNAL_ERROR" with status 503.
    return CliError::transport("INTERNAL_ERROR", message, status, uncertain);
  }
  // What is left keeps its own code, which hint_for relies on to recognize "ORDER_IN_PROGRESS";
  // the status is dropped.
  return CliError::gateway(code, message);
}

std::uint8_t exit_code_of(const CliError& error) {
  switch (error.innermost().kind()) {
    case ErrorKind::Gateway:
    case ErrorKind::Storage:
      return 1;
    case ErrorKind::Invalid:
      return 2;
    case ErrorKind::Auth:
      return 3;
    case ErrorKind::Forbidden:
      return 4;
    case ErrorKind::Transport:
      return 5;
    case ErrorKind::Timeout:
      return 6;
    // innermost() does not return a Traced error; the case only completes the switch, and 1 is the
    // general failure code.
    case ErrorKind::Traced:
      break;
  }
  return 1;
}

// A hint stored in the error wins; otherwise the kind decides, and for Gateway errors the code as
// well. The result may be empty, which with_hint uses to see whether there is room for its own.
std::optional<std::string> hint_for(const CliError& error) {
  const CliError& e = error.innermost();
  if (e.given_hint()) {
    return e.given_hint();
  }
  switch (e.kind()) {
    case ErrorKind::Gateway:
      if (e.code() == "ORDER_IN_PROGRESS") {
        return "相同 upstreamOrderNo 仍在处理中，请稍后调用 mibu-partner order get "
               "--upstream-order-no <单号> 只读核对，或用原单号重试。";
      }
      if (e.code() == "MONTH_CREDIT_DENIED") {
        return "当前账号月结可用额度不足或存在未支付的月结逾期订单，请核对月结额度与逾期账单后再试"
               "。";
      }
      return std::nullopt;
    case ErrorKind::Auth:
      return "请检查合作方账号密码或执行 mibu-partner auth login 重新登录。";
    case ErrorKind::Forbidden:
      return "当前账号未开通月结权限，请联系Mibu商务开通商城企业月结后再下单。";
    case ErrorKind::Transport:
      // A failure known to have changed nothing uncertain needs no warning about repeating a
      // write.
      if (!e.uncertain()) {
        return std::nullopt;
      }
      // The order number comes before the request id when both are set, and the plain advice
      // serves when there is neither. Each text tells the user to keep the same identifier, since
      // a new one could make the retry a second write.
      if (e.upstream_order_no()) {
        return "写操作结果不确定，切勿生成新单号！请先调用 order get --upstream-order-no " +
               *e.upstream_order_no() + " 只读核对落单状态，未落单或失败时再用原单号重试。";
      }
      if (e.request_id()) {
        return "写操作结果不确定，切勿更换 requestId！请先查车或使用原 requestId (" +
               *e.request_id() + ") 核对回执。";
      }
      return "网络异常导致写操作结果不确定，请先查询核对后再决定是否原样重试。";
    case ErrorKind::Timeout:
      return "所等待的状态尚未出现：稍后可用相同的命令继续等待，或调大等待时限。";
    case ErrorKind::Invalid:
    case ErrorKind::Storage:
    case ErrorKind::Traced:
      break;
  }
  return std::nullopt;
}

// Details are read from the innermost error, while the trace id comes from the wrapper, the only
// place that holds it.
ErrorReport to_report(const CliError& error) {
  const CliError& e = error.innermost();
  ErrorReport report;
  report.code = e.code();
  report.message = e.message();
  if (e.kind() == ErrorKind::Gateway || e.kind() == ErrorKind::Transport) {
    report.upstream_order_no = e.upstream_order_no();
    report.request_id = e.request_id();
  }
  report.hint = hint_for(error);
  report.resume_cursor = e.resume_cursor();
  report.attempts = e.attempts();
  if (report.attempts) {  // a caller who did not ask for retries sees the wait in the message
    report.retry_after_seconds = e.retry_after_seconds();
  }
  if (error.kind() == ErrorKind::Traced) {
    report.trace_id = error.trace_id();
  }
  // Auth and Forbidden errors carry no status of their own, so the usual one is filled in, even
  // when the error did not come from an HTTP answer. Only Transport reports the stored status.
  switch (e.kind()) {
    case ErrorKind::Auth:
      report.status = 401;
      break;
    case ErrorKind::Forbidden:
      report.status = 403;
      break;
    case ErrorKind::Transport:
      report.status = e.status();
      report.uncertain = e.uncertain();
      break;
    default:
      break;
  }
  report.ok = false;
  report.exit_code = exit_code_of(error);
  return report;
}

// Absent values leave their key out instead of writing null, and "uncertain" appears only when
// true, so a reader must test for the key.
OrderedJson error_json(const CliError& error) {
  ErrorReport r = to_report(error);
  OrderedJson doc = OrderedJson::object();
  doc["ok"] = false;
  doc["exit_code"] = r.exit_code;
  doc["error"] = r.code;
  doc["message"] = r.message;
  if (r.status) {
    doc["status"] = *r.status;
  }
  if (r.uncertain) {
    doc["uncertain"] = true;
  }
  if (r.upstream_order_no) {
    doc["upstreamOrderNo"] = *r.upstream_order_no;
  }
  if (r.request_id) {
    doc["requestId"] = *r.request_id;
  }
  if (r.hint) {
    doc["hint"] = *r.hint;
  }
  if (r.resume_cursor) {
    doc["resumeCursor"] = *r.resume_cursor;
  }
  if (r.trace_id) {
    doc["traceId"] = *r.trace_id;
  }
  if (r.attempts) {
    doc["attempts"] = *r.attempts;
  }
  if (r.retry_after_seconds) {
    doc["retryAfter"] = *r.retry_after_seconds;
  }
  return doc;
}

// The text form leaves out the status, the uncertain flag and the trace id, which only the JSON
// form carries; a request id shows there only if the hint quotes it.
void print_error(const CliError& error, bool json, std::ostream& err) {
  ErrorReport r = to_report(error);
  if (json) {
    auto text = dump_json(error_json(error), JsonLayout::Pretty);
    if (text) {
      err << *text << '\n';
      err.flush();
      return;
    }
    // A text that is not UTF-8 cannot be a JSON string; fall back to the text form so the
    // caller still learns what went wrong.
  }
  // Each value may quote the gateway or a file: it is kept within its own line, so that no text
  // from outside can add a line of its own (a forged order number, a forged hint).
  std::string text = "错误 [" + one_line_text(r.code) + "]：" + one_line_text(r.message) + '\n';
  if (r.upstream_order_no) {
    text += "幂等单号 upstreamOrderNo：" + one_line_text(*r.upstream_order_no) + '\n';
  }
  if (r.hint) {
    text += "建议：" + one_line_text(*r.hint) + '\n';
  }
  if (r.resume_cursor) {
    // The cursor is quoted for the shell because the user is meant to paste it into the next
    // command.
    text += "续传：已输出的记录有效，在原命令后加 --cursor " +
            one_line_text(shell_quoted(*r.resume_cursor)) + " 从失败的这一页继续\n";
  }
  if (r.attempts) {
    text += "重试：共尝试 " + std::to_string(*r.attempts) + " 次";
    // Nested under the attempts because to_report fills in the wait only when attempts were
    // recorded.
    if (r.retry_after_seconds) {
      text += "，网关要求 " + std::to_string(*r.retry_after_seconds) + " 秒后再试";
    }
    text += '\n';
  }
  err << text;
  err.flush();
}

std::ostream& operator<<(std::ostream& os, const CliError& error) {
  ErrorReport r = to_report(error);
  // The cast makes the exit code print as a number; a std::uint8_t would be streamed as a
  // character.
  os << "CliError{exit=" << static_cast<int>(r.exit_code) << ", code=" << r.code
     << ", message=" << r.message;
  if (r.status) {
    os << ", status=" << *r.status;
  }
  if (r.uncertain) {
    os << ", uncertain";
  }
  if (r.upstream_order_no) {
    os << ", upstreamOrderNo=" << *r.upstream_order_no;
  }
  if (r.request_id) {
    os << ", requestId=" << *r.request_id;
  }
  if (r.trace_id) {
    os << ", traceId=" << *r.trace_id;
  }
  if (r.resume_cursor) {
    os << ", resumeCursor=" << *r.resume_cursor;
  }
  if (r.attempts) {
    os << ", attempts=" << *r.attempts;
  }
  return os << "}";
}

}  // namespace mibu
