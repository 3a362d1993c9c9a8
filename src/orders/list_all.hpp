#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/output.hpp"
#include "core/result.hpp"
#include "gateway/gateway_context.hpp"

namespace mibu {

// list --all: asks for one page after the other, following the gateway's nextCursor from
// `cursor` (the first page when absent) while hasMore is true, and prints every record of
// `items` as it arrives: one compact JSON line each, keys sorted, nothing else on standard
// output. Only one page is held at a time. `body_for` builds the request body for a cursor.
//
// A failure in the middle keeps what was printed and returns the error with the cursor of the
// page that failed (with_resume_cursor), so that the same command with --cursor continues where
// it stopped. With `progress`, a line on standard error counts the pages and records.
Status print_every_page(
    GatewayContext& ctx, const std::string& path,
    const std::function<OrderedJson(const std::optional<std::string>&)>& body_for,
    std::optional<std::string> cursor, bool progress, Output& output);

}  // namespace mibu
