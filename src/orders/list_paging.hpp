#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "core/json.hpp"

namespace mibu {

// One optional text member of a list request, sent as typed when given.
struct ListTextMember {
  const char* name;
  const std::optional<std::string>& value;
};

// The body of a list request (orders and temporary orders): the command's own text members in
// the given order, then the paging members both lists end with, in this order, each only when
// given: includeItems (only ever true), cursor, page, pageSize. Nothing is defaulted or checked
// here; the gateway applies its own defaults and judges the limits, dates and status names.
inline OrderedJson list_request_body(std::initializer_list<ListTextMember> texts,
                                     bool include_items, const std::optional<std::string>& cursor,
                                     std::optional<std::uint32_t> page,
                                     std::optional<std::uint32_t> page_size) {
  OrderedJson body = OrderedJson::object();
  for (const ListTextMember& text : texts) {
    if (text.value) {
      body[text.name] = *text.value;
    }
  }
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
  return body;
}

// --all of order list and temp-order list.
inline constexpr char kAllHelp[] =
    "按游标翻到最后一页，每条记录输出为一行紧凑 JSON（NDJSON）；中途失败时给出续传用的 --cursor";

// --all follows the cursor from the first page (or from --cursor) to the last; a page number
// would contradict it.
inline std::optional<std::string> all_with_page(bool all, bool page) {
  if (all && page) {
    return std::string(
        "选项 --all 与 --page 不能同时使用（--all 按游标翻页；要从某一页之后开始，请给 --cursor）");
  }
  return std::nullopt;
}

}  // namespace mibu
