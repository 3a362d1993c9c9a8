/*
 * Builds the errors and answer envelopes of the sandbox API and reads single query parameters. A
 * handler's result ends in one of two shapes: the open API's, where open_success and open_failure
 * write the same five members, or the mall's, with just code, errMsg and data.
 */
#include "sandbox/api.hpp"

namespace mibu::sandbox {

// Like its siblings below, it fixes the HTTP status and the code together, leaving the caller to
// supply just the message.
ApiError invalid_argument(std::string message) {
  return ApiError{400, "INVALID_ARGUMENT", std::move(message)};
}

ApiError param_missing(std::string message) {
  return ApiError{400, "PARAM_MISSING", std::move(message)};
}

ApiError batch_size_exceeded(std::string message) {
  return ApiError{400, "BATCH_SIZE_EXCEEDED", std::move(message)};
}

ApiError auth_failed(std::string message) {
  return ApiError{401, "AUTH_FAILED", std::move(message)};
}

ApiError forbidden(std::string message) {
  return ApiError{403, "FORBIDDEN", std::move(message)};
}

ApiError not_found(std::string message) {
  return ApiError{404, "NOT_FOUND", std::move(message)};
}

ApiError idempotency_conflict(std::string message) {
  return ApiError{409, "IDEMPOTENCY_CONFLICT", std::move(message)};
}

// Three outcomes: an absent name is a success holding an empty optional, a single entry gives its
// text even when that is empty, and a second entry under the name is an INVALID_ARGUMENT error.
ApiResult<std::optional<std::string>> ApiRequest::param(const std::string& name) const {
  auto [first, last] = params.equal_range(name);
  if (first == last) {
    return std::optional<std::string>();
  }
  if (std::next(first) != last) {
    return invalid_argument("查询参数 " + name + " 只能出现一次");
  }
  return std::optional<std::string>(first->second);
}

Answer open_success(const ApiRequest& request, OrderedJson data) {
  OrderedJson body = OrderedJson::object();
  body["success"] = true;
  body["code"] = "OK";
  body["message"] = "成功";
  body["requestId"] = request.request_id;
  body["data"] = std::move(data);
  return Answer{200, std::move(body), std::nullopt};
}

// data is written as null instead of being left out, so a client finds the same members as in a
// success.
Answer open_failure(const ApiRequest& request, const ApiError& error) {
  OrderedJson body = OrderedJson::object();
  body["success"] = false;
  body["code"] = error.code;
  body["message"] = error.message;
  body["requestId"] = request.request_id;
  body["data"] = nullptr;
  return Answer{error.status, std::move(body), std::nullopt};
}

// The HTTP status and the code in the body are independent arguments, so the two may differ. An
// absent err_msg is written as null.
Answer mall_answer(int status, int code, std::optional<std::string> err_msg, OrderedJson data) {
  OrderedJson body = OrderedJson::object();
  body["code"] = code;
  body["errMsg"] = or_null(err_msg);
  body["data"] = std::move(data);
  return Answer{status, std::move(body), std::nullopt};
}

}  // namespace mibu::sandbox
