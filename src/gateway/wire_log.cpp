/*
 * Sends HTTP requests for the gateway through one function and leaves two independent traces:
 * lines on the verbose stream and a record in the audit log. send_request first gives the client
 * the extra CA bundle when an https URL needs it, then describes the request, sends it, describes
 * the outcome and records it. The context carries the client, both logs and the bundle, and a null
 * verbose_log turns the lines off. A failure to load or trust the bundle ends the call before the
 * request is described, sent or recorded.
 */
#include "gateway/wire_log.hpp"

#include <chrono>
#include <ostream>
#include <string>

#include "core/file_io.hpp"
#include "core/text.hpp"
#include "gateway/ca_bundle.hpp"

namespace mibu {

namespace {

// Only `text` is folded to lower case, so `word` must be given in lower case or it cannot match.
// Bytes other than A-Z are compared as they are. For "X-Access-Token" and "token" the match is
// found at i = 9.
bool contains_ascii_ci(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) {
    return false;
  }
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t j = 0; j < word.size() && same; ++j) {
      char a = text[i + j];
      if (a >= 'A' && a <= 'Z') {
        a = static_cast<char>(a - 'A' + 'a');
      }
      same = a == word[j];
    }
    if (same) {
      return true;
    }
  }
  return false;
}

// Authorization carries the raw token; no other header of the program carries a secret, but one
// named for a token, a password or a cookie would.
bool secret_header(std::string_view name) {
  // Matching by substring also catches longer names: "Proxy-Authorization" and "Set-Cookie" are
  // both redacted. New words must be lower case.
  for (std::string_view word : {"authorization", "token", "password", "cookie", "secret"}) {
    if (contains_ascii_ci(name, word)) {
      return true;
    }
  }
  return false;
}

// Dereferences verbose_log without a check, so callers must have tested verbose(ctx) first.
void line(GatewayContext& ctx, std::string_view mark, std::string_view text) {
  std::ostream& log = *ctx.verbose_log;
  // Text from the gateway (an error description, a header) must not act on the terminal.
  log << mark << printable_text(text) << '\n';
  // Flushed line by line, so the request lines are already visible while the send that follows is
  // still waiting.
  log.flush();
}

// The cast drops fractions: 1999 microseconds read as 1 ms.
std::string elapsed_text(std::chrono::steady_clock::time_point since) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  since)
                .count();
  return concat({"用时 ", std::to_string(ms), " ms"});
}

std::string request_id_text(const HttpResponse& response) {
  std::optional<std::string> id = response.header("X-Request-Id");
  return concat({"X-Request-Id: ", id ? std::string_view(*id) : std::string_view("（无）")});
}

}  // namespace

bool verbose(const GatewayContext& ctx) {
  return ctx.verbose_log != nullptr;
}

void verbose_note(GatewayContext& ctx, std::string_view text) {
  if (verbose(ctx)) {
    line(ctx, "* ", text);
  }
}

namespace {

// The request's path relative to the gateway address (every URL of the program starts with it).
std::string_view audit_path(const GatewayContext& ctx, std::string_view url) {
  // substr clamps its length, so a URL shorter than the base address compares unequal instead of
  // throwing. The result is a view into `url` and must not outlive it.
  if (url.substr(0, ctx.base_url.size()) == ctx.base_url) {
    return url.substr(ctx.base_url.size());
  }
  return url;
}

// The header name is always shown; just the value is replaced, so the log still tells that a token
// was sent.
void describe_request(GatewayContext& ctx, const HttpRequest& request) {
  line(ctx, "> ", concat({request.method == HttpMethod::Post ? "POST " : "GET ", request.url}));
  for (const auto& [name, value] : request.headers) {
    line(ctx, "> ",
         concat({name, ": ", secret_header(name) ? std::string_view("<redacted>") : value}));
  }
  if (request.body) {
    line(ctx, "> ", concat({"请求体 ", std::to_string(request.body->size()), " 字节"}));
  }
}

void describe_outcome(GatewayContext& ctx, const HttpOutcome& outcome,
                      std::chrono::steady_clock::time_point start) {
  // Three cases: a full answer, a failure in the Send stage, which has no status to show, and a
  // later failure, where the partial response still gives the status and request id. `failure` is
  // declared in the else-if and stays in scope for the last branch.
  if (outcome.ok()) {
    const HttpResponse& response = outcome.value();
    line(ctx, "< ",
         concat({"HTTP ", std::to_string(response.status), "，", request_id_text(response),
                 "，响应体 ", std::to_string(response.body.size()), " 字节，",
                 elapsed_text(start)}));
  } else if (const HttpFailure& failure = outcome.error();
             failure.stage == HttpFailure::Stage::Send) {
    line(ctx, "< ", concat({"发送失败：", failure.error, "，", elapsed_text(start)}));
  } else {
    line(ctx, "< ",
         concat({"HTTP ", std::to_string(failure.partial.status), "，",
                 request_id_text(failure.partial), "，读取响应失败：", failure.error, "，",
                 elapsed_text(start)}));
  }
}

}  // namespace

namespace {

// A TLS connection is about to be made: the context's client is given the extra CA bundle, read
// now if no client of the process has read it yet.
Status trust_extra_ca(GatewayContext& ctx) {
  MIBU_TRY(LazyCaBundle::Loaded loaded, ctx.extra_ca->get(ctx.http.system_ca_file()));
  // Limits the note to the load that reports itself as the first, so later loads do not repeat it.
  if (loaded.first) {
    const std::string path = path_to_utf8(ctx.extra_ca->path());
    verbose_note(ctx, loaded.bundle
                          ? concat({"额外信任的 CA 证书：", path, "（",
                                    std::to_string(loaded.bundle->certificates.size()),
                                    " 个，来自 ", ctx.extra_ca->source(), "）"})
                          : concat({"额外信任的 CA 证书：", path, "（来自 ", ctx.extra_ca->source(),
                                    "）即系统证书库所用的文件，无需再读"}));
  }
  // No bundle means the file is the one the system store already uses: success, with nothing to
  // add to the client.
  if (!loaded.bundle) {
    return {};
  }
  return ctx.http.trust_extra_ca(*loaded.bundle);
}

bool is_https(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() < kScheme.size()) {
    return false;
  }
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    if (c != kScheme[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

HttpOutcome send_request(GatewayContext& ctx, const HttpRequest& request, const AuditNote& note) {
  // Plain http requests never cause the bundle to be read, so a bad bundle file cannot fail them.
  if (ctx.extra_ca && !ctx.http.trusts_extra_ca() && is_https(request.url)) {
    if (Status trusted = trust_extra_ca(ctx); !trusted.ok()) {
      HttpFailure refused;
      // The message is taken before the error itself is moved into `refused`; the other way round
      // it would be read from a moved-from object.
      refused.error = trusted.error().message();
      refused.refused = std::move(trusted).error();
      return refused;
    }
  }
  if (verbose(ctx)) {
    describe_request(ctx, request);
  }
  // Two clocks: the wall clock dates the audit record, while the steady clock measures durations,
  // which a change of the system time must not distort.
  const std::int64_t started_unix_ms = ctx.host.clock.now_unix_ms();
  const auto start = std::chrono::steady_clock::now();
  HttpOutcome outcome = ctx.http.send(request);
  if (verbose(ctx)) {
    describe_outcome(ctx, outcome, start);
  }
  // Failed sends are recorded as well. The duration is taken after the verbose lines are written,
  // so it can be slightly longer than the one they show.
  if (ctx.audit_log) {
    auto duration = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    ctx.audit_log->record(started_unix_ms, request.method, audit_path(ctx, request.url), outcome,
                          duration, note);
  }
  return outcome;
}

}  // namespace mibu
