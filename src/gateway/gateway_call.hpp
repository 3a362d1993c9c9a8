#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "core/result.hpp"
#include "gateway/gateway_context.hpp"
#include "gateway/http_client.hpp"
#include "gateway/open_api_response.hpp"

namespace mibu {

// One open-API request as a command describes it.
struct GatewayRequest {
  HttpMethod method = HttpMethod::Get;
  std::string path;                 // starts with "/", query string included
  std::optional<OrderedJson> body;  // sent compact, members in the order the caller built them
  bool is_write = false;            // failures with an unknown outcome are uncertain
};

// The one road of every open-API call: sends the request, reads the OpenApiResponse envelope
// and returns its data, or the classified error. Never retries.
Result<JsonValue> call_gateway(GatewayContext& ctx, const GatewayRequest& request,
                               const std::optional<std::string>& token,
                               const TypedData* typed = nullptr);

// Percent-encodes a query value: unreserved characters stay, every other byte becomes %XX.
std::string encode_query_value(std::string_view value);

}  // namespace mibu
