#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/output.hpp"
#include "core/result.hpp"
#include "gateway/gateway_context.hpp"

namespace mibu {

// The reading commands that orders and temporary orders have alike.

// list: the page the body asks for, printed as the gateway answered it; with `all` every page
// from `cursor` on (print_every_page). `body_for` builds the request body for a cursor.
Status print_list(GatewayContext& ctx, const std::string& path,
                  const std::function<OrderedJson(const std::optional<std::string>&)>& body_for,
                  const std::optional<std::string>& cursor, bool all, Output& output);

// One key of a get command sent as a query parameter. A text key counts as given only when
// something is left of it after trimming, and is sent trimmed.
struct TextLookupKey {
  const char* parameter;
  const std::optional<std::string>& value;
};

// The usage error of a get command whose keys do not name one record.
struct LookupError {
  const char* code;
  const char* message;
};

// get: GET `path` with exactly one of the keys (the text keys, or the positive id), and
// includeItems when given. Checked in this order before anything is sent: no key (`missing`),
// more than one (`conflicting`), an id of 0 (`invalid_id`).
struct OneKeyLookup {
  std::string path;
  std::vector<TextLookupKey> text_keys;
  const char* id_parameter;
  std::optional<std::uint64_t> id;
  LookupError missing;
  LookupError conflicting;
  LookupError invalid_id;
};
Status print_looked_up(GatewayContext& ctx, const OneKeyLookup& lookup,
                       std::optional<bool> include_items, Output& output);
// The path with the query print_looked_up sends, or its usage error (the same checks, in the same
// order), for a command that repeats the request (order wait).
Result<std::string> looked_up_path(const OneKeyLookup& lookup, std::optional<bool> include_items);

}  // namespace mibu
