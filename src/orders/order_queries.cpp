/*
 * Sends a single read request for orders and prints the gateway's answer. print_list posts a body
 * for one page or leaves the walk over all pages to print_every_page. print_looked_up has
 * looked_up_path turn the given key into a path first, so a usage error returns before any request
 * goes out.
 */
#include "orders/order_queries.hpp"

#include <utility>

#include "auth/token_resolution.hpp"
#include "core/text.hpp"
#include "orders/list_all.hpp"

namespace mibu {

Status print_list(GatewayContext& ctx, const std::string& path,
                  const std::function<OrderedJson(const std::optional<std::string>&)>& body_for,
                  const std::optional<std::string>& cursor, bool all, Output& output) {
  if (all) {
    return print_every_page(ctx, path, body_for, cursor, ctx.host.stderr_is_terminal, output);
  }
  return print_data(call_authenticated(ctx, {HttpMethod::Post, path, body_for(cursor), false}),
                    output);
}

Result<std::string> looked_up_path(const OneKeyLookup& lookup, std::optional<bool> include_items) {
  // Keys are counted before any is judged, so an id of 0 beside a text key makes 2 and is reported
  // as conflicting, not as an invalid id.
  int given = lookup.id ? 1 : 0;
  std::string query;
  for (const TextLookupKey& key : lookup.text_keys) {
    std::string value = key.value ? trim_copy(*key.value) : std::string();
    if (!value.empty()) {
      ++given;
      query = std::string(key.parameter) + "=" + encode_query_value(value);
    }
  }
  if (given == 0) {
    return CliError::invalid(lookup.missing.code, lookup.missing.message);
  }
  if (given > 1) {
    return CliError::invalid(lookup.conflicting.code, lookup.conflicting.message);
  }
  if (lookup.id) {
    if (*lookup.id == 0) {
      return CliError::invalid(lookup.invalid_id.code, lookup.invalid_id.message);
    }
    query = std::string(lookup.id_parameter) + "=" + std::to_string(*lookup.id);
  }
  if (include_items) {
    // A key is already in the query here, so the flag can start with &: orderId 42 with false ends
    // as ?orderId=42&includeItems=false.
    query += *include_items ? "&includeItems=true" : "&includeItems=false";
  }
  return lookup.path + "?" + query;
}

Status print_looked_up(GatewayContext& ctx, const OneKeyLookup& lookup,
                       std::optional<bool> include_items, Output& output) {
  MIBU_TRY(auto path, looked_up_path(lookup, include_items));
  return print_data(call_authenticated(ctx, {HttpMethod::Get, path, std::nullopt, false}), output);
}

}  // namespace mibu
