#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "core/json.hpp"
#include "core/result.hpp"

namespace mibu::sandbox {

// A refusal of the open API: the HTTP status and the failure envelope's code and message.
struct ApiError {
  int status = 400;
  std::string code;
  std::string message;
};

// The gateway's refusal classes, each with the HTTP status it is answered with.
ApiError invalid_argument(std::string message);     // 400 INVALID_ARGUMENT
ApiError param_missing(std::string message);        // 400 PARAM_MISSING
ApiError batch_size_exceeded(std::string message);  // 400 BATCH_SIZE_EXCEEDED
ApiError auth_failed(std::string message);          // 401 AUTH_FAILED
ApiError forbidden(std::string message);            // 403 FORBIDDEN
ApiError not_found(std::string message);            // 404 NOT_FOUND
// An idempotency key (requestId, upstreamOrderNo) used again for a write with other content.
ApiError idempotency_conflict(std::string message);  // 409 IDEMPOTENCY_CONFLICT

// A value or the API's refusal; a check that passes or refuses.
template <class T>
using ApiResult = Result<T, ApiError>;
using ApiStatus = Result<void, ApiError>;

// One request as the handlers see it (independent of the HTTP library).
struct ApiRequest {
  std::string method;
  std::string path;                                // without the query
  std::multimap<std::string, std::string> params;  // decoded query parameters
  std::optional<std::string> authorization;        // the raw header value
  std::optional<std::string> accept;
  std::string body;
  std::string request_id;  // this request's X-Request-Id

  // The partner account the request's token belongs to (token-bearing open API requests only).
  std::optional<std::string> account;

  // A query parameter given at most once.
  ApiResult<std::optional<std::string>> param(const std::string& name) const;
};

// What goes back on the wire.
struct Answer {
  int status = 200;
  OrderedJson body;
  std::optional<std::string> retry_after;
};

// The open API envelope {success, code, message, requestId, data}.
Answer open_success(const ApiRequest& request, OrderedJson data);
Answer open_failure(const ApiRequest& request, const ApiError& error);
// The login service envelope {code, errMsg, data}.
Answer mall_answer(int status, int code, std::optional<std::string> err_msg, OrderedJson data);

}  // namespace mibu::sandbox
