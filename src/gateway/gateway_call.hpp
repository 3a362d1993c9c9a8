#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/cli_error.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "gateway/gateway_context.hpp"
#include "gateway/http_client.hpp"
#include "gateway/mall_json_result.hpp"
#include "gateway/open_api_response.hpp"

namespace mibu {

// One open-API request as a command describes it.
struct GatewayRequest {
  HttpMethod method = HttpMethod::Get;
  std::string path;                 // starts with "/", query string included
  std::optional<OrderedJson> body;  // sent compact, members in the order the caller built them
  bool is_write = false;            // failures with an unknown outcome are uncertain
  // A write that carries its idempotency key in the body (upstreamOrderNo, requestId): sent again
  // byte for byte, it cannot take effect twice, so it may be retried. Reads are always retry-safe.
  bool retry_safe = false;
};

// The idempotency key a write is sent under. Every error of the write names it, so that the
// caller can look the write up, or repeat it under the same key without its taking effect twice:
// upstreamOrderNo (orders), requestId (cart writes), or none (an address: the generic hint).
struct WriteKey {
  enum class Name { None, UpstreamOrderNo, RequestId };
  Name name = Name::None;
  std::string value;
};

// The error with the key set as its upstreamOrderNo or requestId (unchanged without a key).
CliError with_write_key(CliError error, const WriteKey& key);

// The end of every write command: the write's outcome, and its receipt printed by `print`. A
// failed write comes back with its key; so does a receipt that cannot be printed, and as an
// uncertain write: the write took effect, but the caller is as unsure of it as after a broken
// connection.
template <class T, class Print>
Status print_receipt(Result<T> written, const WriteKey& key, Print&& print) {
  if (!written) {
    return with_write_key(std::move(written).error(), key);
  }
  Status printed = print(*written);
  if (!printed) {
    return with_write_key(as_uncertain_write(std::move(printed).error()), key);
  }
  return {};
}

// A successful answer whose data was not read (call_gateway_as).
CliError unusable_data(const GatewayRequest& request);

// The one road of every open-API call: sends the request, reads the OpenApiResponse envelope
// and returns its data, or the classified error. The one retry loop of the program is here, with
// ctx.retry as its policy: an attempt that failed in passing (not sent, answer not read, HTTP 5xx
// or a server failure, 429, ORDER_IN_PROGRESS) is sent again, the same bytes, after a wait; a
// write only when it is retry_safe. It never logs in (with_relogin does).
Result<JsonValue> call_gateway(GatewayContext& ctx, const GatewayRequest& request,
                               const std::optional<std::string>& token,
                               const TypedData* typed = nullptr);

// call_gateway for a data of record type T: the value the reader made of the answer's data.
template <class T>
Result<T> call_gateway_as(GatewayContext& ctx, const GatewayRequest& request,
                          const std::optional<std::string>& token, const DataReader<T>& reader) {
  std::optional<T> accepted;
  const TypedData typed = typed_data_of(reader, accepted);
  MIBU_TRY_STATUS(call_gateway(ctx, request, token, &typed));
  if (!accepted) {
    // Every successful reading has accepted its data (an absent one as null); should that ever
    // not hold, the answer counts as unusable rather than as an order that is not there.
    return unusable_data(request);
  }
  return std::move(*accepted);
}

// How a request that did not complete is named in its error: the code and the message's
// beginning (followed by the HTTP library's description) of a send and of a read failure.
struct HttpFailureWording {
  std::string send_code;
  std::string send_message;
  std::string read_code;
  std::string read_message;
  // A read failure is traced by the X-Request-Id the answer's head carried (open-API calls).
  bool traced = false;
};

// The one mapping from a request that did not complete to an error. Memory that ran out for
// the answer fails a read as anywhere else; after a write (path names it) the outcome is
// unknown, an uncertain write. A send failure has no status; a read failure has the status of
// the head that arrived. A write's failures are uncertain.
CliError http_failure_error(const HttpFailure& failure, const std::string& path, bool is_write,
                            const HttpFailureWording& wording);

// How a login-service call names its failures: no answer or an unreadable one (`failure`), an
// HTTP status other than 2xx (`http_code`, `http_message` followed by the status), a body that is
// not the envelope (`json_code`, `json_message` followed by why), and, when set, a 401 (the Auth
// error AUTH_FAILED with `unauthorized` as its message, before any other status is judged).
struct LoginServiceWording {
  HttpFailureWording failure;
  std::string http_code;
  std::string http_message;
  std::string json_code;
  std::string json_message;
  std::optional<std::string> unauthorized;
};

// The one road of every login-service call that reads its answer: sends the request (never
// retried, not a write), wipes its body (it may carry the encrypted password), and returns the
// envelope of a 2xx answer, or the error the wording names. What the envelope's code means is
// the caller's.
Result<MallJsonResult> call_login_service(GatewayContext& ctx, HttpRequest request,
                                          const LoginServiceWording& wording);

// Percent-encodes a query value: unreserved characters stay, every other byte becomes %XX.
std::string encode_query_value(std::string_view value);

}  // namespace mibu
