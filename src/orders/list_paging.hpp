#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace mibu {

// The members both list requests end with, in this order, each only when given: includeItems
// (only ever true), cursor, page, pageSize. Sent as typed; the gateway judges the limits.
inline void append_list_paging(OrderedJson& body, bool include_items,
                               const std::optional<std::string>& cursor,
                               std::optional<std::uint32_t> page,
                               std::optional<std::uint32_t> page_size) {
  if (include_items) {
    body["includeItems"] = true;
  }
  if (cursor) {
    body["cursor"] = *cursor;
  }
  if (page) {
    body["page"] = *page;
  }
  if (page_size) {
    body["pageSize"] = *page_size;
  }
}

}  // namespace mibu
