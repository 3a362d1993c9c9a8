#pragma once

#include <string_view>

#include "gateway/audit_log.hpp"
#include "gateway/gateway_context.hpp"
#include "gateway/http_client.hpp"

namespace mibu {

// --verbose: what went over the wire, on the stream the front end put in the context (standard
// error), never on standard output. Request lines start with "> ", answer lines with "< ", and
// notes such as which session was picked with "* ". Header values that carry a token or a
// password are shown as <redacted>; bodies only by their size.

// Whether --verbose is on for this invocation.
bool verbose(const GatewayContext& ctx);

// A note line ("* " + text) when --verbose is on.
void verbose_note(GatewayContext& ctx, std::string_view text);

// Sends the request on the context's HTTP client, describing it and its answer (status,
// X-Request-Id, time taken) when --verbose is on, and adding its line to the audit log
// (--log-file) when there is one. Every request of the program goes through here.
HttpOutcome send_request(GatewayContext& ctx, const HttpRequest& request,
                         const AuditNote& note = {});

}  // namespace mibu
